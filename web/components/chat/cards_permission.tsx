"use client";

// The runtime's request for permission, shown while the turn waits for the
// owner's answer. The pane sends the answer; this card only describes the
// request and offers its options.

import { useEffect, useState } from "react";
import { Button } from "@/components/shell/button";

export interface PermissionOption {
  optionId: string;
  name: string;
  kind: string;
}

// The client's own account of the call for the card: every input, kind and
// location the session holds for it (the request's own first), the working
// folder, and whether the runtime's shell may have moved from that folder
// or changed since it started.
// What the edits by strings of a call change in a file of the working
// folder as the file is now: the file its path leads to in one reading
// ("kernel": through its links, "name": with ".." taken by name), from the
// folder the runtime's shell may have moved to (`from`), where the path may
// lead to more than one file; the lines from the first to the last that the
// edits change there, or why they are not shown; the fewest times an edit's
// text is in the file (`matches`), how many edits were made in turn, and
// whether one replaces only the first of several places (`repeated`) or
// the one edit every place (`all`). A write's entry (`writes`) shows the
// lines its text replaces, a notebook edit's those of its cell (`cell`), an
// insert's where it goes (`afterLine`); an entry with `lineBreaks` shows the
// file as a runtime that reads its "\r\n" as plain line breaks changes it,
// and `encoding` says the file is not UTF-8 text. An entry with `moveTo`
// says where a patch moves the file, one with `unchecked` which member of
// the call's change is not read against the file, one with `deletes` that
// the call deletes the file, and one with `editsTooMany` that its edits are
// too many to make for the card. An entry with `more` says there were more
// than a card shows.
export interface OnDisk {
  path: string;
  file?: string;
  reading?: "kernel" | "name";
  from?: string;
  unread?: "long" | "links" | "secret";
  cell?: string | number;
  writes?: boolean;
  afterLine?: number;
  lineBreaks?: "plain";
  encoding?: string;
  moveTo?: string;
  unchecked?: string;
  deletes?: boolean;
  editsTooMany?: boolean;
  linesTooLong?: boolean;
  matches: number;
  edits?: number;
  repeated?: boolean;
  all?: boolean;
  more?: boolean;
  line?: number;
  oldText?: string;
  newText?: string;
}

export interface PermissionReview {
  inputs: unknown[];
  kinds: string[];
  locations: unknown[];
  folder?: string;
  shell?: "moved" | "changed";
  // Where the shell may have moved to: each folder the session knows it
  // may be in, with where each relative path the call names leads from
  // there, or "anywhere" where a move went where the session cannot tell.
  moved?: "anywhere" | { folder: string; leads?: string | null; more?: number; paths: Link[] }[];
  // The relative names a cd of the call takes that the shell may find
  // through CDPATH in another folder.
  cdpath?: string[];
  // What the call says it does outside its input: the files its diffs
  // change (with their sizes in lines), the terminals it runs in, and the
  // commands and paths its other members name, each with where it is.
  writes?: { path?: unknown; oldLines?: number; newLines?: number }[];
  terminals?: unknown[];
  elsewhere?: { at: string; value: unknown }[];
  // Each file the call names that has other names (hard links): how many.
  names?: { name: string; others: number }[];
  // Files with other names the list above leaves out: how many.
  namesMore?: number;
  // What the review cut of a member the call carries (a file's content, an
  // edit's text), or of a text of one of its diffs (`path` then names the
  // diff's file): the characters shown and the whole count.
  cut?: { member: string; path?: string; shown: number; chars: number }[];
  // Diffs only the call's reports carry, shown as the request's own.
  diffs?: unknown[];
  // What each edit by strings changes in its file as the file is now: the
  // lines its old text first matches there and those lines edited, and how
  // many times the old text is in the file.
  onDisk?: OnDisk[];
  // Each path the call names that does not lead where its name says: where
  // the kernel takes it (links followed, ".." after them; null where it
  // finds no such place or cannot tell), and where a tool that takes ".."
  // by name first takes it, when that differs.
  links?: Link[];
  // Calls that may still be running in the background: allowed or
  // reported before, in this conversation or an earlier one in its folder.
  running?: string[];
  // More such calls than the list names.
  runningMore?: boolean;
  // A call the owner allowed before has not been reported finished.
  earlier?: "running";
  // Titles and tool names the assistant gave the call in its reports
  // besides the request's own, and what any of its names says may take
  // it: a tool server's tool, or another agent given a task.
  titles?: string[];
  tools?: string[];
  through?: ("server" | "task")[];
}

type Link = { name: string; leads: string | null; byName?: string; others?: number };

export interface PermissionRequest {
  requestId: string;
  title?: string;
  details?: string;
  options: PermissionOption[];
  // The back end cut the title or the details (each then ends in "…").
  cut?: boolean;
  review?: PermissionReview;
  // The request was withdrawn while the card waited and takes no answer:
  // the assistant changed the call ("changed") or sent more than could be
  // read meanwhile ("unread"), and the request was answered cancelled; what
  // the call acts on changed ("state"), and a new card asks again; or the
  // turn ended ("ended").
  withdrawn?: boolean;
  reason?: string;
}

export const kTooLongToShowText = "This request is too long to show whole. What is cut ends in \u2026.";
export const kWithdrawnText = "The assistant changed this request while it waited, so it was withdrawn. Nothing was allowed.";
const kWithdrawnTexts: Record<string, string> = {
  changed: kWithdrawnText,
  unread: "The assistant sent more than could be read while this request waited, so it was withdrawn. Nothing was allowed.",
  state:
    "What this request acts on changed while it waited (the assistant's shell, work that may still run, or where a path leads), so it was withdrawn and is asked again with what changed. Nothing was allowed.",
  ended: "The turn ended while this request waited, so it was withdrawn. Nothing was allowed.",
};

// Why a withdrawn request was withdrawn, as its card says it; a request
// that gives no reason was withdrawn because the assistant changed it.
export function withdrawnText(reason: string | undefined): string {
  return reason !== undefined && Object.hasOwn(kWithdrawnTexts, reason) ? kWithdrawnTexts[reason] : kWithdrawnText;
}

export interface PermissionView {
  heading: string;
  // What the call runs or touches, every member of its input, shown whole.
  subject: string | null;
  description: string | null;
  // The lines each diff of the call removes and adds, a box for each file,
  // every line of them.
  changes: string[];
  // What the owner must know beside the subject: other inputs of the call,
  // a shell that may have moved, a subject longer than its box.
  notes: string[];
  // The whole request for the Details disclosure.
  raw: string;
}

function record(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function firstText(value: unknown): string | null {
  if (typeof value === "string" && value.trim() !== "") return value;
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = firstText(item) ?? firstText(record(item)?.text) ?? firstText(record(record(item)?.content)?.text);
      if (found) return found;
    }
  }
  return null;
}

// Characters that show nothing or turn the text around them: control
// characters (but line breaks and tabs) and the marks that change the
// direction of what follows.
const kHiddenCharacters = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// The text with each character that would not show as itself written as
// its escape ("\u0001"), so that nothing in a command hides the rest.
export function visibleText(text: string): string {
  return text.replace(kHiddenCharacters, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

// Characters that show as blank or as nothing, or break the line where
// they stand: fillers, spaces of other widths, joiners, selectors, tags.
const kBlankCharacters =
  /[\u00a0\u00ad\u034f\u061c\u115f\u1160\u17b4\u17b5\u180b-\u180f\u2000-\u200d\u2028\u2029\u202f\u205f\u2060-\u2064\u206a-\u206f\u2800\u3000\u3164\ufe00-\ufe0f\ufeff\uffa0]|[\u{e0000}-\u{e007f}]|[\u{e0100}-\u{e01ef}]/gu;

// Format characters, every one: they show nothing themselves and may
// change how what follows them is shown (musical beams and slurs, the
// interlinear annotation marks among them).
const kFormatCharacters = /\p{Cf}/gu;

function escaped(c: string): string {
  const code = c.codePointAt(0) ?? 0;
  return code > 0xffff ? "\\u{" + code.toString(16) + "}" : "\\u" + code.toString(16).padStart(4, "0");
}

// A text the card draws outside its boxes (a description, a note, a name
// in a note) with each character that would not show as itself as its
// escape, and piles of marks as theirs, so that no text hides in it and
// none piles over the lines above.
function drawnAsItself(text: string): string {
  return text
    .replace(kBlankCharacters, escaped)
    .replace(kFormatCharacters, escaped)
    .replace(/\p{M}{3,}/gu, (run) => Array.from(run, escaped).join(""));
}

// The text as the card's box shows it: every hidden, blank or format
// character as its escape, piled-up marks of any script as theirs (accents,
// Thai tone marks, Arabic and Hebrew points), and long runs of one
// blank (the same escape, spaces, tabs, empty lines) counted in brackets,
// so that what follows them is not pushed out of sight. A change's box
// (`change`) also draws each changed line so that it differs to the eye
// from the line it replaces (see `differingLines`). Says whether it counted
// a run.
function laidOut(text: string, change = false): { text: string; counted: boolean } {
  let counted = false;
  const count = (what: string, n: number) => {
    counted = true;
    return `[${what} \u00d7 ${n}]`;
  };
  let shown = visibleText(change ? differingLines(text) : text)
    .replace(kBlankCharacters, escaped)
    .replace(kFormatCharacters, escaped)
    .replace(/\p{M}{3,}/gu, (run) => Array.from(run, escaped).join(""));
  shown = shown.replace(/(\\u\{[0-9a-f]+\}|\\u[0-9a-f]{4})\1{3,}/g, (run, one: string) => count(one, run.length / one.length));
  shown = shown.replace(/ {8,}/g, (run) => count("space", run.length));
  shown = shown.replace(/\t{4,}/g, (run) => count("tab", run.length));
  shown = shown.replace(/\n(?:[ \t]*\n){2,}/g, (run) => "\n" + count("empty line", run.split("\n").length - 2) + "\n");
  // A name's own runs are counted where the name is written.
  return { text: shown, counted: counted || /\[\\(?:[nrt]|u[0-9a-f{]+\}?) \u00d7 \d+\]/.test(shown) };
}

// A change's box as laid out, but with each line it removes or adds drawn
// so that it differs to the eye from the line across from it: the blanks
// at the end of every line the box writes or takes away as their escapes
// (a blank after a closing "\\" breaks the line's continuation), and the
// characters beyond ASCII where a removed line and an added one differ as
// theirs, since a letter of another script may look just like a Latin one
// ("$\u0405\u041a\u0406\u0420" is not "$SKIP"). Lines across from each
// other are paired from the start of a run of removed and added lines and
// from its end, so that a line put before or after the one it replaces is
// paired with it too. The box's first line names the file and is left as
// it is.
function differingLines(text: string): string {
  const lines = text.split("\n");
  const body = lines.map((line, i) => (i > 0 && /^[-+ ] /.test(line) ? Array.from(line.slice(2)) : null));
  const marked = body.map((chars) => (chars === null ? null : new Set<number>()));
  const kind = (i: number) => (body[i] === null ? "" : lines[i][0]);
  for (let i = 1; i < lines.length; ) {
    let removedEnd = i;
    while (removedEnd < lines.length && kind(removedEnd) === "-") removedEnd++;
    let addedEnd = removedEnd;
    while (addedEnd < lines.length && kind(addedEnd) === "+") addedEnd++;
    const pairs = Math.min(removedEnd - i, addedEnd - removedEnd);
    for (let k = 0; k < pairs; k++) {
      markDifference(body, marked, i + k, removedEnd + k);
      markDifference(body, marked, removedEnd - 1 - k, addedEnd - 1 - k);
    }
    i = Math.max(addedEnd, i + 1);
  }
  // A word of a changed line all of whose letters look like Latin ones
  // but are not is marked whatever line it is across from, or none.
  body.forEach((chars, i) => {
    const marks = marked[i];
    if (chars === null || marks === null || kind(i) === " ") return;
    for (const piece of pieces(chars, 0))
      if (piece.word && /[^\u0000-\u007f]/.test(piece.text) && Array.from(piece.text).every((c) => /[A-Za-z0-9]/.test(c) || kLookAlikes.has(c)))
        Array.from(piece.text).forEach((c, at) => {
          if (c > "\u007f") marks.add(piece.at + at);
        });
  });
  return lines
    .map((line, i) => {
      const chars = body[i];
      const marks = marked[i];
      return chars === null || marks === null ? line : line.slice(0, 2) + markedLine(chars, marks);
    })
    .join("\n");
}

// Letters of the Cyrillic and Greek scripts drawn just like Latin ones.
const kLookAlikes = new Set(
  Array.from(
    "\u0405\u0406\u0407\u0408\u0410\u0412\u0415\u041a\u041c\u041d\u041e\u0420\u0421\u0422\u0423\u0425" +
      "\u0430\u0435\u043e\u0440\u0441\u0443\u0445\u0455\u0456\u0457\u0458\u04bb\u0501\u051b\u051d" +
      "\u0391\u0392\u0395\u0396\u0397\u0399\u039a\u039c\u039d\u039f\u03a1\u03a4\u03a5\u03a7\u03b9\u03bf\u03bd",
  ),
);

// A changed line with its marked characters and the blanks at its end as
// their escapes.
function markedLine(chars: string[], marks: Set<number>): string {
  let end = chars.length;
  while (end > 0 && (chars[end - 1] === " " || chars[end - 1] === "\t")) end--;
  return chars.map((c, at) => (at >= end || marks.has(at) ? escaped(c) : c)).join("");
}

// Characters of a word: Latin letters and digits, and every character
// beyond ASCII. Other ASCII characters (blanks, punctuation) stand between
// words, and show as themselves.
const kWordCharacter = /^(?:[A-Za-z0-9]|[^\u0000-\u007f])$/u;

// A text's words and what stands between them, each with where it starts.
function pieces(chars: string[], from: number): { at: number; text: string; word: boolean }[] {
  const found: { at: number; text: string; word: boolean }[] = [];
  chars.forEach((c, at) => {
    const word = kWordCharacter.test(c);
    const last = found[found.length - 1];
    if (last !== undefined && last.word === word) last.text += c;
    else found.push({ at: from + at, text: c, word });
  });
  return found;
}

// Characters a text shows: its code points as compatibility folds them
// ("\ufb01" as "fi"), marks drawn over the character before them left out.
function shownCount(text: string): number {
  return Array.from(text.normalize("NFKC")).filter((c) => !/\p{M}/u.test(c)).length;
}

// Whether two texts plainly differ to the eye whatever their letters look
// like, and neither may be read as Latin text it is not: neither holds a
// Latin letter or digit ("SKIPS" may be taken for "\u0405\u041a\u0406\u0420"
// plus a letter), each shows as itself, and they show different numbers
// of characters.
function plainlyApart(one: string, other: string): boolean {
  if (/[A-Za-z0-9]/.test(one) || /[A-Za-z0-9]/.test(other)) return false;
  return shownCount(one) !== shownCount(other) && laidOut(one).text === one && laidOut(other).text === other;
}

// Marks, in a removed line and an added one, the characters beyond ASCII
// where the two differ, so that the pair differs to the eye where it
// differs: between what the two share at their start and at their end,
// word by word where what stands between the words is the same on both
// sides, so that a changed word of Russian or Japanese prose that plainly
// differs from the word it replaces stays as itself; where the words do not
// line up, all of the text between is looked at as one. Where the pair, so marked, would still draw the same (an escape
// written out in the other line), every character between is marked. A
// line's last character when it is the "\u2026" a cut text ends in is left
// as the notes name it.
function markDifference(body: (string[] | null)[], marked: (Set<number> | null)[], a: number, b: number) {
  const [one, other] = [body[a], body[b]];
  const [oneMarks, otherMarks] = [marked[a], marked[b]];
  if (one === null || other === null || oneMarks === null || otherMarks === null) return;
  let start = 0;
  while (start < one.length && start < other.length && one[start] === other[start]) start++;
  let end = 0;
  while (end < one.length - start && end < other.length - start && one[one.length - 1 - end] === other[other.length - 1 - end]) end++;
  if (start === one.length && start === other.length) return;
  const [oneSpan, otherSpan] = [one.slice(start, one.length - end), other.slice(start, other.length - end)];
  const markFrom = (at: number, text: string, marks: Set<number>, line: string[]) =>
    Array.from(text).forEach((c, i) => {
      const cutEnd = c === "\u2026" && at + i === line.length - 1;
      if (c > "\u007f" && !cutEnd) marks.add(at + i);
    });
  const [onePieces, otherPieces] = [pieces(oneSpan, start), pieces(otherSpan, start)];
  const lineUp =
    onePieces.length === otherPieces.length && onePieces.every((piece, i) => piece.word === otherPieces[i].word && (piece.word || piece.text === otherPieces[i].text));
  if (lineUp) {
    onePieces.forEach((piece, i) => {
      const across = otherPieces[i];
      if (piece.text === across.text || plainlyApart(piece.text, across.text)) return;
      markFrom(piece.at, piece.text, oneMarks, one);
      markFrom(across.at, across.text, otherMarks, other);
    });
  } else {
    const [oneText, otherText] = [oneSpan.join(""), otherSpan.join("")];
    if (!plainlyApart(oneText, otherText)) {
      markFrom(start, oneText, oneMarks, one);
      markFrom(start, otherText, otherMarks, other);
    }
  }
  if (laidOut(markedLine(one, oneMarks)).text === laidOut(markedLine(other, otherMarks)).text) {
    oneSpan.forEach((_c, at) => oneMarks.add(start + at));
    otherSpan.forEach((_c, at) => otherMarks.add(start + at));
  }
}

// Lines the subject's box shows before it must be scrolled.
export const kShownSubjectLines = 10;

// The members that say what a call runs, then those that say where, in the
// order the card shows them; every other member follows by name, and what
// a call only carries (a file's content, an edit's text) comes last.
const kCommandMembers = ["command", "cmd", "commands", "argv", "args", "script", "shell_command", "code", "input"];
const kPlaceMember = /path|file|dir|folder|cwd|url|uri|source|destination|target|location|root/i;
const kCarriedMembers = ["content", "file_text", "new_string", "old_string", "new_str", "old_str", "edits", "new_source"];
// Members shown as their value alone when the input holds only one.
const kBareMembers = ["file_path", "path", "notebook_path", "url"];

function memberRank(name: string): number {
  if (kCommandMembers.includes(name)) return 0;
  if (kCarriedMembers.includes(name)) return 3;
  return kPlaceMember.test(name) ? 1 : 2;
}

// A word of a command as a shell would need it written to stay one word;
// one holding a control character (a line break, say) as $'…' with its
// escapes, so that the word stays on its line.
function quotedWord(word: string): string {
  if (/^[A-Za-z0-9_./:=@%+,-]+$/.test(word)) return word;
  if (!/\p{Cc}/u.test(word)) return "'" + word.replace(/'/g, "'\\''") + "'";
  const short: Record<string, string> = { "\n": "\\n", "\r": "\\r", "\t": "\\t", "'": "\\'", "\\": "\\\\" };
  return "$'" + word.replace(/[\p{Cc}'\\]/gu, (c) => short[c] ?? (c < "\u0080" ? "\\x" + c.charCodeAt(0).toString(16).padStart(2, "0") : escaped(c))) + "'";
}

// The command a member holds as the owner reads it: its text, or its
// words joined by spaces, each quoted where it holds more than one shell
// word, when each is text; null for anything else.
function commandText(value: unknown): string | null {
  if (typeof value === "string") return value;
  if (Array.isArray(value) && value.length > 0 && value.every((part) => typeof part === "string")) return value.map(quotedWord).join(" ");
  return null;
}

function valueText(value: unknown): string {
  if (typeof value === "string") return value === "" ? '""' : nameText(value);
  return JSON.stringify(value) ?? String(value);
}

// Characters a name cannot show as themselves: control characters (line
// breaks and tabs among them), separators but the space, format marks, and
// the blank characters above.
const kNotItself = new RegExp(`^(?:[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}\\p{Zs}]|${kBlankCharacters.source})$`, "u");
const kShortEscapes: Record<string, string> = { "\n": "\\n", "\r": "\\r", "\t": "\\t" };

function notItself(c: string): boolean {
  return c !== " " && kNotItself.test(c);
}

// A text on one line: each character that would not show as itself as its
// escape (a line break as "\n"), a run of four or more of one counted as
// the box counts its runs.
function lineText(text: string): string {
  const shown: string[] = [];
  const chars = Array.from(text);
  for (let i = 0; i < chars.length; ) {
    const c = chars[i];
    let end = i + 1;
    if (!notItself(c)) {
      shown.push(c);
      i = end;
      continue;
    }
    while (end < chars.length && chars[end] === c) end++;
    const one = kShortEscapes[c] ?? escaped(c);
    shown.push(end - i > 3 ? `[${one} \u00d7 ${end - i}]` : one.repeat(end - i));
    i = end;
  }
  return shown.join("");
}

// A name as the card shows it: on its one line, each character that would
// not show as itself as its escape, so that a "(the readme)" after a line
// break in it does not read as a line of its own; quoted when it begins or
// ends with a blank, so that "README.md " is not read as "README.md".
// Where a path leads, in each reading that differs: the kernel's, and a
// tool's that takes ".." by name before it opens the path.
function linkText(link: { name: string; leads: string | null; byName?: string }): string {
  const name = nameText(link.name);
  if (link.byName === undefined) return `${name} \u2192 ${link.leads === null ? "where it leads cannot be told" : nameText(link.leads)}`;
  const kernel = link.leads === null ? "nowhere by the kernel" : `${nameText(link.leads)} by the kernel`;
  return `${name} \u2192 ${kernel}; ${nameText(link.byName)} by name, with \u201c..\u201d taken first`;
}

function nameText(name: string): string {
  if (!/^\s|\s$/u.test(name)) return lineText(name);
  return '"' + lineText(name.replace(/["\\]/g, (c) => "\\" + c)) + '"';
}

function hasCommand(input: unknown): boolean {
  if (typeof input === "string" || Array.isArray(input)) return false;
  const members = record(input);
  return members !== null && kCommandMembers.some((name) => name in members && valueText(members[name]) !== '""');
}

// One input as the card shows it: a command first as itself, then every
// other member as "name: value", its description only where asked; an
// input that is text or a list as such.
function inputLines(input: unknown, withDescription = false): string[] {
  const members = record(input);
  if (!members) return [valueText(input)];
  const names = Object.keys(members)
    .filter((name) => withDescription || name !== "description")
    .sort((a, b) => memberRank(a) - memberRank(b) || (memberRank(a) === 0 ? kCommandMembers.indexOf(a) - kCommandMembers.indexOf(b) : a < b ? -1 : a > b ? 1 : 0));
  if (names.length === 1 && kBareMembers.includes(names[0]) && typeof members[names[0]] === "string" && members[names[0]] !== "")
    return [nameText(members[names[0]] as string)];
  const lines: string[] = [];
  const command = commandText(members.command);
  for (const name of names) {
    if (name === "command" && command) lines.push(command);
    else lines.push(`${lineText(name)}: ${valueText(members[name])}`);
  }
  return lines;
}

function locationText(place: unknown): string {
  const at = record(place);
  if (at && typeof at.path === "string" && Object.keys(at).every((key) => key === "path" || key === "line")) {
    return typeof at.line === "number" ? `${nameText(at.path)}:${at.line}` : nameText(at.path);
  }
  return valueText(place);
}

function linkOf(link: unknown): Link {
  const leads = record(link)?.leads;
  const byName = record(link)?.byName;
  return {
    name: String(record(link)?.name ?? ""),
    leads: leads === null || leads === undefined ? null : String(leads),
    ...(typeof byName === "string" ? { byName } : {}),
    ...(typeof record(link)?.others === "number" ? { others: record(link)?.others as number } : {}),
  };
}

function reviewOf(value: unknown): PermissionReview | null {
  const review = record(value);
  if (!review || !Array.isArray(review.inputs)) return null;
  return {
    inputs: review.inputs,
    kinds: Array.isArray(review.kinds) ? review.kinds.filter((kind): kind is string => typeof kind === "string") : [],
    locations: Array.isArray(review.locations) ? review.locations : [],
    folder: typeof review.folder === "string" ? review.folder : undefined,
    shell: review.shell === "moved" || review.shell === "changed" ? review.shell : undefined,
    writes: Array.isArray(review.writes) ? review.writes.map((write) => record(write) ?? { path: write }) : [],
    terminals: Array.isArray(review.terminals) ? review.terminals : [],
    elsewhere: Array.isArray(review.elsewhere)
      ? review.elsewhere.map((found) => ({ at: String(record(found)?.at ?? ""), value: record(found)?.value }))
      : [],
    names: Array.isArray(review.names)
      ? review.names.map((file) => ({ name: String(record(file)?.name ?? ""), others: Number(record(file)?.others ?? 0) }))
      : [],
    namesMore: typeof review.namesMore === "number" && review.namesMore > 0 ? review.namesMore : 0,
    cut: Array.isArray(review.cut)
      ? review.cut.map((cut) => ({
          member: String(record(cut)?.member ?? ""),
          ...(typeof record(cut)?.path === "string" ? { path: record(cut)?.path as string } : {}),
          shown: Number(record(cut)?.shown ?? 0),
          chars: Number(record(cut)?.chars ?? 0),
        }))
      : [],
    diffs: Array.isArray(review.diffs) ? review.diffs : [],
    onDisk: Array.isArray(review.onDisk)
      ? review.onDisk.flatMap((entry): OnDisk[] => {
          const at = record(entry);
          if (at?.more === true) return [{ path: "", matches: 0, more: true }];
          if (!at || typeof at.path !== "string") return [];
          return [
            {
              path: at.path,
              ...(typeof at.file === "string" ? { file: at.file } : {}),
              ...(at.reading === "kernel" || at.reading === "name" ? { reading: at.reading } : {}),
              ...(typeof at.from === "string" ? { from: at.from } : {}),
              ...(at.unread === "long" || at.unread === "links" || at.unread === "secret" ? { unread: at.unread } : {}),
              ...(typeof at.cell === "string" || typeof at.cell === "number" ? { cell: at.cell } : {}),
              ...(at.writes === true ? { writes: true } : {}),
              ...(typeof at.afterLine === "number" ? { afterLine: at.afterLine } : {}),
              ...(at.lineBreaks === "plain" ? { lineBreaks: "plain" as const } : {}),
              ...(typeof at.encoding === "string" ? { encoding: at.encoding } : {}),
              ...(typeof at.moveTo === "string" ? { moveTo: at.moveTo } : {}),
              ...(typeof at.unchecked === "string" ? { unchecked: at.unchecked } : {}),
              ...(at.deletes === true ? { deletes: true } : {}),
              ...(at.editsTooMany === true ? { editsTooMany: true } : {}),
              ...(at.linesTooLong === true ? { linesTooLong: true } : {}),
              ...(typeof at.edits === "number" ? { edits: at.edits } : {}),
              ...(at.repeated === true ? { repeated: true } : {}),
              ...(at.all === true ? { all: true } : {}),
              matches: typeof at.matches === "number" ? at.matches : 0,
              ...(typeof at.line === "number" ? { line: at.line } : {}),
              ...(typeof at.oldText === "string" && typeof at.newText === "string" ? { oldText: at.oldText, newText: at.newText } : {}),
            },
          ];
        })
      : [],
    links: Array.isArray(review.links) ? review.links.map(linkOf) : [],
    moved:
      review.moved === "anywhere"
        ? "anywhere"
        : Array.isArray(review.moved)
          ? review.moved.map((place) => ({
              folder: String(record(place)?.folder ?? ""),
              ...(record(place)?.leads !== undefined ? { leads: typeof record(place)?.leads === "string" ? (record(place)?.leads as string) : null } : {}),
              ...(typeof record(place)?.more === "number" ? { more: record(place)?.more as number } : {}),
              paths: Array.isArray(record(place)?.paths) ? (record(place)?.paths as unknown[]).map(linkOf) : [],
            }))
          : undefined,
    cdpath: texts(review.cdpath),
    running: Array.isArray(review.running) ? review.running.map((call) => (typeof call === "string" ? call : valueText(call))) : [],
    runningMore: review.runningMore === true,
    earlier: review.earlier === "running" ? "running" : undefined,
    titles: texts(review.titles),
    tools: texts(review.tools),
    through: Array.isArray(review.through)
      ? review.through.filter((taker): taker is "server" | "task" => taker === "server" || taker === "task")
      : [],
  };
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

// The review a request without one would have: its details' own input,
// kind and locations.
function reviewOfDetails(parsed: Record<string, unknown>): PermissionReview {
  const input = parsed.rawInput;
  return {
    inputs: input === undefined || input === null ? [] : [input],
    kinds: typeof parsed.kind === "string" ? [parsed.kind] : [],
    locations: Array.isArray(parsed.locations) ? parsed.locations : [],
  };
}

// The shell tools of the runtimes, by the name the runtime gives them.
const kShellTools = ["Bash"];

// Whether the call runs a shell command: of the kind that does, or a shell
// tool of a known runtime. Any other call with a command-like member (a tool
// server's, say) runs what its tool makes of it.
function runsShell(kinds: string[], parsed: Record<string, unknown> | null): boolean {
  if (kinds.includes("execute")) return true;
  const tool = record(record(parsed?._meta)?.claudeCode)?.toolName;
  return typeof tool === "string" && kShellTools.includes(tool);
}

// Whether the call goes to a tool server, which runs whatever its tool
// makes of the call: by Claude's form of the tool's name, or an input of a
// server's tool and its arguments; or, for a call that changes no files
// (`changes`), a server the call names beside its input.
function throughToolServer(inputs: unknown[], parsed: Record<string, unknown> | null, changes: boolean): boolean {
  const tool = record(record(parsed?._meta)?.claudeCode)?.toolName;
  if (typeof tool === "string" && tool.startsWith("mcp__")) return true;
  if (!changes && typeof parsed?.server === "string") return true;
  return inputs.some((input) => {
    const members = record(input);
    return members !== null && typeof members.server === "string" && typeof members.tool === "string";
  });
}

// Members only an input that writes files carries: a file's new text, an
// edit's strings.
// The tool server and tool a call goes to by Claude's form of the tool's
// name ("mcp__<server>__<tool>"), as the card says it; null for a call of
// another name.
function toolServerNote(parsed: Record<string, unknown> | null): string | null {
  const tool = record(record(parsed?._meta)?.claudeCode)?.toolName;
  const named = typeof tool === "string" ? /^mcp__(.+?)__(.+)$/s.exec(tool) : null;
  if (!named) return null;
  return `This call goes to the tool \u201c${lineText(named[2])}\u201d of the tool server \u201c${lineText(named[1])}\u201d, which does whatever that tool does with it.`;
}

function writesFiles(input: unknown): boolean {
  const members = record(input);
  return members !== null && kCarriedMembers.some((name) => name in members);
}

function kindHeading(kinds: string[]): string {
  const headings = new Set(
    kinds.map((kind) =>
      kind === "execute"
        ? "Run this command?"
        : kind === "edit" || kind === "delete" || kind === "move"
          ? "Change files?"
          : kind === "read" || kind === "search"
            ? "Read files?"
            : kind === "fetch"
              ? "Open this page?"
              : "Allow this action?",
    ),
  );
  return headings.size === 1 ? [...headings][0] : "Allow this action?";
}

export function shellNote(review: PermissionReview): string | null {
  const folder = review.folder ? ` (${review.folder})` : "";
  if (review.shell === "changed")
    return `The assistant's shell may have changed since it started: it may have moved from the working folder${folder}, so relative paths may not be where they seem, and commands may not run the programs their names say.`;
  if (review.shell === "moved" && review.moved === "anywhere")
    return `The assistant's shell may have moved from the working folder${folder} to a folder Ostrel cannot tell: relative paths may lead anywhere.`;
  if (review.shell === "moved" && Array.isArray(review.moved) && review.moved.length > 0) {
    const shown = review.moved.some((place) => place.paths.length > 0);
    return `The assistant's shell may have moved from the working folder${folder} to ${review.moved.map((place) => nameText(place.folder)).join(", ")}, or wherever the shell's own settings take a cd: relative paths may ${shown ? "lead elsewhere from there, as shown for these folders" : "not be where the working folder is"}.`;
  }
  if (review.shell === "moved")
    return `The assistant's shell may have moved from the working folder${folder}: relative paths may not be where the working folder is.`;
  return null;
}

// What a cd of the call to a relative name may do: the shell looks for the
// name in CDPATH's folders first.
export function cdpathNote(review: PermissionReview): string | null {
  const names = review.cdpath ?? [];
  if (names.length === 0) return null;
  const named = names.map((name) => `“${lineText(name)}”`).join(", ");
  return `A cd in this call to ${named} may be taken through CDPATH, which the shell's environment or start-up files may set, to a folder of that name outside the working folder: what runs after it may not be where the working folder is.`;
}

export const kEarlierRunningText = "An earlier command may still be running: files may change before or after this runs.";

const kCountedNote = "Long runs of blank or hidden characters are shown counted in brackets.";

// Characters of a line the narrowest card shows before it wraps the line.
export const kWrapChars = 48;

// The lines a box takes for a text, its long lines wrapped.
function boxLines(text: string): number {
  return text.split("\n").reduce((sum, line) => sum + Math.max(1, Math.ceil(Array.from(line).length / kWrapChars)), 0);
}

interface Diff {
  path: string;
  oldText: string;
  newText: string;
  // A write's, drawn with every line it writes: what the assistant says the
  // file holds already is its word, not Ostrel's reading of the file.
  whole?: boolean;
}

// A diff's text as the card draws it: one that is no text is drawn as the
// runtime wrote it, never as nothing.
function diffText(text: unknown): string {
  return typeof text === "string" ? text : text === undefined || text === null ? "" : JSON.stringify(text);
}

// The details as the runtime sent them, with each line's runs of blank or
// hidden characters counted past its indentation, as in the boxes above.
function laidOutDetails(text: string): string {
  return text
    .split("\n")
    .map((line) => {
      const indent = /^ */.exec(line)?.[0] ?? "";
      return indent + laidOut(line.slice(indent.length)).text;
    })
    .join("\n");
}

// The diffs the call's content holds, as the runtime sent them, then
// those only its reports carried.
function diffsOf(parsed: Record<string, unknown> | null, reported: unknown[] = []): Diff[] {
  const content = parsed?.content;
  const entries = [...(Array.isArray(content) ? content : content === undefined ? [] : [content]), ...reported];
  const diffs: Diff[] = [];
  for (const entry of entries) {
    const diff = record(entry);
    if (diff?.type !== "diff") continue;
    diffs.push({
      path: typeof diff.path === "string" ? diff.path : valueText(diff.path ?? null),
      oldText: diffText(diff.oldText),
      newText: diffText(diff.newText),
    });
  }
  return diffs;
}

// The members that hold what an edit replaces and with what, or what a
// write puts in a file.
const kEditMembers = ["old_string", "new_string", "old_str", "new_str", "edits", "content", "file_text", "new_source"];

interface Edit {
  path: string | null;
  // Every file its members name: a runtime may write to any of them.
  places?: string[];
  edits: { oldText: string; newText: string; all: boolean }[];
  // What a write puts in the file, or a notebook edit in its cell, whole,
  // and the member that holds it.
  content?: string;
  member?: string;
}

// The members that name a place a call reads or writes, under the names the
// runtimes' tools give them.
const kPlaceMembers = ["file_path", "filePath", "notebook_path", "target_file", "absolute_path", "path", "file"];

// The file a write or a notebook edit names, under any of the names a
// runtime's tools give it.
function writtenPath(members: Record<string, unknown>): string | null {
  return writtenPaths(members)[0] ?? null;
}

function writtenPaths(members: Record<string, unknown>): string[] {
  return kPlaceMembers.flatMap((name) => (typeof members[name] === "string" ? [members[name] as string] : []));
}

// Every reading of what an input writes, as the runtimes' tools take it:
// a content written whole (content, file_text, new_source), its own
// strings (old_string and new_string, or old_str and new_str), and each of
// its list of edits. An input may carry more than one; the tool runs the
// one it takes, so each is compared with the reported diff. None for any
// other input.
// Whether an edit is told to change every place its text is in: by a
// replace_all a runtime reading its input leniently takes as true, or by a
// count of more than one place it expects to change.
function everyPlace(edit: Record<string, unknown>): boolean {
  for (const all of [edit.replace_all, edit.replaceAll]) {
    if (all === true || (typeof all === "number" && all !== 0)) return true;
    // Any text but the empty one, and any list or object, as JavaScript's
    // Boolean reads it.
    if (typeof all === "string" && all !== "") return true;
    if (typeof all === "object" && all !== null) return true;
  }
  for (const count of [edit.expected_replacements, edit.expectedReplacements])
    if ((typeof count === "number" && count > 1) || typeof count === "string") return true;
  return false;
}

function editsOf(input: unknown): Edit[] {
  const members = record(input);
  if (!members) return [];
  // The file an edit changes or a write writes, whatever name its member
  // goes by, and every file its members name.
  const path = writtenPath(members);
  const places = writtenPaths(members);
  const found: Edit[] = [];
  for (const member of ["content", "file_text", "new_source"] as const)
    if (typeof members[member] === "string") found.push({ path, places, edits: [], content: members[member] as string, member });
  // Each way of naming an edit's strings is one tool's: an input that holds
  // more than one makes a different edit for each.
  const namings = [["old_string", "new_string"], ["old_str", "new_str"], ["oldString", "newString"], ["oldText", "newText"], ["old", "new"]] as const;
  const named = (edit: Record<string, unknown>, [from, to]: (typeof namings)[number]) =>
    typeof edit[from] === "string" && typeof edit[to] === "string"
      ? { oldText: edit[from] as string, newText: edit[to] as string, all: everyPlace(edit), members: `${from} and ${to}` }
      : null;
  const one = (edit: Record<string, unknown> | null) => {
    if (!edit) return null;
    for (const naming of namings) {
      const found = named(edit, naming);
      if (found) return found;
    }
    return null;
  };
  const own = namings.flatMap((naming) => named(members, naming) ?? []);
  const single = own[0] ?? null;
  for (const edit of own) found.push({ path, places, edits: [edit], member: edit.members });
  // A list under "edits", or one edit or a list under "edit".
  for (const name of ["edits", "edit"] as const) {
    const under = members[name];
    const list = Array.isArray(under) ? under : name === "edit" && record(under) ? [under] : [];
    if (list.length === 0) continue;
    const edits = list.map((edit) => one(record(edit)));
    // Named apart only where the input holds strings of its own beside them.
    if (edits.every((edit) => edit !== null)) found.push({ path, places, edits: edits as Edit["edits"], member: single ? name : undefined });
  }
  return found;
}

// The files an edit's note names: each its members name, the one it is
// shown under first.
function editPlaces(edit: Edit): string[] {
  return [...new Set([...(edit.path === null ? [] : [edit.path]), ...(edit.places ?? [])])];
}

function placesText(edit: Edit): string {
  const places = editPlaces(edit);
  return places.length === 0 ? "" : ` to ${places.map(nameText).join(" and ")}`;
}

// Whether the reported diffs are the edit's: one hunk for each of its
// strings, or a file whose old text the edit turns into the new one.
function agrees(edit: Edit, diffs: Diff[]): boolean {
  // A diff is of the edit's file only where it is of every file the edit
  // names.
  const places = edit.places ?? (edit.path === null ? [] : [edit.path]);
  const samePath = (diff: Diff) => places.every((place) => diff.path === place || diff.path.endsWith("/" + place));
  if (!diffs.every(samePath)) return false;
  if (edit.content !== undefined) return diffs.length === 1 && diffs[0].newText === edit.content;
  if (diffs.length === edit.edits.length && diffs.every((diff, i) => diff.oldText === edit.edits[i].oldText && diff.newText === edit.edits[i].newText))
    return true;
  if (diffs.length !== 1) return false;
  let text = diffs[0].oldText;
  for (const one of edit.edits) {
    if (one.oldText === "" || !text.includes(one.oldText)) return false;
    text = one.all ? text.split(one.oldText).join(one.newText) : text.replace(one.oldText, () => one.newText);
  }
  return text === diffs[0].newText;
}

function textLines(text: string): string[] {
  if (text === "") return [];
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines;
}

// A change as its box shows it: the file, then the lines it removes and
// those it adds (what both sides share at their start and end left out),
// every one of them whole.
function changeParts(diff: Diff) {
  const old = textLines(diff.oldText);
  const now = textLines(diff.newText);
  let start = 0;
  while (start < old.length && start < now.length && old[start] === now[start]) start++;
  let end = 0;
  while (end < old.length - start && end < now.length - start && old[old.length - 1 - end] === now[now.length - 1 - end]) end++;
  const side = (lines: string[], mark: string) => lines.map((line) => mark + line);
  return { now, start, end, side, removed: side(old.slice(start, old.length - end), "- "), added: side(now.slice(start, now.length - end), "+ ") };
}

function changeText(diff: Diff): string {
  const { now, start, end, side, removed, added } = changeParts(diff);
  // A write's box holds every line it writes, those both sides share
  // unmarked around the change.
  if (diff.whole === true)
    return [nameText(diff.path), ...side(now.slice(0, start), "  "), ...removed, ...added, ...side(now.slice(now.length - end), "  ")].join("\n");
  if (removed.length + added.length === 0) return `${nameText(diff.path)}\n(no lines change)`;
  const at = start > 0 ? ` (from line ${start + 1})` : "";
  return [`${nameText(diff.path)}${at}`, ...removed, ...added].join("\n");
}

// The runtime's own title for a call, said as the runtime's: it may say
// anything of what the call does.
function runtimeTitleNote(title: string): string {
  return `The assistant's own title for this call: \u201c${lineText(title)}\u201d.`;
}

function quotedList(names: string[]): string {
  return names.map((name) => `\u201c${lineText(name)}\u201d`).join(", ");
}

export const kThroughServerText = "A tool server may take this call and do whatever its tool does with it, not only what is shown.";
export const kThroughTaskText = "Another agent may take this call as a task and do more than is shown.";

// What the card says of the other names the assistant gave a call, in one
// note: the titles and tools its reports named, and what those names say
// may take it. Null where it gave none.
function namesNote(review: PermissionReview, serverNamed: boolean): string | null {
  const said: string[] = [];
  const titles = review.titles ?? [];
  const tools = review.tools ?? [];
  if (titles.length > 0) said.push(`The assistant's reports of this call gave it other titles too: ${quotedList(titles)}.`);
  if (tools.length > 0) said.push(`${titles.length > 0 ? "They" : "The assistant's reports of this call"} named its tool ${quotedList(tools)}.`);
  const through = review.through ?? [];
  if (through.includes("server") && !serverNamed) said.push(kThroughServerText);
  if (through.includes("task")) said.push(kThroughTaskText);
  return said.length > 0 ? said.join(" ") : null;
}

export function describePermission(request: PermissionRequest): PermissionView {
  const title = request.title?.trim() ? request.title : "";
  const details = request.details ?? "";
  let parsed: Record<string, unknown> | null = null;
  try {
    parsed = record(JSON.parse(details));
  } catch {
    parsed = null;
  }
  const raw = parsed ? JSON.stringify(parsed, null, 2) : details;
  // Only Ostrel's own review of its tools comes without the client's review
  // of the call: a runtime's call naming a tool beside its input is still
  // the runtime's call, whatever it names.
  const clientReview = reviewOf(request.review);
  const review = clientReview ?? (parsed ? reviewOfDetails(parsed) : null);
  if (!review) {
    // Cut details say nothing certain, the runtime's title least of all;
    // whole, the title is the runtime's word, shown as its, never as the
    // card's heading.
    return { heading: "Allow this action?", subject: null, description: details || null, changes: [], notes: title && !request.cut ? [runtimeTitleNote(title)] : [], raw };
  }
  const inputs = review.inputs.filter((input) => input !== null && input !== undefined && !(record(input) && Object.keys(record(input)!).length === 0));
  const first = record(inputs[0]) ?? {};
  const description =
    (typeof first.description === "string" && first.description) ||
    firstText(parsed?.content) ||
    (typeof parsed?.notice === "string" ? parsed.notice : null) ||
    null;
  const terminals = review.terminals ?? [];
  const writes = review.writes ?? [];
  const elsewhere = review.elsewhere ?? [];
  // A call whose content runs in a terminal runs a command; one whose
  // content holds a diff, or whose input is a write's, changes files.
  const kinds = [...review.kinds];
  if (terminals.length > 0 && !kinds.includes("execute")) kinds.push("execute");
  if ((writes.length > 0 || inputs.some(writesFiles)) && !kinds.some((kind) => kind === "edit" || kind === "delete" || kind === "move"))
    kinds.push("edit");
  const commanded = inputs.some(hasCommand) || terminals.length > 0;
  // The heading follows what the call does: a call that runs, writes, edits,
  // deletes or moves anything, or names a file, is shown as that, whatever
  // other members (a tool's name, a server's) it carries.
  const changesFiles = kinds.some((kind) => kind === "edit" || kind === "delete" || kind === "move");
  const acts = changesFiles || kinds.includes("execute");
  const namesFiles = inputs.some((input) => kBareMembers.some((name) => name in (record(input) ?? {})));
  if (!clientReview && !commanded && !acts && !namesFiles && parsed && typeof parsed.tool === "string" && parsed.tool !== "") {
    return { heading: "Review Ostrel action", subject: JSON.stringify(parsed.arguments ?? {}, null, 2), description, changes: [], notes: title ? [runtimeTitleNote(title)] : [], raw };
  }
  // A command leads the card, whatever else the request says the call is;
  // only a shell's command is named one.
  // A tool server's call is none of the runtime's own tools, whatever kind
  // it was reported as.
  const toServer = throughToolServer(inputs, parsed, changesFiles && !commanded);
  // A call the assistant named as a server's tool or another agent's task
  // anywhere may do what that does, whatever its request says.
  const heading = toServer || (review.through ?? []).length > 0
    ? "Allow this action?"
    : commanded
      ? runsShell(kinds, parsed)
        ? "Run this command?"
        : "Allow this action?"
      : kindHeading(kinds);

  // A tool server is handed every member of the call, its description
  // too, which its tool may post or keep as it is: each description another
  // report gave the call is drawn with its input (the first one's is the
  // card's description).
  const handedOver = toServer || (review.through ?? []).length > 0;
  const blocks = inputs.map((input, i) =>
    inputLines(input, handedOver && i > 0 && record(input)?.description !== first.description),
  );
  // A location that repeats a place the box draws is not shown twice: only a
  // member that names a place does (a description, which the box leaves out,
  // or a search's pattern, which is text it looks for, names none).
  const named = new Set<string>();
  for (const input of inputs)
    for (const name of kPlaceMembers) {
      const value = record(input)?.[name];
      if (typeof value === "string") named.add(nameText(value));
    }
  const places = review.locations.map(locationText).filter((place) => !named.has(place));
  let lines: string[] = [];
  blocks.forEach((block, i) => {
    if (i > 0) lines.push(`\u2500\u2500 also reported for this call (${i + 1} of ${blocks.length}) \u2500\u2500`);
    lines.push(...block);
  });
  lines.push(...[...new Set(places)].map((place) => `location: ${place}`));
  for (const write of writes) {
    const path = typeof write.path === "string" ? nameText(write.path) : valueText(write.path);
    const lineWord = (n: unknown) => `${typeof n === "number" ? n : "?"} line${n === 1 ? "" : "s"}`;
    lines.push(
      typeof write.oldLines === "number"
        ? `changes: ${path} (diff of ${lineWord(write.oldLines)} \u2192 ${lineWord(write.newLines)})`
        : `changes: ${path} (new text of ${lineWord(write.newLines)})`,
    );
  }
  for (const terminal of terminals) lines.push(`runs in terminal: ${valueText(terminal)}`);
  for (const link of review.links ?? []) lines.push(linkText(link));
  if (review.shell === "moved" && Array.isArray(review.moved))
    for (const place of review.moved) {
      // The folder itself where it leads elsewhere, then each path from it.
      if (place.leads !== undefined) lines.push(linkText({ name: place.folder, leads: place.leads }));
      for (const link of place.paths)
        lines.push(
          `from ${nameText(place.folder)}: ${linkText(link)}${link.others !== undefined ? `; also reachable under ${link.others} other name${link.others === 1 ? "" : "s"}` : ""}`,
        );
      if ((place.more ?? 0) > 0) lines.push(`from ${nameText(place.folder)}: ${place.more} more of the paths this call names, not shown`);
    }
  for (const file of review.names ?? [])
    lines.push(
      `${nameText(file.name)}: also reachable under ${file.others} other name${file.others === 1 ? "" : "s"}; changing it changes ${file.others === 1 ? "it" : "them"}`,
    );
  const namesMore = review.namesMore ?? 0;
  if (namesMore > 0)
    lines.push(`The list of files with other names stops here: ${namesMore} more ${namesMore === 1 ? "is" : "are"} not listed.`);
  if (elsewhere.length > 0) {
    lines.push("\u2500\u2500 also in the call, outside its input \u2500\u2500");
    for (const found of elsewhere) lines.push(`${lineText(found.at)}: ${commandText(found.value) ?? valueText(found.value)}`);
  }

  const notes: string[] = [];
  // The input alone does not say what a tool server's call does: which
  // server's tool takes it does.
  const serverNote = toServer ? toolServerNote(parsed) : null;
  if (serverNote) notes.push(serverNote);
  const names = namesNote(review, serverNote !== null);
  if (names) notes.push(names);
  if (blocks.length > 1)
    notes.push(`The assistant reported this call with ${blocks.length} different inputs; it may run any of them. All are shown.`);
  if (elsewhere.length > 0)
    notes.push("The assistant named commands or paths outside this call's input; they are shown below the line, and the call may act on them.");
  if (review.kinds.length > 1) notes.push(`The assistant reported this call as ${review.kinds.join(", ")}.`);
  if (lines.length === 0) {
    notes.push(title ? `The assistant sent nothing of what this call does; only its own title: \u201c${lineText(title)}\u201d.` : "The assistant sent nothing of what this call does.");
  }
  const shell = shellNote(review);
  if (shell) notes.push(shell);
  const cdpath = cdpathNote(review);
  if (cdpath) notes.push(cdpath);
  if (review.earlier === "running") notes.push(kEarlierRunningText);
  const running = review.running ?? [];
  if (running.length > 0 || review.runningMore) {
    const one = running.length === 1 && !review.runningMore;
    const named = running.map((call) => `\u201c${lineText(call)}\u201d`);
    if (review.runningMore) named.push(running.length > 0 ? "and more not named here" : "more than can be named here");
    notes.push(
      `${one ? "An earlier action" : "Earlier actions"} may still be running in the background (${named.join(", ")}): ${one ? "it" : "they"} may change files at any time, so nothing is allowed without you for the rest of this conversation, nor in any new one until Ostrel restarts.`,
    );
  }
  let subject: string | null = null;
  if (lines.length > 0) {
    const shown = laidOut(lines.join("\n"));
    subject = shown.text;
    if (shown.counted) notes.push(kCountedNote);
    const count = subject.split("\n").length;
    if (count > kShownSubjectLines) notes.push(`This is ${count} lines long: scroll the box to read all of it.`);
    else if (boxLines(subject) > kShownSubjectLines)
      notes.push(`This is ${Array.from(subject).length} characters long: scroll the box to read all of it.`);
  }
  for (const cut of review.cut ?? [])
    notes.push(
      `${cutWhat(cut)} is ${cut.chars} characters long; only its first ${cut.shown} are shown, up to the \u201c\u2026\u201d${parsed ? ". All of it is in the Details" : ""}.`,
    );
  const changes: string[] = [];
  const diffs = diffsOf(parsed, review.diffs);
  // An edit runs its own strings, whatever diff the call reports: where the
  // two disagree, the edit's change is shown first, and the card says so.
  // The details, where they came whole, hold the call's own input whole.
  const whole = parsed ? [parsed.rawInput] : [];
  const editCut = (review.cut ?? []).some((cut) => cut.path === undefined && kEditMembers.includes(cut.member));
  const uncut = editCut ? [] : review.inputs;
  // Nothing whole to compare the reported diff with.
  if (editCut && !parsed && diffs.length > 0) notes.push(kEditCutNote);
  const seen = new Set<string>();
  const boxes: Diff[] = [];
  for (const edit of [...whole, ...uncut].flatMap(editsOf)) {
    const key = JSON.stringify(edit);
    if (seen.has(key) || diffs.length === 0 || agrees(edit, diffs)) continue;
    seen.add(key);
    const path = editPlaces(edit).join(" and ") || "the file this call edits";
    if (edit.content !== undefined) boxes.push({ path, oldText: "", newText: edit.content });
    boxes.push(...edit.edits.map((one) => ({ path, oldText: one.oldText, newText: one.newText })));
    notes.push(
      `The diff the assistant reported does not match the edit this call makes${placesText(edit)} (${edit.member !== undefined ? `its ${edit.member}` : "its old_string and new_string"}): the edit is shown first, then the reported diff.`,
    );
  }
  // An edit by strings changes the file as it is now: the lines it changes
  // there are drawn first, whatever the reported diff says the file holds.
  const onDisk: { text: string; path: string }[] = [];
  const readingsNoted = new Set<string>();
  const notRead = ": what the edit changes in it as it is now is not shown, and the change shown is the assistant's word.";
  const breaksNoted = new Set<string>();
  for (const entry of review.onDisk ?? []) {
    if (entry.more === true) {
      notes.push("This call edits more files, or a file in more ways, than a card shows as they are now: the rest are shown only as the assistant's diff.");
      continue;
    }
    const named = entry.path === "" ? "its file" : nameText(entry.path);
    if (entry.moveTo !== undefined) {
      notes.push(`This call moves ${named} to ${nameText(entry.moveTo)}: what it writes goes there, over any file of that name.`);
      continue;
    }
    if (entry.unchecked !== undefined) {
      notes.push(`What this call's ${lineText(entry.unchecked)} does to ${named} is not read against the file as it is now: the change shown is the assistant's word.`);
      continue;
    }
    if (entry.deletes === true) {
      notes.push(`This call deletes ${named}: the file is deleted, whatever the assistant's diff shows of it.`);
      continue;
    }
    // The file as one reading of its path finds it, where there are more.
    const how = entry.reading === "name" ? " with \u201c..\u201d taken by name" : entry.reading === "kernel" ? " through its links" : "";
    const whole =
      entry.file !== undefined
        ? `${nameText(entry.file)} (where ${nameText(entry.path)} leads${entry.from !== undefined ? ` from ${nameText(entry.from)}` : how === "" ? " from the working folder" : ""}${how})`
        : nameText(entry.path);
    // A notebook's cell, and the file as a runtime that takes its "\r\n"
    // as plain line breaks reads it.
    const file = `${entry.cell !== undefined ? `the cell ${typeof entry.cell === "string" ? `\u201c${lineText(entry.cell)}\u201d` : `numbered ${entry.cell}`} of ` : ""}${whole}${entry.lineBreaks === "plain" ? " with its \u201c\\r\\n\u201d read as plain line breaks" : ""}`;
    if (entry.lineBreaks === "plain" && !breaksNoted.has(whole)) {
      breaksNoted.add(whole);
      notes.push(`${whole} holds \u201c\\r\\n\u201d line breaks, which some runtimes' edit tools read as plain ones before they match and write the file back so: the edit is shown as it changes the file either way.`);
    }
    if (entry.encoding !== undefined)
      notes.push(`${file} is not UTF-8 text: a runtime that reads it as text may write each of its bytes that are not UTF-8 back as \u201c\ufffd\u201d, on any line, not only those shown.`);
    if (entry.file !== undefined && !readingsNoted.has(entry.path)) {
      readingsNoted.add(entry.path);
      // Only the files in the working folder are read: where it leads
      // elsewhere is in the box above.
      const shown = (review.onDisk ?? []).filter((other) => other.path === entry.path);
      notes.push(
        shown.length > 1
          ? `${nameText(entry.path)} may lead to more than one file: the edit is shown as it changes each in the working folder.`
          : `${nameText(entry.path)} may lead to more than one file: the edit is shown only as it changes ${nameText(entry.file)}, the one in the working folder, and may change another.`,
      );
    }
    if (entry.unread !== undefined) {
      notes.push(
        entry.unread === "long"
          ? `${file} is too long to be read for this card${notRead}`
          : entry.unread === "links"
            ? `${file} has other names elsewhere (hard links), so it is not read for this card${notRead}`
            : `${file} is named as a file that holds secrets, so it is not read for this card${notRead}`,
      );
      continue;
    }
    if (entry.editsTooMany === true) {
      notes.push(`This call's ${(entry.edits ?? 1) > 1 ? `${entry.edits} edits` : "edits"} of ${file} are too many to make for this card${notRead}`);
      continue;
    }
    const list = (entry.edits ?? 1) > 1;
    if (entry.matches === 0)
      notes.push(
        entry.cell !== undefined && entry.oldText === undefined
          ? `There is no such cell as ${file} as it is now: the edit may fail, and the change shown is the assistant's word.`
          : entry.afterLine !== undefined
            ? `${whole} as it is now has no line ${entry.afterLine} for this call to insert after: the insert may fail, and the change shown is the assistant's word.`
            : list
              ? `The text one of this call's ${entry.edits} edits replaces is not in ${file} as the edits before it leave it: the edits may fail.`
              : `The text this edit replaces is not in ${file} as it is now: the edit may fail, and the change shown is the assistant's word.`,
      );
    if (entry.oldText === undefined || entry.newText === undefined) {
      if (entry.linesTooLong === true)
        notes.push(`The lines this edit changes in ${file} as it is now, from line ${entry.line ?? 1}, are too long to show here: the change shown is the assistant's word.`);
      continue;
    }
    const { now, end, side, removed, added, start } = changeParts({ path: entry.path, oldText: entry.oldText, newText: entry.newText });
    // Lines alike but for the last one's line break: that break is the change.
    const lastBreak =
      entry.oldText.endsWith("\n") !== entry.newText.endsWith("\n")
        ? [entry.oldText.endsWith("\n") ? "(the line break at the end of the last line is taken away)" : "(a line break is put at the end of the last line)"]
        : ["(no lines change)"];
    // Lines put in where none are taken away, with the line they go before.
    const before = removed.length === 0 && end > 0 ? side(now.slice(now.length - end, now.length - end + 1), "  ") : [];
    const body = removed.length + added.length === 0 ? lastBreak : [...removed, ...added, ...before];
    const made = list ? `, with its ${entry.edits} edits made in turn` : "";
    const from = removed.length + added.length === 0 ? (entry.line ?? 1) + Math.max(textLines(entry.oldText).length - 1, 0) : (entry.line ?? 1) + start;
    onDisk.push({ text: [`${file} as it is now, from line ${from}${made}`, ...body].join("\n"), path: entry.file ?? entry.path });
    if (entry.writes === true)
      notes.push(`This call writes ${file} whole: the lines it replaces there as it is now are shown, whatever the assistant's diff says it holds.`);
    else if (entry.all === true && entry.matches > 1)
      notes.push(`The edit changes each of the ${entry.matches} places its text is in ${file}: the lines from the first to the last are shown.`);
    else if (entry.repeated === true)
      notes.push(
        list
          ? `The text an edit of this call replaces is in ${file} more than once: where it is first is changed.`
          : `The text this edit replaces is in ${file} ${entry.matches} times as it is now: where it is first is shown.`,
      );
  }
  if (onDisk.length > 0) notes.push("What the edit changes in its file as the file is now is shown first, then the assistant's diff.");
  // A call that writes a whole file (or cell) puts in it every line of what
  // it writes, whatever the assistant says the file held: its diffs are
  // drawn with all their new lines.
  const writesWhole =
    [...whole, ...review.inputs].some((input) => editsOf(input).some((edit) => edit.content !== undefined)) ||
    (review.cut ?? []).some((cut) => cut.path === undefined && (cut.member === "content" || cut.member === "file_text" || cut.member === "new_source"));
  const drawn = [...onDisk, ...[...boxes, ...diffs.map((one) => (writesWhole ? { ...one, whole: true } : one))].map((diff) => ({ text: changeText(diff), path: diff.path }))];
  for (const diff of drawn) {
    const shown = laidOut(diff.text, true);
    changes.push(shown.text);
    if (shown.counted && !notes.includes(kCountedNote)) notes.push(kCountedNote);
    const count = shown.text.split("\n").length;
    if (count > kShownSubjectLines) notes.push(`The change to ${nameText(diff.path)} is shown in ${count} lines: scroll its box to read all of it.`);
    else if (boxLines(shown.text) > kShownSubjectLines)
      notes.push(`The change to ${nameText(diff.path)} is ${Array.from(shown.text).length} characters long: scroll its box to read all of it.`);
  }
  return { heading, subject, description, changes, notes, raw };
}

const kEditCutNote =
  "What this call's edit writes is cut here, so the reported diff may not match it: the change shown may not be the change this call makes.";

// What a note on a cut names: a member of the call, or a text of a diff.
function cutWhat(cut: { member: string; path?: string }): string {
  if (cut.path === undefined) return `The ${lineText(cut.member)} of this call`;
  const text = cut.member === "newText" ? "The new text" : cut.member === "oldText" ? "The replaced text" : `The ${lineText(cut.member)}`;
  return `${text} of the change to ${nameText(cut.path)}`;
}

export function optionLabel(kind: string): string {
  if (kind === "allow_once") return "Allow once";
  if (kind === "allow_always") return "Always allow";
  if (kind === "reject_always") return "Always deny";
  return "Deny";
}

export interface PermissionCardProps {
  request: PermissionRequest;
  disabled?: boolean;
  onAnswer(optionId: string): void;
}

// How long a card takes no press once it is drawn: the pane draws each
// request's card where the last one was, in place of a withdrawn one or
// just after one was answered, and a press that comes as it appears (under
// the owner's pointer, the second click of a double click on Allow) was
// meant for the card the owner read.
export const kNewCardHoldMs = 1000;

// Whether the card's buttons still wait for the owner to see the card: from
// the render that first shows a request, so that no frame offers it to a
// press meant for the one before.
function useHeldWhileNew(requestId: string): boolean {
  const [shown, setShown] = useState({ requestId, held: true });
  if (shown.requestId !== requestId) setShown({ requestId, held: true });
  useEffect(() => {
    if (!shown.held) return;
    const timer = setTimeout(() => setShown((now) => (now.requestId === shown.requestId ? { ...now, held: false } : now)), kNewCardHoldMs);
    return () => clearTimeout(timer);
  }, [shown]);
  return shown.requestId !== requestId || shown.held;
}

export function PermissionCard({ request, disabled, onAnswer }: PermissionCardProps) {
  const view = describePermission(request);
  const held = useHeldWhileNew(request.requestId);
  const remembered = request.options.filter((option) => option.kind.endsWith("_always"));
  return (
    <section className="os-chat-card os-permission-card" aria-label="Approval request">
      <div className="os-card-title">{view.heading}</div>
      {view.subject ? (
        <pre className="os-permission-subject" data-testid="permission-subject">
          {view.subject}
        </pre>
      ) : null}
      {view.changes.map((change, i) => (
        <pre key={i} className="os-permission-subject os-permission-change" data-testid="permission-change">
          {change}
        </pre>
      ))}
      {view.description ? <p className="os-permission-description">{drawnAsItself(view.description)}</p> : null}
      {view.notes.map((note) => (
        <p key={note} className="os-note" role="note" data-testid="permission-note">
          {drawnAsItself(note)}
        </p>
      ))}
      {request.withdrawn ? (
        <p className="os-note" role="note" data-testid="permission-withdrawn">
          {withdrawnText(request.reason)}
        </p>
      ) : null}
      {request.cut ? (
        <p className="os-note" role="note" data-testid="permission-cut">
          {kTooLongToShowText}
        </p>
      ) : null}
      <div className="os-button-row">
        {request.options.map((option) => (
          <Button
            key={option.optionId}
            size="sm"
            variant={option.kind.startsWith("reject") ? "secondary" : "default"}
            title={option.name}
            disabled={disabled || held || request.withdrawn === true}
            onClick={() => onAnswer(option.optionId)}
          >
            {optionLabel(option.kind)}
          </Button>
        ))}
      </div>
      {remembered.map((option) => (
        <div key={option.optionId} className="os-note">{`${optionLabel(option.kind)}: ${drawnAsItself(option.name)}`}</div>
      ))}
      <details>
        <summary>Details</summary>
        <pre className="os-permission-raw">{laidOutDetails(view.raw)}</pre>
      </details>
    </section>
  );
}
