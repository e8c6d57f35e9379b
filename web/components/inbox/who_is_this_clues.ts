// Guessing who an unknown sender is from the recent conversation: name clues
// in the messages, the words to search the contacts for, and the score of a
// contact against the clues. Pure.

import { foldName } from "@/components/records/page_clock";

export interface ThreadMessage {
  sent: boolean; // written by the owner
  text: string;
}

export type ClueKind = "intro" | "signoff" | "addressed";

export interface Clue {
  kind: ClueKind;
  name: string;
  quote: string;
  han: boolean;
}

const STOP_WORDS = new Set(
  (
    "a about actually ago all almost alone also always an and another any around at available away awake back bad be been best better bit bored both bro brb bud busy but by can coming completely cool could crazy currently dad dear definitely did do doing done down dude early everyone everybody excited exhausted fine finally for free friend from fun funny getting glad going gonna good got great guys happy has have he heading her here hey hi him his home honestly how hungry i if in interested it its just kinda kind late leaving like literally looking lol lot love mad man mate maybe me mine mom more morning mum my nearly new nice no not nothing now of off ok okay on one only open or other our out outside over pretty probably ready really right running sad same see she sick so some sorry sounds still stuck super sure that the their them then there they thinking this those tired to today tomorrow tonight too totally trying two um up us very waiting want was we well were what when where which who why will with working worried yeah yep yes yet you your yours again babe sis team " +
    "el la los las un una de en muy bien aquí aqui allí que si sí ya mi tu su por para con casa todo nada amigo amiga mañana hoy tarde " +
    "le les une des pas là ici chez moi toi ton ta mon ma très tres encore déjà deja aussi juste " +
    "der die das ein eine einer nicht da hier sehr auch noch schon gut mal jetzt zu zuhause gleich " +
    "uma o os as eu você voce muito bem lá já ja também tambem em " +
    "mau sudah udah lagi di yang ada tidak nggak gak ga bisa sedang tadi sini sana mana oke sih dong kok aja juga baru belum masih " +
    "sono ti ci qui lì li bene molto anche già gia"
  )
    .split(/\s+/)
    .map((word) => foldName(word)),
);

export function isStopWord(word: string): boolean {
  return STOP_WORDS.has(foldName(word));
}

const WORD = String.raw`[\p{L}][\p{L}\p{M}'’-]*`;
const NAME = String.raw`(${WORD}(?:[ \t]+${WORD})?)`;
const HAN = String.raw`(\p{Script=Han}{1,3})`;
const NOT_AFTER_LETTER = String.raw`(?<![\p{L}\p{M}'’])`;

const INTRO_WORDS = [
  "it's", "its", "it’s", "it is", "this is", "i'm", "im", "i’m", "i am", "my name is", "name's", "names", "soy", "me llamo",
  "mi nombre es", "habla", "c'est", "cest", "c’est", "je suis", "je m'appelle", "je mappelle", "je m’appelle", "ici", "hier ist",
  "ich bin", "ich heiße", "ich heisse", "sou", "aqui é", "me chamo", "meu nome é", "sono", "mi chiamo", "ini", "saya", "aku",
];
const SIGNOFF_WORDS = [
  "cheers", "thanks", "thank you", "thx", "gracias", "merci", "danke", "love", "best", "best wishes", "regards", "kind regards",
  "xoxo", "xo", "xx", "saludos", "besos", "abrazos", "un abrazo", "bisous", "cordialement", "grüße", "liebe grüße", "gruß", "lg",
  "salam", "terima kasih", "obrigado", "obrigada", "beijos", "baci",
];
const GREETINGS = [
  "hi", "hey", "heya", "hiya", "hello", "yo", "thanks", "thank you", "thx", "morning", "good morning", "hola", "gracias", "salut",
  "merci", "bonjour", "hallo", "danke", "oi", "olá", "ola", "obrigado", "obrigada", "ciao", "grazie", "halo", "hai", "makasih",
];

const alternation = (words: readonly string[]) =>
  [...words].sort((a, b) => b.length - a.length).map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/ /g, "\\s+")).join("|");

interface Pattern {
  kind: ClueKind;
  fromSender: boolean;
  regex: RegExp;
  ignoreCase: boolean;
  han?: boolean;
}

const PATTERNS: Pattern[] = [
  { kind: "intro", fromSender: true, ignoreCase: true, regex: new RegExp(`${NOT_AFTER_LETTER}(?:${alternation(INTRO_WORDS)})\\s+${NAME}`, "giu") },
  { kind: "intro", fromSender: true, ignoreCase: false, regex: new RegExp(String.raw`^(?:(?:[Hh]i|[Hh]ey|[Hh]ello|[Yy]o)[,!]?\s+)?(\p{Lu}[\p{L}\p{M}'’-]*)\s+here\b`, "gu") },
  { kind: "intro", fromSender: true, ignoreCase: true, han: true, regex: new RegExp(`(?:我是|我叫|我係|是我)${HAN}`, "gu") },
  { kind: "signoff", fromSender: true, ignoreCase: true, regex: new RegExp(String.raw`(?:^|\s)[-–—~]\s*${NAME}[.!x]*\s*$`, "giu") },
  {
    kind: "signoff",
    fromSender: true,
    ignoreCase: true,
    regex: new RegExp(String.raw`${NOT_AFTER_LETTER}(?:${alternation(SIGNOFF_WORDS)})(?:[,!.]\s*|\s*\r?\n\s*)${NAME}\s*$`, "giu"),
  },
  { kind: "addressed", fromSender: false, ignoreCase: true, regex: new RegExp(`^(?:${alternation(GREETINGS)})[,!]?\\s+${NAME}`, "giu") },
];

const CONTRACTION = /['’](s|m|re|ll|ve|d|t)$/iu;
const capitalised = (word: string) => /^\p{Lu}/u.test(word);
const capitalise = (word: string) => word.charAt(0).toLocaleUpperCase() + word.slice(1);

// The name a capture gives, or null when it cannot be a name.
function usableName(captured: string, ignoreCase: boolean): string | null {
  const words = captured.trim().split(/\s+/u);
  const first = words[0].replace(/['’-]+$/u, "");
  if (Array.from(first).length < 2 || isStopWord(first) || CONTRACTION.test(words[0])) return null;
  if (!ignoreCase && !capitalised(first)) return null;
  const parts = [capitalise(first)];
  const second = words[1]?.replace(/['’-]+$/u, "");
  if (second && capitalised(first) && capitalised(second) && Array.from(second).length >= 2 && !isStopWord(second)) parts.push(second);
  return parts.join(" ");
}

function quoteOf(text: string): string {
  let quote = text.replace(/\s+/gu, " ").trim();
  if (/^[-~—–]/u.test(quote)) quote = `– ${quote.replace(/^[-~—–]\s*/u, "")}`;
  return quote.length > 40 ? `${quote.slice(0, 39)}…` : quote;
}

// Name clues, scanning the last 40 messages with text newest first.
export function findClues(messages: readonly ThreadMessage[]): Clue[] {
  const recent = messages.filter((m) => typeof m.text === "string" && m.text.trim()).slice(-40).map((m) => ({ sent: m.sent, text: m.text.slice(0, 2000) }));
  const clues: Clue[] = [];
  const seen = new Set<string>();
  for (let i = recent.length - 1; i >= 0; i--) {
    const message = recent[i];
    for (const pattern of PATTERNS) {
      if (pattern.fromSender === message.sent) continue;
      pattern.regex.lastIndex = 0;
      for (const match of message.text.matchAll(pattern.regex)) {
        const captured = match[1];
        const name = pattern.han ? captured : usableName(captured, pattern.ignoreCase);
        if (!name) continue;
        const key = `${pattern.kind}:${foldName(name)}`;
        if (seen.has(key)) continue;
        seen.add(key);
        // The quote runs from the match's start to the end of the name used.
        const start = match.index ?? 0;
        const nameAt = message.text.indexOf(captured, start);
        const usedLength = pattern.han ? captured.length : nameEndIn(captured, name);
        clues.push({ kind: pattern.kind, name, quote: quoteOf(message.text.slice(start, nameAt + usedLength)), han: Boolean(pattern.han) });
      }
    }
  }
  return clues;
}

function nameEndIn(captured: string, name: string): number {
  const words = name.split(" ").length;
  const parts = captured.match(/\S+/gu) ?? [];
  let end = 0;
  let used = 0;
  for (const part of parts) {
    const at = captured.indexOf(part, end);
    end = at + part.length;
    used += 1;
    if (used === words) break;
  }
  return end;
}

// Up to 8 words to search the contacts for.
export function searchWords(clues: readonly Clue[], messages: readonly ThreadMessage[]): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const add = (word: string) => {
    const folded = foldName(word);
    if (out.length >= 8 || Array.from(word).length < 2 || isStopWord(word) || seen.has(folded)) return;
    seen.add(folded);
    out.push(word);
  };
  for (const clue of clues) add(clue.han ? clue.name : clue.name.split(" ")[0]);
  const recent = messages.filter((m) => typeof m.text === "string" && m.text.trim()).slice(-40);
  for (let i = recent.length - 1; i >= 0; i--) {
    for (const match of recent[i].text.matchAll(/[\p{L}\p{N},;:)] (\p{Lu}\p{L}{2,})/gu)) add(match[1]);
  }
  return out;
}

export interface Candidate {
  id: string;
  name: string;
  relationship?: string;
  aliases?: string[];
}

export interface ScoredCandidate extends Candidate {
  score: number;
  reason: string;
}

const WEIGHTS: Record<ClueKind, number> = { intro: 1, addressed: 0.9, signoff: 0.8 };
const splitWords = (text: string) => text.split(/[\s.,'’()\-–—/]+/u).filter(Boolean);

function nameScore(clue: Clue, name: string): number {
  const c = foldName(clue.name);
  const n = foldName(name);
  if (!c || !n) return 0;
  if (c === n) return 100;
  if (clue.han) {
    const chars = Array.from(c);
    for (let k = chars.length; k >= 2; k--) {
      const prefix = chars.slice(0, k).join("");
      if (prefix === n) return 100;
    }
    for (let k = chars.length; k >= 2; k--) if (n.includes(chars.slice(0, k).join(""))) return 60;
    if (chars.length === 1 && Array.from(n).length >= 2 && n.endsWith(c)) return 25;
    return 0;
  }
  const cw = splitWords(c);
  const nw = splitWords(n);
  if (cw.length === 0 || nw.length === 0) return 0;
  if (cw.length > 1 && cw.every((w) => nw.includes(w))) return 90;
  if (cw[0] === nw[0]) return 60;
  if (nw.includes(cw[0])) return 35;
  if (cw[0].length >= 3 && nw[0].length >= 3 && (cw[0].startsWith(nw[0]) || nw[0].startsWith(cw[0]))) return 25;
  return 0;
}

function reasonOf(clue: Clue): string {
  if (clue.kind === "intro") return `said “${clue.quote}”`;
  if (clue.kind === "signoff") return `signed off “${clue.quote}”`;
  return `you called them “${clue.name}”`;
}

// Candidates scored against the clues; the best three first.
export function scoreCandidates(candidates: readonly Candidate[], clues: readonly Clue[], limit = 3): ScoredCandidate[] {
  const out: ScoredCandidate[] = [];
  for (const candidate of candidates) {
    const names = [candidate.name, ...(candidate.aliases ?? [])].filter((n) => typeof n === "string" && n.trim());
    const scored: Array<{ score: number; clue: Clue }> = [];
    for (const clue of clues) {
      const best = Math.max(0, ...names.map((name) => nameScore(clue, name))) * WEIGHTS[clue.kind];
      if (best >= 20) scored.push({ score: best, clue });
    }
    if (scored.length === 0) continue;
    scored.sort((a, b) => b.score - a.score);
    out.push({ ...candidate, score: scored[0].score + 5 * (scored.length - 1), reason: reasonOf(scored[0].clue) });
  }
  return out.sort((a, b) => b.score - a.score || a.name.localeCompare(b.name)).slice(0, limit);
}
