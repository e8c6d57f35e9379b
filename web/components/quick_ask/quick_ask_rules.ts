// The rules of the Quick Ask panel that need no page: what of an answer is
// shown, how long texts are cut, the window's size for the panel's height,
// the face's expression and the status line.

export const kQuickAskWidth = 620;
export const kMinQuickAskHeight = 64;
export const kMaxQuickAskHeight = 520;
export const kMaxAnswerChars = 6_000;
export const kMaxLabelChars = 80;
export const kMaxErrorChars = 400;
export const kMaxEarlyEvents = 40;
export const kPickUpMs = 6_000;

const kSwitchMarker = "[[ostrel:switch-to-agent]]";
// Blocks the main window turns into cards for review; Quick Ask only counts them.
const kProposalKinds = new Set(["ostrel-action", "ostrel-plan", "ostrel-artifact", "ostrel-canvas", "ostrel-html"]);

// The first `limit` characters of `text` (whole code points).
export function cutChars(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length <= limit ? text : chars.slice(0, limit).join("");
}

export interface ShownAnswer {
  text: string;
  proposals: number;
}

const kOpening = /^ {0,3}(`{3,}|~{3,})[ \t]*([A-Za-z0-9_-]+)?/;

function closes(line: string, fence: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
  return match !== null && match[1][0] === fence[0] && match[1].length >= fence.length;
}

// The answer as the panel shows it: the switch marker removed, runs of blank
// lines reduced, every proposal block cut out (unclosed ones to the end) and
// counted, trimmed, and cut to 6,000 characters with "…" when longer.
export function shownAnswer(answer: string): ShownAnswer {
  const cleaned = answer.split(kSwitchMarker).join("").replace(/\r\n?/g, "\n").replace(/\n{3,}/g, "\n\n");
  const lines = cleaned.split("\n");
  const kept: string[] = [];
  let proposals = 0;
  let fence: string | null = null; // an ordinary code fence, kept as it is
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (fence !== null) {
      kept.push(line);
      if (closes(line, fence)) fence = null;
      continue;
    }
    const opening = kOpening.exec(line);
    if (!opening) {
      kept.push(line);
      continue;
    }
    if (opening[2] && kProposalKinds.has(opening[2].toLowerCase())) {
      proposals++;
      while (i + 1 < lines.length && !closes(lines[i + 1], opening[1])) i++;
      i++; // the closing fence
      continue;
    }
    fence = opening[1];
    kept.push(line);
  }
  const text = kept.join("\n").replace(/\n{3,}/g, "\n\n").trim();
  const cut = cutChars(text, kMaxAnswerChars);
  return { text: cut === text ? text : `${cut}…`, proposals };
}

export function proposalsNote(count: number): string | null {
  if (count <= 0) return null;
  if (count === 1) return "A proposed change is waiting for your review in Ostrel.";
  return `${count} proposed changes are waiting for your review in Ostrel.`;
}

// The window's size for the panel's measured height.
export function quickAskWindowSize(height: number): { width: number; height: number } {
  const rounded = Number.isFinite(height) ? Math.ceil(height) : kMinQuickAskHeight;
  return { width: kQuickAskWidth, height: Math.min(kMaxQuickAskHeight, Math.max(kMinQuickAskHeight, rounded)) };
}

// "12s" below a minute, else "1m 05s".
export function elapsedLabel(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, "0")}s`;
}

export type QuickAskPhase = "idle" | "sending" | "running" | "done" | "error";

export type QuickAskExpression = "sad" | "happy" | "waiting" | "focused" | "thinking" | "typing" | "neutral";

export function quickAskExpression(phase: QuickAskPhase, permission: boolean, label: string, typing: boolean): QuickAskExpression {
  if (phase === "error") return "sad";
  if (phase === "done") return "happy";
  const busy = phase === "sending" || phase === "running";
  if (busy && permission) return "waiting";
  if (phase === "running" && label !== "") return "focused";
  if (busy) return "thinking";
  return typing ? "typing" : "neutral";
}

export function activityLabel(phase: QuickAskPhase, permission: boolean, label: string): string {
  if (permission) return "Waiting for your approval";
  if (label !== "") return label;
  return phase === "sending" ? "Preparing" : "Thinking";
}
