// Where the owner's steering messages sit inside an answer: each at the
// place the answer had reached when it was added, moved forward to the end
// of a line, and out of an open code fence, so that no steer splits a
// sentence or a code block.

export interface SteerAt<T> {
  offset: number; // in whole characters of the answer text
  steer: T;
}

export type AnswerPiece<T> = { kind: "text"; text: string } | { kind: "steer"; steer: T };

// UTF-16 index of the `count`-th code point (clamped to the text).
function unitIndex(text: string, count: number): number {
  let units = 0;
  let points = 0;
  while (units < text.length && points < count) {
    const code = text.charCodeAt(units);
    units += code >= 0xd800 && code <= 0xdbff && units + 1 < text.length ? 2 : 1;
    points++;
  }
  return units;
}

function fenceMarksBefore(text: string, end: number): number {
  let count = 0;
  let at = text.indexOf("```");
  while (at >= 0 && at + 3 <= end) {
    count++;
    at = text.indexOf("```", at + 3);
  }
  return count;
}

export function steerPosition(text: string, offset: number): number {
  let at = unitIndex(text, Math.max(0, Math.floor(offset)));
  if (at === 0 || at === text.length) return at;
  if (fenceMarksBefore(text, at) % 2 === 1) {
    const next = text.indexOf("```", at);
    at = next < 0 ? text.length : next + 3;
  }
  if (at < text.length && text[at - 1] !== "\n") {
    const lineBreak = text.indexOf("\n", at);
    at = lineBreak < 0 ? text.length : lineBreak + 1;
  }
  return at;
}

// The answer cut into text pieces and steers, in reading order. Steers with
// the same offset keep the order they were added in; a whitespace-only text
// piece is dropped.
export function placeSteers<T>(text: string, steers: readonly SteerAt<T>[]): AnswerPiece<T>[] {
  const ordered = steers.map((entry, index) => ({ ...entry, index })).sort((a, b) => a.offset - b.offset || a.index - b.index);
  const pieces: AnswerPiece<T>[] = [];
  let cursor = 0;
  const pushText = (piece: string) => {
    if (piece.trim() !== "") pieces.push({ kind: "text", text: piece });
  };
  for (const entry of ordered) {
    const at = Math.max(cursor, steerPosition(text, entry.offset));
    pushText(text.slice(cursor, at));
    pieces.push({ kind: "steer", steer: entry.steer });
    cursor = at;
  }
  pushText(text.slice(cursor));
  return pieces;
}
