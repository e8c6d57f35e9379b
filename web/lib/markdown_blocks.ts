// An answer cut into top-level Markdown blocks that render the same apart as
// together, so that a streaming answer redraws only its last block. A cut
// falls only before a line at the left margin that follows a blank line
// outside any code fence and is not a list item (a list's items stay one
// list), and only once the block has reached `minChars` (each block costs a
// parser of its own, so tiny ones are joined). Text with link or footnote definitions, which reach across blocks,
// is never cut. Cuts only ever move forward as text is appended, so blocks
// before the last keep their text while the answer grows.

const kDefinition = /^ {0,3}\[[^\]\n]+\]:/m;
const kFence = /^\s*(`{3,}|~{3,})/;
const kListItem = /^(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
// A last line still arriving that may yet become a list item.
const kListStart = /^(?:[-+*]|\d{1,9}[.)]?)$/;

export const kMinBlockChars = 500;

export function markdownBlocks(text: string, minChars = kMinBlockChars): string[] {
  if (kDefinition.test(text)) return [text];
  const blocks: string[] = [];
  let blockStart = 0;
  let fence: string | null = null;
  let blank = false;
  let at = 0;
  while (at < text.length) {
    const end = text.indexOf("\n", at);
    const lineEnd = end < 0 ? text.length : end;
    const line = text.slice(at, lineEnd);
    if (fence !== null) {
      const close = kFence.exec(line);
      if (close && close[1][0] === fence[0] && close[1].length >= fence.length && line.trim() === close[1]) fence = null;
    } else {
      const open = kFence.exec(line);
      const isBlank = line.trim() === "";
      const listItem = kListItem.test(line) || (end < 0 && kListStart.test(line));
      if (blank && !isBlank && at - blockStart >= Math.max(1, minChars) && !/^[ \t]/.test(line) && !listItem) {
        blocks.push(text.slice(blockStart, at));
        blockStart = at;
      }
      if (open) fence = open[1];
      blank = isBlank;
    }
    if (end < 0) break;
    at = end + 1;
  }
  if (blockStart < text.length || blocks.length === 0) blocks.push(text.slice(blockStart));
  return blocks;
}
