// Answers carry machine-readable blocks as fenced code with fixed info
// strings (plans, receipts, proposals, artifacts) and a marker asking to
// switch to Agent mode. This module finds them and cuts them out of the text
// the owner reads; a block still being streamed is cut to the end, so none of
// it ever shows.

export const kSwitchToAgentMarker = "[[ostrel:switch-to-agent]]";

export const kAnswerBlockKinds = [
  "ostrel-action",
  "ostrel-canvas",
  "ostrel-html",
  "ostrel-event",
  "ostrel-edit",
  "ostrel-plan",
] as const;
export type AnswerBlockKind = (typeof kAnswerBlockKinds)[number];

export interface FencedBlock {
  info: AnswerBlockKind;
  body: string;
  closed: boolean;
  // The block's span in the text, fences included.
  start: number;
  end: number;
}

const kOpening = /^ {0,3}(`{3,}|~{3,})[ \t]*(ostrel-[a-z]+)[ \t]*$/;
const kAnyOpening = /^ {0,3}(`{3,}|~{3,})/;

function isKind(info: string): info is AnswerBlockKind {
  return (kAnswerBlockKinds as readonly string[]).includes(info);
}

function closes(line: string, fence: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return match !== null && match[1][0] === fence[0] && match[1].length >= fence.length;
}

// Every answer block in order of appearance. A block ends at a line of at
// least as many fence characters of its kind, else at the end of the text.
// Inside an ordinary fence (an example shown as code) nothing is a block.
export function answerBlocks(text: string): FencedBlock[] {
  const blocks: FencedBlock[] = [];
  let ordinary: string | null = null;
  let open: { info: AnswerBlockKind; fence: string; start: number; bodyStart: number } | null = null;
  let at = 0;
  while (at <= text.length) {
    const lineEnd = text.indexOf("\n", at);
    const next = lineEnd < 0 ? text.length : lineEnd + 1;
    const line = text.slice(at, lineEnd < 0 ? text.length : lineEnd);
    if (open) {
      if (closes(line, open.fence)) {
        blocks.push({ info: open.info, body: text.slice(open.bodyStart, Math.max(open.bodyStart, at - 1)), closed: true, start: open.start, end: next });
        open = null;
      }
    } else if (ordinary !== null) {
      if (closes(line, ordinary)) ordinary = null;
    } else {
      const opening = kOpening.exec(line);
      if (opening && isKind(opening[2])) {
        open = { info: opening[2], fence: opening[1], start: at, bodyStart: next };
      } else {
        const plain = kAnyOpening.exec(line);
        if (plain) ordinary = plain[1];
      }
    }
    if (lineEnd < 0) break;
    at = next;
  }
  if (open) {
    blocks.push({ info: open.info, body: text.slice(Math.min(open.bodyStart, text.length)), closed: false, start: open.start, end: text.length });
  }
  return blocks;
}

export function blocksOf(text: string, info: AnswerBlockKind): FencedBlock[] {
  return answerBlocks(text).filter((block) => block.info === info);
}

// A last line that is the start of an answer block's opening fence while the
// answer streams ("```ostrel-can").
const kPartialOpening = /(^|\n) {0,3}(`{3,}|~{3,})[ \t]*(o[a-z-]*)$/;

function partialOpeningAt(text: string): number {
  const match = kPartialOpening.exec(text);
  if (!match) return -1;
  const info = match[3];
  if (!kAnswerBlockKinds.some((kind) => kind.startsWith(info) || info.startsWith("ostrel-"))) return -1;
  return match.index + match[1].length;
}

function partialMarkerAt(text: string): number {
  for (let length = Math.min(kSwitchToAgentMarker.length - 1, text.length); length >= 3; length--) {
    if (text.endsWith(kSwitchToAgentMarker.slice(0, length))) return text.length - length;
  }
  return -1;
}

export function hasSwitchToAgentMarker(text: string): boolean {
  return text.includes(kSwitchToAgentMarker);
}

// The text the owner reads: the marker and every answer block removed (an
// unclosed one to the end), blank runs left behind reduced to one blank line.
export function visibleAnswerText(text: string): string {
  let visible = "";
  let at = 0;
  for (const block of answerBlocks(text)) {
    visible += text.slice(at, block.start);
    at = block.end;
  }
  visible += text.slice(at);
  const partial = partialOpeningAt(visible);
  if (partial >= 0) visible = visible.slice(0, partial);
  visible = visible.split(kSwitchToAgentMarker).join("");
  const marker = partialMarkerAt(visible);
  if (marker >= 0) visible = visible.slice(0, marker);
  return visible.replace(/\n{3,}/g, "\n\n").replace(/\s+$/, "");
}

// True while an artifact block has been opened and not yet closed.
export function hasOpenArtifactBlock(text: string): boolean {
  return answerBlocks(text).some((block) => !block.closed && (block.info === "ostrel-canvas" || block.info === "ostrel-html"));
}
