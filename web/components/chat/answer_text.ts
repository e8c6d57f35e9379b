// What of an answer's text is shown as prose. The agent's fenced `ostrel-*`
// blocks become cards and never show as text, not even while one is still
// streaming and its closing fence has not arrived; the switch-to-agent marker
// is cut the same way.

export const kSwitchMarker = "[[ostrel:switch-to-agent]]";

export interface AnswerBlock {
  kind: string;
  body: string;
  closed: boolean;
}

export interface SplitAnswer {
  text: string;
  blocks: AnswerBlock[];
  switchToAgent: boolean;
}

const kOpening = /^ {0,3}(`{3,}|~{3,})\s*(ostrel-[a-z0-9-]+)\b[^\n]*$/;

export function splitAnswer(answer: string): SplitAnswer {
  const lines = answer.split("\n");
  const kept: string[] = [];
  const blocks: AnswerBlock[] = [];
  let inFence: string | null = null; // an ordinary fence: its content stays
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (inFence !== null) {
      kept.push(line);
      if (closesFence(line, inFence)) inFence = null;
      continue;
    }
    const opening = kOpening.exec(line);
    if (opening) {
      const fence = opening[1];
      const body: string[] = [];
      let closed = false;
      for (i = i + 1; i < lines.length; i++) {
        if (closesFence(lines[i], fence)) {
          closed = true;
          break;
        }
        body.push(lines[i]);
      }
      blocks.push({ kind: opening[2], body: body.join("\n"), closed });
      continue;
    }
    const plain = /^ {0,3}(`{3,}|~{3,})/.exec(line);
    if (plain) inFence = plain[1];
    kept.push(line);
  }
  // A fence line still arriving may yet turn out to open an agent block.
  const last = kept.length > 0 ? /^ {0,3}(?:`{3,}|~{3,})([a-z-]+)$/.exec(kept[kept.length - 1]) : null;
  if (last && inFence !== null && ("ostrel-".startsWith(last[1]) || last[1].startsWith("ostrel-"))) kept.pop();
  let text = kept.join("\n");
  const switchToAgent = text.includes(kSwitchMarker);
  if (switchToAgent) text = text.split(kSwitchMarker).join("");
  text = cutPartialMarker(text).replace(/\n{3,}/g, "\n\n").trimEnd();
  return { text, blocks, switchToAgent };
}

function closesFence(line: string, fence: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(line);
  return match !== null && match[1][0] === fence[0] && match[1].length >= fence.length;
}

// A marker cut off at the end of a streaming answer is not shown either.
function cutPartialMarker(text: string): string {
  for (let length = Math.min(kSwitchMarker.length - 1, text.length); length >= 2; length--) {
    if (text.endsWith(kSwitchMarker.slice(0, length))) return text.slice(0, text.length - length);
  }
  return text;
}
