// The typed-fence rule of the composer: a line of three backticks or tildes
// with an optional language turns into a code block when Enter is pressed.

const kFenceLine = /^(?:```|~~~)([a-z+]*)$/;

// The language of a fence line (possibly ""), or null when the text before
// the cursor is not one.
export function typedFence(textBeforeCursor: string): string | null {
  const match = kFenceLine.exec(textBeforeCursor);
  return match ? match[1] : null;
}
