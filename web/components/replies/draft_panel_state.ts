// The reply draft panel's state: the versions of the draft (at most 12), the
// owner's note and rewrite instruction, and one busy text. Writing returns
// its command as data; only the answer to the newest request is applied, and
// Stop makes the running one stale.

export type VersionKind = "saved" | "ai" | "edit";

export interface DraftVersion {
  text: string;
  origin?: unknown;
  label: string;
  kind: VersionKind;
}

export interface PanelState {
  versions: DraftVersion[];
  shown: number;
  note: string;
  instruction: string;
  summary: string;
  summaryEdited: boolean;
  model: string;
  busy: string;
  error: string;
  notice: string;
  writing: number; // the running draft request; 0 when none
  issued: number;
  reviewOpen: boolean;
}

export interface DraftRequest {
  ticket: number;
  command: "draft_reply_suggestion" | "draft_birthday_message";
  args: Record<string, unknown>;
  instruction?: string;
}

export interface DraftAnswer {
  owner?: unknown;
  draft?: unknown;
  origin?: unknown;
  summary?: unknown;
  model?: unknown;
  saved?: unknown;
}

export type PanelEffect = { kind: "repliesChanged" } | { kind: "birthday"; draft: string; summary: string; origin: unknown };

export const kMaxVersions = 12;
export const kMaxNote = 500;
export const kMaxSummary = 280;
export const kMaxDraft = 8_000;
export const kMaxRewrite = 4_000;
export const REFINEMENTS = ["Shorter", "Warmer", "More casual", "More direct", "Add a question"] as const;

export const oneLine = (text: string, limit: number) => text.replace(/[\r\n]+/g, " ").slice(0, limit);

export function initialPanel(first: DraftVersion | null, summary = ""): PanelState {
  return {
    versions: first ? [first] : [],
    shown: 0,
    note: "",
    instruction: "",
    summary,
    summaryEdited: false,
    model: "",
    busy: "",
    error: "",
    notice: "",
    writing: 0,
    issued: 0,
    reviewOpen: false,
  };
}

export function currentText(state: PanelState): string {
  return state.versions[state.shown]?.text ?? "";
}

function addVersion(state: PanelState, version: DraftVersion): PanelState {
  const versions = [...state.versions, version].slice(-kMaxVersions);
  return { ...state, versions, shown: versions.length - 1, reviewOpen: false };
}

export function canRewrite(state: PanelState): boolean {
  const text = currentText(state);
  return text.trim() !== "" && text.length <= kMaxRewrite;
}

// Starts a draft, or a rewrite when `instruction` is given.
export function startDraft(
  state: PanelState,
  input: { owner: string; source: string; peer: string; runtime: Record<string, string>; birthday?: { personId: string; days: number; age?: number }; instruction?: string; busyElsewhere?: boolean },
): [PanelState, DraftRequest | null] {
  if (state.busy || input.busyElsewhere) return [state, null];
  const rewrite = input.instruction !== undefined;
  const instruction = oneLine(input.instruction ?? "", kMaxNote).trim();
  if (rewrite && (!instruction || !canRewrite(state))) return [state, null];
  const note = oneLine(state.note, kMaxNote).trim();
  const ticket = state.issued + 1;
  const args: Record<string, unknown> = { expectedOwner: input.owner, source: input.source, peer: input.peer, ...input.runtime };
  if (input.birthday) Object.assign(args, { personId: input.birthday.personId, days: input.birthday.days, age: input.birthday.age });
  if (note) args.intent = note;
  if (rewrite) Object.assign(args, { currentDraft: currentText(state), instruction });
  return [
    { ...state, busy: rewrite ? "Rewriting…" : "Writing a draft…", error: "", notice: "", writing: ticket, issued: ticket },
    { ticket, command: input.birthday ? "draft_birthday_message" : "draft_reply_suggestion", args, ...(rewrite ? { instruction } : {}) },
  ];
}

export function draftAnswered(state: PanelState, request: DraftRequest, owner: string, answer: DraftAnswer, birthday: boolean): [PanelState, PanelEffect[]] {
  if (request.ticket !== state.writing) return [state, []];
  // An answer for another owner is not this panel's: it is dropped unseen.
  if (answer && answer.owner !== owner) return [{ ...state, busy: "", writing: 0 }, []];
  if (!answer || typeof answer.draft !== "string") {
    return [{ ...state, busy: "", writing: 0, error: "That did not work. Nothing was sent." }, []];
  }
  const label = request.instruction ? `Rewritten · ${request.instruction}` : request.args.intent ? "Written from your note" : "Written";
  let next = addVersion({ ...state, busy: "", writing: 0 }, { text: answer.draft, origin: answer.origin, label, kind: "ai" });
  if (!state.summaryEdited) next.summary = typeof answer.summary === "string" ? oneLine(answer.summary, kMaxSummary) : "";
  if (typeof answer.model === "string") next.model = answer.model;
  if (request.instruction && oneLine(state.instruction, kMaxNote).trim() === request.instruction) next = { ...next, instruction: "" };
  const effects: PanelEffect[] = [];
  if (answer.saved === true) effects.push({ kind: "repliesChanged" });
  if (birthday) effects.push({ kind: "birthday", draft: answer.draft, summary: next.summary, origin: answer.origin });
  return [next, effects];
}

export function draftFailed(state: PanelState, request: DraftRequest, error: string): PanelState {
  if (request.ticket !== state.writing) return state;
  return { ...state, busy: "", writing: 0, error: error.trim() || "That did not work. Nothing was sent." };
}

// Stops the running draft; the caller then asks the back end to cancel it.
export function stopDraft(state: PanelState): PanelState {
  if (!state.writing) return state;
  return { ...state, writing: 0, busy: "", notice: "Stopped. Nothing was saved or sent." };
}

export function editDraft(state: PanelState, text: string): PanelState {
  if (state.writing) return state;
  const clipped = text.slice(0, kMaxDraft);
  const shown = state.versions[state.shown];
  const last = state.shown === state.versions.length - 1;
  if (shown && last && shown.kind === "edit") {
    const versions = state.versions.slice();
    versions[state.shown] = { ...shown, text: clipped };
    return { ...state, versions, reviewOpen: false };
  }
  return addVersion(state, { text: clipped, origin: shown?.origin, label: "Your edit", kind: "edit" });
}

export function moveVersion(state: PanelState, step: -1 | 1): PanelState {
  const shown = state.shown + step;
  if (state.busy || shown < 0 || shown >= state.versions.length) return state;
  return { ...state, shown, reviewOpen: false };
}

// The reply item's saved draft arrived while the panel had no version yet.
export function savedDraftArrived(state: PanelState, draft: string | undefined, origin: unknown): PanelState {
  if (state.versions.length > 0 || !draft) return state;
  return { ...state, versions: [{ text: draft, origin, label: "Saved draft", kind: "saved" }], shown: 0 };
}

export function saveNotice(answer: { queued?: unknown; saved?: unknown } | null): string {
  if (answer?.queued === true) return "Saved. It will appear in Pending Replies on your phone.";
  if (answer?.saved === true) return "Saved on this computer.";
  return "This conversation no longer needs a reply, so the draft was not saved.";
}

export function modelLabel(runtime: string, localModel: string | undefined, model: string): string {
  switch (runtime) {
    case "local":
      return localModel || "your local model";
    case "cursor":
      return model ? `Cursor (${model.replace(/\s*[[(].*?[\])]\s*/g, "").trim()})` : "Cursor";
    case "claude":
      return !model || /haiku/i.test(model) ? "Claude Haiku" : `Claude Code (${model})`;
    default:
      return model ? `Codex (${model})` : "Codex small model";
  }
}
