// The Quick Ask panel's question as a pure state machine: each step returns
// the next state and the effects (commands, timer) the panel carries out.
// One question runs at a time; turn events that arrive before the main
// window accepted the question are held (at most 40) and replayed in order.
// The main window may answer before `quick_ask_submit`'s own answer (the
// request id) is back: the statuses heard meanwhile are held as well (at most
// 40) and applied in order once the id is known.

import {
  cutChars,
  kMaxEarlyEvents,
  kMaxErrorChars,
  kMaxLabelChars,
  shownAnswer,
  type QuickAskPhase,
  type ShownAnswer,
} from "@/components/quick_ask/quick_ask_rules";

export const QuickAskTexts = {
  rejected: "Ostrel could not take this question right now.",
  notPickedUp: "Ostrel did not pick up your question. Open Ostrel, check you are signed in, and try again.",
  submitFailed: "Ostrel could not receive your question.",
  turnFailed: "Ostrel could not finish this question.",
  ostrelItFailed: "Ostrel it is unavailable.",
} as const;

export interface TurnEvent {
  runId: string;
  phase: string;
  text: string;
}

export interface QuickAskState {
  phase: QuickAskPhase;
  label: string;
  startedAt: number | null;
  answer: ShownAnswer | null;
  error: string;
  permission: boolean;
  // The outstanding `quick_ask_submit` (0 when none); its answer is the request id.
  submitting: number;
  lastSubmit: number;
  requestId: string | null;
  runId: string | null;
  early: TurnEvent[];
  // Statuses heard while `quick_ask_submit` was outstanding.
  earlyStatus: StatusAction[];
}

export type QuickAskEffect =
  | { type: "submit"; text: string; submit: number }
  | { type: "cancel"; requestId: string }
  | { type: "clearQuestion" }
  | { type: "startTimer"; requestId: string }
  | { type: "stopTimer" };

export type StatusAction = { type: "status"; requestId: string; state: string; runId?: string; message?: string };

export type QuickAskAction =
  | { type: "send"; text: string; now: number }
  | { type: "submitted"; submit: number; requestId: string }
  | { type: "submitFailed"; submit: number; message: string }
  | StatusAction
  | { type: "pickUpTimeout"; requestId: string }
  | { type: "turn"; event: TurnEvent }
  | { type: "stop" }
  | { type: "ostrelItFailed"; message: string };

export type Step = [QuickAskState, QuickAskEffect[]];

export const initialQuickAsk: QuickAskState = {
  phase: "idle",
  label: "",
  startedAt: null,
  answer: null,
  error: "",
  permission: false,
  submitting: 0,
  lastSubmit: 0,
  requestId: null,
  runId: null,
  early: [],
  earlyStatus: [],
};

export function isAsking(state: QuickAskState): boolean {
  return state.phase === "sending" || state.phase === "running";
}

// The request ends: nothing outstanding, nothing held.
function ended(state: QuickAskState, patch: Partial<QuickAskState>): QuickAskState {
  return { ...state, submitting: 0, requestId: null, runId: null, early: [], earlyStatus: [], permission: false, label: "", ...patch };
}

function failed(state: QuickAskState, error: string): QuickAskState {
  return ended(state, { phase: "error", error, answer: null });
}

function applyTurn(state: QuickAskState, event: TurnEvent): Step {
  switch (event.phase) {
    case "status":
      return [{ ...state, label: cutChars(event.text, kMaxLabelChars) }, []];
    case "permission":
      return [{ ...state, permission: true }, []];
    case "text":
      return [{ ...state, permission: false }, []];
    case "done":
      return [ended(state, { phase: "done", answer: shownAnswer(event.text), error: "" }), [{ type: "stopTimer" }]];
    case "cancelled":
      return [ended(state, { phase: "idle", answer: null, error: "" }), [{ type: "stopTimer" }]];
    case "error":
    case "storage_error": {
      const text = cutChars(event.text.trim(), kMaxErrorChars);
      return [failed(state, text || QuickAskTexts.turnFailed), [{ type: "stopTimer" }]];
    }
    default:
      return [state, []];
  }
}

export function quickAskStep(state: QuickAskState, action: QuickAskAction): Step {
  switch (action.type) {
    case "send": {
      const text = action.text.trim();
      if (text === "" || isAsking(state)) return [state, []];
      const submit = state.lastSubmit + 1;
      const next: QuickAskState = {
        ...ended(state, {}),
        phase: "sending",
        startedAt: action.now,
        answer: null,
        error: "",
        submitting: submit,
        lastSubmit: submit,
      };
      return [next, [{ type: "submit", text, submit }]];
    }
    case "submitted": {
      // A question stopped before its id came back is cancelled at once.
      if (action.submit !== state.submitting) return [state, [{ type: "cancel", requestId: action.requestId }]];
      let step: Step = [
        { ...state, submitting: 0, requestId: action.requestId, earlyStatus: [] },
        [{ type: "clearQuestion" }, { type: "startTimer", requestId: action.requestId }],
      ];
      for (const status of state.earlyStatus) {
        const [next, effects] = quickAskStep(step[0], status);
        step = [next, [...step[1], ...effects]];
      }
      return step;
    }
    case "submitFailed":
      if (action.submit !== state.submitting) return [state, []];
      return [failed(state, action.message || QuickAskTexts.submitFailed), []];
    case "status": {
      if (state.submitting !== 0 && state.requestId === null) {
        if (state.earlyStatus.length >= kMaxEarlyEvents) return [state, []];
        return [{ ...state, earlyStatus: [...state.earlyStatus, action] }, []];
      }
      if (state.requestId === null || action.requestId !== state.requestId || state.runId !== null) return [state, []];
      if (action.state === "rejected") {
        return [failed(state, action.message?.trim() || QuickAskTexts.rejected), [{ type: "stopTimer" }]];
      }
      if (action.state !== "accepted" || !action.runId) return [state, []];
      let step: Step = [{ ...state, phase: "running", runId: action.runId, early: [] }, [{ type: "stopTimer" }]];
      for (const event of state.early) {
        if (event.runId !== action.runId || step[0].runId !== action.runId) continue;
        const [next, effects] = applyTurn(step[0], event);
        step = [next, [...step[1], ...effects]];
      }
      return step;
    }
    case "pickUpTimeout":
      if (state.requestId !== action.requestId || state.runId !== null) return [state, []];
      return [failed(state, QuickAskTexts.notPickedUp), [{ type: "cancel", requestId: action.requestId }]];
    case "turn": {
      const { event } = action;
      if (state.runId !== null && event.runId === state.runId) return applyTurn(state, event);
      const waiting = state.phase === "sending" && state.runId === null;
      if (waiting && state.early.length < kMaxEarlyEvents) return [{ ...state, early: [...state.early, event] }, []];
      return [state, []];
    }
    case "stop": {
      if (!isAsking(state)) return [state, []];
      const effects: QuickAskEffect[] = [{ type: "stopTimer" }];
      if (state.requestId !== null) effects.push({ type: "cancel", requestId: state.requestId });
      return [ended(state, { phase: "idle", answer: null, error: "" }), effects];
    }
    case "ostrelItFailed":
      return [failed(state, action.message || QuickAskTexts.ostrelItFailed), []];
  }
}

// A turn event payload, or null when it is not one.
export function readTurnEvent(payload: unknown): TurnEvent | null {
  if (!payload || typeof payload !== "object") return null;
  const raw = payload as Record<string, unknown>;
  if (typeof raw.runId !== "string" || typeof raw.phase !== "string") return null;
  return { runId: raw.runId, phase: raw.phase, text: typeof raw.text === "string" ? raw.text : "" };
}

// The request id in the answer of `quick_ask_submit`.
export function readRequestId(answer: unknown): string | null {
  if (typeof answer === "string" && answer !== "") return answer;
  if (answer && typeof answer === "object") {
    const id = (answer as { requestId?: unknown }).requestId;
    if (typeof id === "string" && id !== "") return id;
  }
  return null;
}
