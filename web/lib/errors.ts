// Turning failures into the texts the owner sees. A command's own failure text
// is shown when it is a non-empty text; otherwise the view's fixed sentence.

export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "";
}

export function shownFailure(error: unknown, fallback: string): string {
  const text = failureText(error).trim();
  return text.length > 0 ? text : fallback;
}

// A back-end failure as the reason clause of a view's own sentence
// ("Events could not sync: <reason>. Your saved list is preserved."). The
// view says itself what is kept, so the back end's reassuring sentences are
// dropped, and an HTTP status becomes words; "" when no reason is known.
const kReassurance = /\b(preserved|still available|remains? available)\b/i;
const kStatusWords: ReadonlyArray<readonly [RegExp, string]> = [
  [/^Ostrel read failed \(HTTP \d{3}\)$/i, "Ostrel could not read your data"],
  [/^Ostrel access needs reconnecting \(HTTP \d{3}\)$/i, "Ostrel access needs reconnecting"],
  [/^HTTP 5\d\d$/i, "the Ostrel service is temporarily unavailable"],
  [/^HTTP \d{3}$/i, "the Ostrel service refused the request"],
];

export function failureReason(error: unknown): string {
  const kept = failureText(error)
    .trim()
    .split(/(?<=[.!?])\s+/)
    .filter((sentence) => !kReassurance.test(sentence))
    .map((sentence) => sentence.replace(/[\s.]+$/, ""))
    .filter((sentence) => sentence.length > 0);
  let reason = kept.join(". ");
  for (const [pattern, words] of kStatusWords) {
    if (pattern.test(reason)) return words;
  }
  reason = reason.replace(/\s*\(HTTP \d{3}\)/g, "");
  return reason;
}

// A text the owner sees as a sentence: capitalised, ending with exactly one
// full stop (or its own ! or ?).
export function asSentence(text: string): string {
  const trimmed = text.trim().replace(/\.+$/, "");
  if (!trimmed) return "";
  const capital = trimmed[0].toUpperCase() + trimmed.slice(1);
  return /[!?]$/.test(capital) ? capital : `${capital}.`;
}
