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
