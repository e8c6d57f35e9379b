// Small texts of the Instagram view: linked mentions in captions, follower
// counts, the error wording outside developer mode and the find field.

export interface TextPiece {
  text: string;
  // The user name a mention opens; absent for plain text.
  mention?: string;
}

const kMentionStart = /[A-Za-z0-9_]/;
const kMentionBody = /[A-Za-z0-9_.]/;
const kWordBefore = /[A-Za-z0-9_@/.]/;
const kMaxName = 30;

// Splits a caption into plain text and "@name" mentions. A mention is not
// preceded by a word character, "@", "/" or "." (so e-mail addresses and
// paths link nothing), runs 1 to 30 name characters and is not followed by a
// further letter, digit or "_"; trailing dots belong to the sentence.
export function splitMentions(caption: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let plain = "";
  let i = 0;
  while (i < caption.length) {
    const at = caption[i];
    const before = i > 0 ? caption[i - 1] : "";
    if (at === "@" && !kWordBefore.test(before) && kMentionStart.test(caption[i + 1] ?? "")) {
      let end = i + 1;
      while (end < caption.length && kMentionBody.test(caption[end]) && end - i - 1 < kMaxName) end += 1;
      const next = caption[end] ?? "";
      let name = caption.slice(i + 1, end);
      if (!/[A-Za-z0-9_]/.test(next)) {
        name = name.replace(/\.+$/, "");
        if (name.length > 0) {
          if (plain) pieces.push({ text: plain });
          plain = "";
          pieces.push({ text: `@${name}`, mention: name });
          i += 1 + name.length;
          continue;
        }
      }
    }
    plain += at;
    i += 1;
  }
  if (plain) pieces.push({ text: plain });
  return pieces;
}

function trimmedDecimal(value: number): string {
  return value.toFixed(1).replace(/\.0$/, "");
}

// Follower and following counts: in full below 10,000, thousands below a
// million (one decimal below 100,000), else millions with one decimal.
export function compactCount(count: number): string {
  if (count < 10_000) return count.toLocaleString("en-US");
  if (count < 1_000_000) {
    const thousands = count / 1_000;
    if (count < 100_000) {
      const shown = Math.round(thousands * 10) / 10;
      if (shown < 100) return `${trimmedDecimal(shown)}K`;
    }
    const whole = Math.round(thousands);
    return whole >= 1_000 ? "1M" : `${whole}K`;
  }
  return `${trimmedDecimal(Math.round(count / 100_000) / 10)}M`;
}

// Outside developer mode the word "cache" means nothing to the owner.
export function shownErrorText(text: string, developer: boolean): string {
  if (developer) return text;
  return text.replace(/\bcached\b/gi, "saved").replace(/\bcache\b/gi, "saved data");
}

// The find field's person: trimmed, without a leading "@"; null when blank.
export function findHandle(text: string): string | null {
  const name = text.trim().replace(/^@/, "").trim();
  return name.length > 0 ? name : null;
}

// "1 like" / "3 likes".
export function plural(n: number, one: string, many: string): string {
  return `${n.toLocaleString("en-US")} ${n === 1 ? one : many}`;
}
