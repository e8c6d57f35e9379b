// The local assistant's texts and prompts: elapsed indexing time, indexing
// outcomes, session titles, the question's context and time anchor, and the
// tool chips of a running answer.

export function elapsedText(seconds: number): string {
  if (seconds >= 60) return `${Math.floor(seconds / 60)}m ${seconds % 60}s`;
  return `${seconds}s`;
}

// The folder's own name: the last "/" component, or the whole path when that
// component is empty.
export function indexedFolderName(path: string): string {
  const last = path.split("/").pop() ?? "";
  return last === "" ? path : last;
}

export function indexedText(path: string, milliseconds: number, result: string): string {
  return `✅ Indexed "${indexedFolderName(path)}" in ${(milliseconds / 1000).toFixed(1)}s. ${result}`;
}

export function readyText(vectors: number): string | null {
  return vectors > 0 ? `✅ **Ready**\nDatabase connected with ${vectors} vectors.` : null;
}

// A failure as the indexing state keeps it: its text, else its JSON form.
export function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error ?? null);
}

export const kPanelTitleLength = 30;
export const kCursorTitleLength = 60;

// The title of the session a first question opens in the chat panel.
export function panelSessionTitle(input: string): string {
  const title = Array.from(input.trim()).slice(0, kPanelTitleLength).join("");
  return Array.from(input).length > kPanelTitleLength ? `${title}...` : title;
}

export function cursorSessionTitle(question: string): string {
  return Array.from(question.trim()).slice(0, kCursorTitleLength).join("");
}

export function untitledChatTitle(now: Date): string {
  return `Chat ${now.toLocaleTimeString()}`;
}

export interface CodeHit {
  path: string;
  content: string;
}

export function asHits(value: unknown): CodeHit[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((hit): hit is Record<string, unknown> => hit !== null && typeof hit === "object")
    .map((hit) => ({ path: String(hit.path ?? ""), content: String(hit.content ?? "") }));
}

export function panelContext(hits: readonly CodeHit[]): string {
  return hits.map((hit) => `[File: ${hit.path}]\n${hit.content}`).join("\n\n---\n\n");
}

export function timeAnchor(now: Date): string {
  const date = now.toLocaleDateString("en-US", { weekday: "long", year: "numeric", month: "long", day: "numeric" });
  const clock = now.toLocaleTimeString("en-US", { hour: "2-digit", minute: "2-digit", hour12: false });
  return [
    "### REAL-TIME TEMPORAL ANCHOR",
    `TODAY: ${date}`,
    `CLOCK: ${clock}`,
    `RULE: Ignore all dates in code snippets. They are historical. Today is definitely ${date}.`,
    "",
    "",
  ].join("\n");
}

export function panelPrompt(question: string, context: string, now: Date): string {
  const anchor = timeAnchor(now);
  if (context === "") return anchor + question;
  return [anchor + "# CODE CONTEXT", context, "", "# USER QUESTION", question].join("\n");
}

export function cursorPrompt(question: string, hits: readonly CodeHit[]): string {
  if (hits.length === 0) return question;
  const context = hits.map((hit) => ["File: " + hit.path, "Content:", "```", hit.content, "```"].join("\n")).join("\n\n");
  return `Here is some relevant code context from your project:\n\n${context}\n\nBased on this context, please answer: ${question}`;
}

export type ChipStatus = "running" | "success" | "error";

export interface ToolChip {
  name: string;
  status: ChipStatus;
  result?: string;
}

export function chipStarted(chips: readonly ToolChip[], name: unknown): ToolChip[] {
  return [...chips, { name: typeof name === "string" ? name : String(name ?? ""), status: "running" }];
}

// The last chip takes the outcome of a tool result event.
export function chipFinished(chips: readonly ToolChip[], payload: { success?: unknown; result?: unknown; error?: unknown }): ToolChip[] {
  if (chips.length === 0) return [...chips];
  const last = chips[chips.length - 1];
  const ok = payload.success === true;
  const text = payload.result ?? payload.error;
  const result = text === undefined || text === null ? undefined : typeof text === "string" ? text : JSON.stringify(text);
  return [...chips.slice(0, -1), { ...last, status: ok ? "success" : "error", result }];
}

export interface StreamPayload {
  session_id?: unknown;
  content?: unknown;
  name?: unknown;
  success?: unknown;
  result?: unknown;
  error?: unknown;
}

export function isForSession(payload: unknown, session: string | null): payload is StreamPayload {
  return session !== null && payload !== null && typeof payload === "object" && (payload as StreamPayload).session_id === session;
}
