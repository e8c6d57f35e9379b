// The reviewed send as a state machine: prepare saves a send record for an
// exact text, confirm sends that record once. Each step returns the command
// to run as data; its answer comes back through `settle`, and an answer for
// anything but the running step is dropped. The may-send test is asked at
// prepare and again at confirm, so access turned off in between stops the
// send.

import type { SendReview, SendRules } from "@/components/send/send_rules";
import { isDirectWhatsApp } from "@/components/send/send_rules";

export interface ComposerState {
  review: SendReview | null;
  busy: string;
  error: string;
  ticket: number; // the running step's number; 0 when idle
  issued: number;
}

export type ComposerCommand =
  | { ticket: number; command: "prepare_local_message"; args: Record<string, unknown> }
  | { ticket: number; command: "confirm_local_message"; args: Record<string, unknown> };

export type Settled = { ok: true; value: unknown } | { ok: false; error: string };

export const initialComposer: ComposerState = { review: null, busy: "", error: "", ticket: 0, issued: 0 };

const shortError = (text: string, fallback: string) => (text && text.length < 300 ? text : fallback);

export function composerPrepare(
  state: ComposerState,
  input: { owner: string; source: string; peer: string; text: string; extra?: Record<string, unknown>; maySend: boolean },
): [ComposerState, ComposerCommand | null] {
  if (state.ticket !== 0) return [state, null];
  if (!input.maySend || !input.text.trim()) return [{ ...state, error: "" }, null];
  const ticket = state.issued + 1;
  return [
    { ...state, busy: "Preparing review…", error: "", ticket, issued: ticket },
    {
      ticket,
      command: "prepare_local_message",
      args: { ...input.extra, expectedOwner: input.owner, source: input.source, peer: input.peer, text: input.text },
    },
  ];
}

export function composerConfirm(
  state: ComposerState,
  input: { owner: string; rules: SendRules; maySend: boolean },
): [ComposerState, ComposerCommand | null] {
  if (state.ticket !== 0 || !state.review || state.review.state !== "prepared" || !input.maySend) return [state, null];
  const ticket = state.issued + 1;
  const handOff = input.rules.source === "whatsapp" && !isDirectWhatsApp(state.review);
  return [
    { ...state, busy: handOff ? `Opening ${input.rules.app}…` : "Sending…", error: "", ticket, issued: ticket },
    { ticket, command: "confirm_local_message", args: { expectedOwner: input.owner, id: state.review.draft.id } },
  ];
}

function isReview(value: unknown): value is SendReview {
  if (!value || typeof value !== "object") return false;
  const draft = (value as { draft?: unknown }).draft;
  return (
    typeof (value as { state?: unknown }).state === "string" &&
    !!draft &&
    typeof draft === "object" &&
    typeof (draft as { id?: unknown }).id === "string" &&
    typeof (draft as { text?: unknown }).text === "string"
  );
}

export function composerSettle(state: ComposerState, command: ComposerCommand, result: Settled, rules: SendRules): ComposerState {
  if (command.ticket !== state.ticket) return state;
  const idle = { ...state, busy: "", ticket: 0 };
  if (command.command === "prepare_local_message") {
    if (result.ok && isReview(result.value)) return { ...idle, review: result.value };
    const text = result.ok ? "" : result.error;
    return { ...idle, error: shortError(text, "The review could not be prepared. Nothing was sent.") };
  }
  if (result.ok && isReview(result.value)) return { ...idle, review: result.value };
  // A confirmation whose answer is lost may have sent: never offer it again.
  const text = result.ok ? "" : result.error;
  return {
    ...idle,
    review: state.review ? { ...state.review, state: "unknown" } : null,
    error: shortError(text, `Outcome unknown. Check ${rules.checkIn} before sending again.`),
  };
}

// Closes the review (edit, or write another message after an outcome).
export function composerClose(state: ComposerState): ComposerState {
  return state.ticket !== 0 ? state : { ...state, review: null, error: "" };
}

// Whether "Write another message" clears the editor.
export function clearsEditor(review: SendReview | null): boolean {
  return review?.state === "submitted" || review?.state === "handed_off";
}
