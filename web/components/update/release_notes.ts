// Reads release notes written as plain text with light list and emphasis
// marks into entries the update dialog can show without a Markdown renderer.

export interface ReleaseNotesEntry {
  kind: "item" | "text";
  text: string;
}

export const kMaxReleaseNotesEntries = 12;

const kItemMarker = /^(?:[-*•+]|\d+[.)])\s+/;
const kHeadingMarker = /^#{1,6}\s*/;
const kLink = /!?\[([^\]]*)\]\([^)]*\)/g;
const kStrongMarks = /\*\*|__|`/g;
const kEmphasis = /(^|[\s(])([*_])(?=\S)(.+?)(?<=\S)\2(?=\s|$|[.,;:!?)])/g;

function cleanLine(line: string): string {
  return line
    .replace(kHeadingMarker, "")
    .replace(kLink, "$1")
    .replace(kStrongMarks, "")
    .replace(kEmphasis, "$1$3")
    .trim();
}

export function parseReleaseNotes(notes: string | null | undefined, limit = kMaxReleaseNotesEntries): ReleaseNotesEntry[] {
  const entries: ReleaseNotesEntry[] = [];
  if (!notes) return entries;
  for (const raw of notes.split(/\r?\n/)) {
    if (entries.length >= limit) break;
    let line = raw.trim();
    if (line.length === 0) continue;
    let kind: ReleaseNotesEntry["kind"] = "text";
    const marker = kItemMarker.exec(line);
    if (marker) {
      kind = "item";
      line = line.slice(marker[0].length);
    }
    const text = cleanLine(line);
    if (text.length > 0) entries.push({ kind, text });
  }
  return entries;
}
