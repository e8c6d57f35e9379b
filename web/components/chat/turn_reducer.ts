// The chat pane's turn logic as a pure reducer: every action yields the next
// state and the effects (back-end calls, composer and storage work) the pane
// carries out, as data. One turn runs at a time; events that arrive before
// the start command answers are buffered and replayed in order; messages
// added during a turn are steered in or, when refused, queued.

import type { RuntimeId } from "@/lib/runtime_choice";
import { kMaxBufferedRunEvents } from "@/lib/events";
import { isTurnMode, type TurnMode } from "@/components/chat/chat_modes";
import { utf8Length } from "@/components/chat/file_blocks";
import { kMessageLimitBytes, MessageTexts, turnHistory, type HistoryItem, type ImageAttachment, type TurnRequest } from "@/components/chat/turn_request";

export interface Steer {
  id: string;
  text: string;
  offset: number;
  state: "sending" | "steered";
}

export interface ChatEntry {
  key: number;
  role: "user" | "assistant";
  text: string;
  images?: ImageAttachment[];
  state?: string;
  runId?: string;
  mode?: TurnMode;
  auto?: boolean;
  note?: string;
  createdAt?: string;
  steers?: Steer[];
}

export interface PermissionRequest {
  requestId: string;
  [field: string]: unknown;
}

export interface TurnEventPayload {
  runId?: string;
  owner?: string;
  phase?: string;
  text?: string;
  permission?: PermissionRequest;
  steer?: { steerId?: string; outcome?: string; offset?: number };
  retry?: string;
}

export interface SavedTurn {
  runId?: string;
  question?: string;
  images?: ImageAttachment[];
  state?: string;
  mode?: string;
  auto?: boolean;
  answer?: string;
  createdAt?: string;
  steers?: { id?: string; text?: string; offset?: number }[];
}

export interface SavedHistory {
  turns?: SavedTurn[];
  activeRun?: string | null;
  agentStopped?: boolean;
  hasMore?: boolean;
}

export type ControlAction = "stop" | "start" | "restart";

export interface FailoverPlan {
  action?: string;
  from?: string;
  to?: string;
  reason?: string;
  until?: string;
}

export interface PaneState {
  owner: string;
  generation: number;
  nextKey: number;
  entries: ChatEntry[];
  queue: TurnRequest[];
  currentRun: string | null;
  currentRequest: TurnRequest | null;
  lastRun: string | null;
  pendingSteers: Record<string, { runId: string; request: TurnRequest }>;
  refusedSteers: Record<string, string>;
  listening: boolean;
  historyLoaded: boolean;
  starting: boolean;
  checking: boolean;
  cancelled: boolean;
  busy: boolean;
  stopped: boolean;
  control: ControlAction | null;
  paused: boolean;
  buffer: TurnEventPayload[];
  liveLabel: string;
  phase: string;
  startedAt: number | null;
  activity: string[];
  error: string;
  // The error a turn on `runtime` ended with, while it is the one shown:
  // choosing another runtime takes it away.
  runtimeError: { runtime: RuntimeId; text: string } | null;
  controlNote: string;
  queueNote: string;
  statusLine: string;
  permission: PermissionRequest | null;
  // Said where the card stood when an answer came after its request ended.
  permissionNote: string;
  linearCard: TurnRequest | null;
  gmailCard: TurnRequest | null;
  failoverCard: { request: TurnRequest; plan: FailoverPlan; afterError: boolean } | null;
  acceptedFailovers: string[];
  // Runtimes that could take over a turn; `local` only with a server ready.
  runnable: RuntimeId[];
  quickAsk: { requestId: string; runId: string | null } | null;
}

export type Effect =
  | { type: "loadHistory"; generation: number }
  | { type: "start"; request: TurnRequest; history: HistoryItem[]; generation: number }
  | { type: "cancel"; runId: string }
  | { type: "steer"; runId: string; steerId: string; text: string }
  | { type: "answerPermission"; runId: string; permission: PermissionRequest; optionId: string }
  | { type: "control"; action: ControlAction; generation: number }
  | { type: "checkGmail"; request: TurnRequest; generation: number }
  | { type: "planFailover"; request: TurnRequest; errorText: string; phase: "pre" | "mid"; generation: number }
  | { type: "recordFailover"; from: string; to: string; reason: string }
  | { type: "failoverSucceeded"; runtime: RuntimeId }
  | { type: "quickAskReport"; requestId: string; state: "accepted" | "rejected" | "finished"; runId?: string; message?: string }
  | { type: "restoreComposer"; request: TurnRequest }
  | { type: "writeChatStart"; runId: string }
  | { type: "discoverRuntimes" }
  | { type: "answerFinished"; text: string }
  | { type: "showPane"; focus: boolean }
  | { type: "linearOn" }
  | { type: "trustedEditsOff" }
  | { type: "scrollToLatest" };

export type PaneAction =
  | { type: "listening" }
  | { type: "listenFailed" }
  | { type: "historyLoaded"; history: SavedHistory; chatStart: string | null }
  | { type: "historyFailed"; text: string }
  | { type: "send"; request: TurnRequest; queueNote?: string }
  | { type: "dequeue"; now: number }
  | { type: "gmailChecked"; request: TurnRequest; allowed: boolean; generation: number; now: number }
  | { type: "startResolved"; runId: string; generation: number }
  | { type: "startFailed"; text: string; generation: number }
  | { type: "turnEvent"; payload: TurnEventPayload }
  | { type: "steer"; steerId: string; request: TurnRequest; queueNote?: string }
  | { type: "steerAnswered"; steerId: string; answer: unknown }
  | { type: "cancel" }
  | { type: "answerPermission"; requestId: string; optionId: string }
  | { type: "permissionFailed"; permission: PermissionRequest; text: string }
  | { type: "control"; action: ControlAction }
  | { type: "controlDone"; action: ControlAction; generation: number }
  | { type: "controlFailed"; generation: number }
  | { type: "newChat" }
  | { type: "resume" }
  | { type: "removeQueued"; index: number }
  | { type: "linearCard"; decision: "continue" | "dismiss" }
  | { type: "gmailCard"; decision: "allowed" | "without" | "dismiss" }
  | { type: "failoverPlanned"; request: TurnRequest; plan: FailoverPlan | null; afterError: boolean; generation: number }
  | { type: "failoverCard"; decision: "accept" | "decline" }
  | { type: "runnable"; runtimes: RuntimeId[] }
  | { type: "runtimeChosen"; runtime: RuntimeId }
  | { type: "quickAsk"; requestId: string; request: TurnRequest; ready: boolean }
  | { type: "quickAskCancel"; requestId: string }
  | { type: "setError"; text: string };

export const PaneTexts = {
  tenWaiting: "Ten follow-ups are waiting. Send another after one finishes.",
  preparing: "Preparing your turn…",
  startFailedStep: "Failed while preparing your turn",
  writing: "Writing a reply…",
  cancelling: "Cancelling…",
  savedRunning: "Your saved turn is still running…",
  stopUnconfirmed: "Agent stop is not confirmed. Sending remains paused. Try Stop again.",
  newChat: "New chat. Earlier messages stay saved privately on this computer.",
  hasMore: "Showing recent saved messages. Older history is preserved on this computer.",
  saved: "Conversation saved privately on this computer.",
  otherCopy:
    "Another running copy of Ostrel is using your saved chat. Quit the other copy, then choose Reload saved chat. Existing history is preserved.",
  noUnlock:
    "Saved chat could not unlock. Reopen the packaged app and check the keyring before sending. Existing history is preserved.",
  noEvents: "Agent events are unavailable. Reopen this screen before sending.",
  unconfirmed: "This turn could not be confirmed. Reload saved chat before retrying so an existing turn is not repeated.",
  steerRefused: "Couldn’t add your message to this turn, so it’s queued.",
  steerUnsupported: "This runtime can’t steer, so your message is queued.",
  attachmentsQueued: "Attachments can’t be added to a running turn, so your message is queued.",
  permissionFailed: "Permission response could not be sent. Retry or stop the turn.",
  permissionGone: "This request is no longer waiting for your answer, so nothing was allowed.",
  controlFailed: "Agent control could not be confirmed. Sending stays paused. Try Stop again, then Start agent.",
  stoppedNote: "Agent stopped. Waiting follow-ups were removed; saved chat is preserved.",
  restartedNote: "Connection reset. Your next message starts a fresh agent session; saved chat is preserved.",
  startedNote: "Agent enabled. Send a message when you’re ready.",
  paused: "Follow-ups paused after a rate limit. Wait before resuming.",
  stoppedBeforeStart: "The question was stopped before it started.",
  couldNotStart: "Ostrel could not start this question.",
  installFirst: "Install the connection for your selected assistant first",
  storageInUse: "Local storage is in use by another Ostrel process",
  qaSignIn: "Sign in to Ostrel first.",
  qaStopped: "Ostrel Agent is stopped. Start it in Ostrel first.",
  qaBusy: "Ostrel is busy with another turn. Try again when it finishes.",
  qaNotReady: "Ostrel Agent is not ready yet. Open Ostrel to finish setup.",
  qaTooLong: "Shorten your question (4 KB limit).",
} as const;

export const kQueueLimit = 10;
export const kBufferLimit = kMaxBufferedRunEvents;
export const kActivityLines = 40;
const kFailedReasonChars = 200;
export const kLiveLabelChars = 80;
export const kQuickAskBytes = 4_000;

const kUsageLimit =
  /usage[ _]limit|rate[ _]limit|hit your (?:weekly |session |daily |monthly )?limit|limit reached|quota|too many requests|\b429\b|out of (?:credits|usage)|insufficient_quota|usage_limit_exceeded/;
const kContextLimit = /context (?:length|window)|maximum context/;
const kRateLimited = /HTTP\s*429|429\s+Too Many Requests/i;
const kRuntimeNames: Record<string, string> = { codex: "Codex", claude: "Claude", cursor: "Cursor", local: "your local model" };

export function isUsageLimitText(text: string): boolean {
  const lower = text.toLowerCase();
  return kUsageLimit.test(lower) && !kContextLimit.test(lower);
}

export function initialPaneState(owner: string): PaneState {
  return {
    owner,
    generation: 0,
    nextKey: 1,
    entries: [],
    queue: [],
    currentRun: null,
    currentRequest: null,
    lastRun: null,
    pendingSteers: {},
    refusedSteers: {},
    listening: false,
    historyLoaded: false,
    starting: false,
    checking: false,
    cancelled: false,
    busy: false,
    stopped: false,
    control: null,
    paused: false,
    buffer: [],
    liveLabel: "",
    phase: "",
    startedAt: null,
    activity: [],
    error: "",
    runtimeError: null,
    controlNote: "",
    queueNote: "",
    statusLine: "",
    permission: null,
    permissionNote: "",
    linearCard: null,
    gmailCard: null,
    failoverCard: null,
    acceptedFailovers: [],
    runnable: [],
    quickAsk: null,
  };
}

export type Step = [PaneState, Effect[]];

// Idle: the next queued request may start.
export function isIdle(state: PaneState): boolean {
  return (
    !state.busy &&
    !state.starting &&
    !state.checking &&
    state.currentRun === null &&
    !state.stopped &&
    state.control === null &&
    state.historyLoaded &&
    state.listening &&
    !state.linearCard &&
    !state.gmailCard &&
    !state.failoverCard &&
    !state.paused
  );
}

export function paneActivity(state: PaneState): "idle" | "working" | "approval" {
  if ((state.permission && state.permission.withdrawn !== true) || state.linearCard || state.gmailCard || state.failoverCard) return "approval";
  if (state.busy || (state.queue.length > 0 && !state.paused)) return "working";
  return "idle";
}

// "Failed while <step>: <reason>", the reason cut to one short line.
function failedLine(step: string, reason: string): string {
  const line = reason.replace(/\s+/g, " ").trim();
  const cut = line.length > kFailedReasonChars ? `${line.slice(0, kFailedReasonChars - 1)}…` : line;
  return cut ? `${step}: ${cut}` : step;
}

// The step a turn was on when it failed, from the phase it last reported.
function failedStep(phase: string): string {
  const step = phase.replace(/…$/, "").trim();
  if (!step || step === PaneTexts.preparing.replace(/…$/, "")) return PaneTexts.startFailedStep;
  return `Failed while ${step.charAt(0).toLowerCase()}${step.slice(1)}`;
}

function withActivity(state: PaneState, line: string): PaneState {
  return { ...state, activity: [...state.activity, line].slice(-kActivityLines) };
}

function addEntry(state: PaneState, entry: Omit<ChatEntry, "key">): PaneState {
  return { ...state, nextKey: state.nextKey + 1, entries: [...state.entries, { ...entry, key: state.nextKey }] };
}

function assistantIndex(state: PaneState, runId: string): number {
  for (let i = state.entries.length - 1; i >= 0; i--) {
    const entry = state.entries[i];
    if (entry.role === "assistant" && entry.runId === runId) return i;
  }
  return -1;
}

// The run's assistant entry, made (streaming, empty) when missing.
function ensureAssistant(state: PaneState, runId: string): [PaneState, number] {
  const index = assistantIndex(state, runId);
  if (index >= 0) return [state, index];
  const next = addEntry(state, { role: "assistant", text: "", state: "streaming", runId, steers: [] });
  return [next, next.entries.length - 1];
}

function replaceEntry(state: PaneState, index: number, entry: ChatEntry): PaneState {
  const entries = state.entries.slice();
  entries[index] = entry;
  return { ...state, entries };
}

function hasSteered(entry: ChatEntry): boolean {
  return (entry.steers ?? []).some((steer) => steer.state === "steered");
}

export function paneReducer(state: PaneState, action: PaneAction): Step {
  switch (action.type) {
    case "listening":
      return [
        { ...state, listening: true, historyLoaded: false, error: "", starting: true, buffer: [] },
        [{ type: "loadHistory", generation: state.generation }],
      ];
    case "listenFailed":
      return [{ ...state, listening: false, error: PaneTexts.noEvents }, []];
    case "historyLoaded":
      return historyLoaded(state, action.history, action.chatStart);
    case "historyFailed":
      return [
        {
          ...state,
          buffer: [],
          starting: false,
          error: action.text === PaneTexts.storageInUse ? PaneTexts.otherCopy : PaneTexts.noUnlock,
        },
        [],
      ];
    case "send": {
      if (state.queue.length >= kQueueLimit) return [{ ...state, error: PaneTexts.tenWaiting }, []];
      const paused = state.paused && state.queue.length > 0;
      return [
        { ...state, paused, queue: [...state.queue, action.request], queueNote: action.queueNote ?? "" },
        [{ type: "scrollToLatest" }],
      ];
    }
    case "dequeue":
      return dequeue(state, action.now);
    case "gmailChecked": {
      if (action.generation !== state.generation) return [{ ...state, checking: false }, []];
      const checked = { ...state, checking: false };
      if (action.allowed) return beginTurn(checked, { ...action.request, gmailDecided: true }, action.now);
      return [{ ...checked, gmailCard: action.request }, []];
    }
    case "startResolved":
      return startResolved(state, action.runId, action.generation);
    case "startFailed":
      return startFailed(state, action.text, action.generation);
    case "turnEvent":
      return turnEvent(state, action.payload);
    case "steer":
      return steer(state, action.steerId, action.request, action.queueNote);
    case "steerAnswered": {
      if (action.answer === "sent") return [state, []];
      const note = action.answer === "unsupported" ? PaneTexts.steerUnsupported : PaneTexts.steerRefused;
      return [refuseSteer(state, action.steerId, note), []];
    }
    case "cancel": {
      const next = { ...state, cancelled: true, phase: PaneTexts.cancelling, permission: null };
      return [next, state.currentRun ? [{ type: "cancel", runId: state.currentRun }] : []];
    }
    case "answerPermission": {
      // The answer is for the card the owner clicked: one that has gone,
      // withdrawn and followed by another, takes none.
      if (!state.permission || !state.currentRun || state.permission.withdrawn === true) return [state, []];
      if (state.permission.requestId !== action.requestId) return [state, []];
      return [
        { ...state, permission: null, permissionNote: "" },
        [{ type: "answerPermission", runId: state.currentRun, permission: state.permission, optionId: action.optionId }],
      ];
    }
    case "permissionFailed":
      // A request that ended (a browser review past its time limit, a turn
      // that stopped) takes no answer however often it is sent: its card is
      // not offered again.
      if (kPermissionGone.test(action.text)) return [{ ...state, permissionNote: PaneTexts.permissionGone }, []];
      return [{ ...state, permission: action.permission, error: PaneTexts.permissionFailed }, []];
    case "control":
      return control(state, action.action);
    case "controlDone": {
      if (action.generation !== state.generation) return [state, []];
      const note =
        action.action === "stop" ? PaneTexts.stoppedNote : action.action === "restart" ? PaneTexts.restartedNote : PaneTexts.startedNote;
      return [
        {
          ...state,
          currentRun: null,
          currentRequest: null,
          buffer: [],
          busy: false,
          phase: "",
          stopped: action.action === "stop",
          control: null,
          controlNote: note,
        },
        [{ type: "loadHistory", generation: state.generation }],
      ];
    }
    case "controlFailed":
      if (action.generation !== state.generation) return [state, []];
      return [{ ...state, control: null, stopped: true, error: PaneTexts.controlFailed }, []];
    case "newChat":
      return newChat(state);
    case "resume":
      return [{ ...state, paused: false, error: "" }, []];
    case "removeQueued":
      return [{ ...state, queue: state.queue.filter((_, index) => index !== action.index) }, []];
    case "linearCard": {
      const request = state.linearCard;
      if (!request) return [state, []];
      if (action.decision === "dismiss") return [{ ...state, linearCard: null }, [{ type: "restoreComposer", request }]];
      return [{ ...state, linearCard: null, queue: [{ ...request, linearTools: true }, ...state.queue] }, [{ type: "linearOn" }]];
    }
    case "gmailCard": {
      const request = state.gmailCard;
      if (!request) return [state, []];
      if (action.decision === "dismiss") return [{ ...state, gmailCard: null }, [{ type: "restoreComposer", request }]];
      return [{ ...state, gmailCard: null, queue: [{ ...request, gmailDecided: true }, ...state.queue] }, []];
    }
    case "failoverPlanned":
      return failoverPlanned(state, action.request, action.plan, action.afterError, action.generation);
    case "failoverCard":
      return failoverCard(state, action.decision);
    case "runnable":
      return [{ ...state, runnable: action.runtimes }, []];
    case "quickAsk":
      return quickAsk(state, action.requestId, action.request, action.ready);
    case "quickAskCancel": {
      const queue = state.queue.filter((request) => request.quickAsk !== action.requestId);
      const next = { ...state, queue };
      const served = state.quickAsk?.requestId === action.requestId && state.quickAsk.runId !== null;
      if (served && state.quickAsk?.runId === state.currentRun) return paneReducer(next, { type: "cancel" });
      return [next, []];
    }
    case "setError":
      return [{ ...state, error: action.text }, []];
    case "runtimeChosen": {
      const failed = state.runtimeError;
      if (!failed || failed.runtime === action.runtime || state.error !== failed.text) return [state, []];
      return [{ ...state, error: "", runtimeError: null }, []];
    }
  }
}

function historyLoaded(state: PaneState, history: SavedHistory, chatStart: string | null): Step {
  if (state.control !== null) return [state, []];
  const turns = Array.isArray(history.turns) ? history.turns : [];
  const marker = chatStart ? turns.findIndex((turn) => turn.runId === chatStart) : -1;
  const visible = marker >= 0 ? turns.slice(marker + 1) : turns;
  let next: PaneState = { ...state, entries: [], lastRun: turns.length > 0 ? turns[turns.length - 1].runId ?? null : state.lastRun };
  for (const turn of visible) {
    const mode = isTurnMode(turn.mode) ? turn.mode : undefined;
    next = addEntry(next, {
      role: "user",
      text: turn.question ?? "",
      images: turn.images ?? [],
      state: turn.state,
      runId: turn.runId,
      ...(mode ? { mode, auto: turn.auto === true } : {}),
    });
    const steers = (turn.steers ?? []).map((steer) => ({
      id: steer.id ?? "",
      text: steer.text ?? "",
      offset: steer.offset ?? 0,
      state: "steered" as const,
    }));
    if (turn.answer || steers.length > 0) {
      next = addEntry(next, { role: "assistant", text: turn.answer ?? "", state: "done", runId: turn.runId, createdAt: turn.createdAt, steers });
    }
  }
  next = { ...next, stopped: history.agentStopped === true };
  const active = history.activeRun ? turns.find((turn) => turn.runId === history.activeRun && turn.state === "running") : undefined;
  if (active && history.activeRun) {
    next = { ...next, currentRun: history.activeRun, currentRequest: null, busy: true, phase: PaneTexts.savedRunning };
    if (next.stopped) next = { ...next, error: PaneTexts.stopUnconfirmed };
  }
  const buffered = next.buffer;
  next = { ...next, starting: false, buffer: [] };
  const effects: Effect[] = [];
  for (const payload of buffered) {
    const [after, more] = turnEvent(next, payload);
    next = after;
    effects.push(...more);
  }
  const statusLine = marker >= 0 ? PaneTexts.newChat : history.hasMore ? PaneTexts.hasMore : PaneTexts.saved;
  return [{ ...next, statusLine, historyLoaded: true }, effects];
}

function dequeue(state: PaneState, now: number): Step {
  if (!isIdle(state) || state.queue.length === 0) return [state, []];
  const [request, ...rest] = state.queue;
  const next = { ...state, queue: rest };
  if (request.needsLinear && !request.linearTools) return [{ ...next, linearCard: request }, []];
  if (request.needsGmail && !request.gmailDecided) {
    return [{ ...next, checking: true }, [{ type: "checkGmail", request, generation: state.generation }]];
  }
  return beginTurn(next, request, now);
}

function beginTurn(state: PaneState, request: TurnRequest, now: number): Step {
  const history = turnHistory(state.entries);
  let next: PaneState = {
    ...state,
    busy: true,
    error: "",
    liveLabel: "",
    startedAt: now,
    phase: PaneTexts.preparing,
    activity: [PaneTexts.preparing],
    permission: null,
    permissionNote: "",
    starting: true,
    cancelled: false,
    buffer: [],
    currentRequest: request,
  };
  next = addEntry(next, {
    role: "user",
    text: request.text,
    images: request.images,
    mode: request.mode,
    auto: request.auto,
    ...(request.note ? { note: request.note } : {}),
  });
  return [next, [{ type: "start", request, history, generation: state.generation }]];
}

function startResolved(state: PaneState, runId: string, generation: number): Step {
  const request = state.currentRequest;
  if (generation !== state.generation || state.cancelled) {
    const effects: Effect[] = [{ type: "cancel", runId }];
    if (request?.quickAsk) effects.push({ type: "quickAskReport", requestId: request.quickAsk, state: "rejected", message: PaneTexts.stoppedBeforeStart });
    const stale = generation !== state.generation;
    const next: PaneState = {
      ...state,
      starting: stale ? state.starting : false,
      busy: stale ? state.busy : false,
      buffer: stale ? state.buffer : [],
      ...(stale ? {} : { phase: "Cancelled", currentRequest: null, startedAt: null }),
    };
    return [next, effects];
  }
  let next: PaneState = { ...state, starting: false, currentRun: runId, lastRun: runId };
  next = { ...next, entries: next.entries.map((entry, index) => (index === lastUserIndex(next) && !entry.runId ? { ...entry, runId } : entry)) };
  const effects: Effect[] = [];
  if (request?.quickAsk) {
    next = { ...next, quickAsk: { requestId: request.quickAsk, runId } };
    effects.push({ type: "quickAskReport", requestId: request.quickAsk, state: "accepted", runId });
  }
  const buffered = next.buffer;
  next = { ...next, buffer: [] };
  for (const payload of buffered) {
    const [after, more] = turnEvent(next, payload);
    next = after;
    effects.push(...more);
  }
  return [next, effects];
}

function lastUserIndex(state: PaneState): number {
  for (let i = state.entries.length - 1; i >= 0; i--) if (state.entries[i].role === "user") return i;
  return -1;
}

function startFailed(state: PaneState, text: string, generation: number): Step {
  if (generation !== state.generation) return [{ ...state, starting: false }, []];
  const request = state.currentRequest;
  const prefix = /^(QA_PRE_TURN:|PRE_TURN:)/.exec(text);
  const effects: Effect[] = [];
  if (request?.quickAsk) {
    effects.push({
      type: "quickAskReport",
      requestId: request.quickAsk,
      state: "rejected",
      message: (prefix ? text.slice(prefix[0].length).trim() : text.trim()) || PaneTexts.couldNotStart,
    });
  }
  const shown = prefix ? text.slice(prefix[0].length).trim() : PaneTexts.unconfirmed;
  // The activity list ends with the step that failed, not with the preparation alone.
  const base: PaneState = withActivity(
    { ...state, starting: false, busy: false, currentRequest: null, startedAt: null, phase: "" },
    failedLine(PaneTexts.startFailedStep, shown),
  );
  if (prefix) {
    const index = lastUserIndex(base);
    const entries = base.entries.filter((_, at) => at !== index);
    if (request) effects.push({ type: "restoreComposer", request });
    return [{ ...base, entries, error: shown, runtimeError: request ? { runtime: request.runtime, text: shown } : null }, effects];
  }
  return [{ ...base, error: PaneTexts.unconfirmed, historyLoaded: false }, effects];
}

// The back end's answers for a permission request or browser review that no
// longer waits for the owner.
const kPermissionGone = /^(Permission request|Browser review) is no longer active$/;

const kTerminal = new Set(["done", "error", "storage_error"]);

function turnEvent(state: PaneState, payload: TurnEventPayload): Step {
  if (!payload || payload.owner !== state.owner) return [state, []];
  if (state.currentRun === null) {
    if (state.starting && state.buffer.length < kBufferLimit) return [{ ...state, buffer: [...state.buffer, payload] }, []];
    return [state, []];
  }
  if (payload.runId !== state.currentRun) return [state, []];
  const phase = payload.phase ?? "";
  if (state.cancelled && !kTerminal.has(phase)) return [state, []];
  const runId = state.currentRun;
  switch (phase) {
    case "steer":
      return steerOutcome(state, payload.steer ?? {});
    case "text": {
      const [made, index] = ensureAssistant(state, runId);
      const entry = made.entries[index];
      return [replaceEntry({ ...made, phase: PaneTexts.writing }, index, { ...entry, text: entry.text + (payload.text ?? "") }), []];
    }
    case "status":
      return [{ ...state, liveLabel: (payload.text ?? "").slice(0, kLiveLabelChars) }, []];
    case "permission":
      if (!payload.permission) return [state, []];
      // A withdrawn request stays on its card, marked, and takes no answer.
      if (payload.permission.withdrawn === true) {
        if (state.permission?.requestId !== payload.permission.requestId) return [state, []];
        const reason = payload.permission.reason;
        return [{ ...state, permission: { ...state.permission, withdrawn: true, ...(typeof reason === "string" ? { reason } : {}) } }, []];
      }
      return [{ ...state, permission: payload.permission, permissionNote: "" }, []];
    case "done":
    case "error":
    case "storage_error":
      return finishTurn(state, payload, phase);
    default:
      return [withActivity({ ...state, phase: payload.text ?? "" }, payload.text ?? ""), []];
  }
}

function finishTurn(state: PaneState, payload: TurnEventPayload, phase: string): Step {
  const runId = state.currentRun as string;
  const success = phase === "done" && !state.cancelled;
  const request = state.currentRequest;
  const effects: Effect[] = [];
  let next: PaneState = { ...state, permission: null };
  for (const [steerId, pending] of Object.entries(state.pendingSteers)) {
    if (pending.runId === runId) next = refuseSteer(next, steerId, PaneTexts.steerRefused);
  }
  const index = assistantIndex(next, runId);
  if (success) {
    if (index >= 0) next = replaceEntry(next, index, { ...next.entries[index], text: payload.text ?? "", state: "done" });
    else next = addEntry(next, { role: "assistant", text: payload.text ?? "", state: "done", runId, steers: [] });
    if (request && request.runtime !== "local") effects.push({ type: "failoverSucceeded", runtime: request.runtime });
    effects.push({ type: "answerFinished", text: payload.text ?? "" });
  } else if (index >= 0) {
    const entry = next.entries[index];
    if (hasSteered(entry)) {
      next = replaceEntry(next, index, { ...entry, text: "", state: "done", steers: (entry.steers ?? []).filter((steer) => steer.state === "steered") });
    } else {
      next = { ...next, entries: next.entries.filter((_, at) => at !== index) };
    }
  }
  const text = payload.text ?? "";
  if (phase !== "done" && !state.cancelled) {
    next = { ...next, error: text, runtimeError: request ? { runtime: request.runtime, text } : null };
    if (phase === "error" && text === PaneTexts.installFirst) effects.push({ type: "discoverRuntimes" });
  }
  if (phase === "error" && !state.cancelled) {
    const takesOver =
      request !== null &&
      payload.retry !== undefined &&
      !request.failover?.retried &&
      request.runtime !== "local" &&
      (payload.retry === "unavailable" || isUsageLimitText(text)) &&
      state.runnable.some((runtime) => runtime !== request.runtime);
    if (takesOver && request) {
      effects.push({
        type: "planFailover",
        request,
        errorText: text,
        phase: payload.retry === "unavailable" ? "pre" : "mid",
        generation: state.generation,
      });
    } else if (kRateLimited.test(text)) {
      next = { ...next, paused: true };
    }
  }
  if (phase === "storage_error") next = { ...next, historyLoaded: false };
  next = withActivity(
    next,
    phase === "done" ? "Response received and saved." : state.cancelled || !text.trim() ? "Turn stopped." : failedLine(failedStep(state.phase), text),
  );
  next = {
    ...next,
    busy: false,
    liveLabel: "",
    startedAt: null,
    currentRun: null,
    currentRequest: null,
    phase: success ? "Done" : state.cancelled ? "Cancelled" : "Needs attention",
  };
  if (state.quickAsk && state.quickAsk.runId === runId) {
    effects.push({ type: "quickAskReport", requestId: state.quickAsk.requestId, state: "finished" });
    next = { ...next, quickAsk: null };
  }
  return [next, effects];
}

function steer(state: PaneState, steerId: string, request: TurnRequest, queueNote?: string): Step {
  if (request.images.length > 0 || request.files.length > 0 || state.currentRun === null || state.starting) {
    return paneReducer(state, { type: "send", request, queueNote: queueNote ?? (request.images.length > 0 || request.files.length > 0 ? PaneTexts.attachmentsQueued : "") });
  }
  if (utf8Length(request.text) > kMessageLimitBytes) return [{ ...state, error: MessageTexts.tooLong }, []];
  if (state.queue.length + Object.keys(state.pendingSteers).length >= kQueueLimit) return [{ ...state, error: PaneTexts.tenWaiting }, []];
  const runId = state.currentRun;
  const [made, index] = ensureAssistant(state, runId);
  const entry = made.entries[index];
  const bubble: Steer = { id: steerId, text: request.text, offset: entry.text.length, state: "sending" };
  let next = replaceEntry(made, index, { ...entry, steers: [...(entry.steers ?? []), bubble] });
  next = { ...next, pendingSteers: { ...next.pendingSteers, [steerId]: { runId, request: { ...request, steerId } } } };
  return [next, [{ type: "scrollToLatest" }, { type: "steer", runId, steerId, text: request.text }]];
}

function removeSteerBubble(state: PaneState, steerId: string): PaneState {
  return {
    ...state,
    entries: state.entries.map((entry) =>
      entry.steers?.some((steer) => steer.id === steerId) ? { ...entry, steers: entry.steers.filter((steer) => steer.id !== steerId) } : entry,
    ),
  };
}

function refuseSteer(state: PaneState, steerId: string, note: string): PaneState {
  const pending = state.pendingSteers[steerId];
  if (!pending) return state;
  const pendingSteers = { ...state.pendingSteers };
  delete pendingSteers[steerId];
  const next = removeSteerBubble(state, steerId);
  return {
    ...next,
    pendingSteers,
    refusedSteers: { ...state.refusedSteers, [steerId]: pending.request.text },
    queue: [...next.queue, { ...pending.request, note }],
    queueNote: note,
  };
}

function steerOutcome(state: PaneState, event: { steerId?: string; outcome?: string; offset?: number }): Step {
  const steerId = event.steerId;
  if (!steerId) return [state, []];
  if (event.outcome !== "injected") {
    return [refuseSteer(state, steerId, PaneTexts.steerRefused), []];
  }
  const text = state.pendingSteers[steerId]?.request.text ?? state.refusedSteers[steerId];
  if (text === undefined || state.currentRun === null) return [state, []];
  const pendingSteers = { ...state.pendingSteers };
  delete pendingSteers[steerId];
  const refusedSteers = { ...state.refusedSteers };
  delete refusedSteers[steerId];
  const queue = state.queue.filter((request) => request.steerId !== steerId);
  const [made, index] = ensureAssistant({ ...state, pendingSteers, refusedSteers, queue }, state.currentRun);
  const entry = made.entries[index];
  const steered: Steer = { id: steerId, text, offset: event.offset ?? entry.text.length, state: "steered" };
  const steers = (entry.steers ?? []).some((steer) => steer.id === steerId)
    ? (entry.steers ?? []).map((steer) => (steer.id === steerId ? steered : steer))
    : [...(entry.steers ?? []), steered];
  return [replaceEntry(made, index, { ...entry, steers }), []];
}

// What both a new chat and an agent control action throw away.
const kClearedFollowUps = {
  queue: [],
  pendingSteers: {},
  refusedSteers: {},
  paused: false,
  linearCard: null,
  gmailCard: null,
  error: "",
  controlNote: "",
  permissionNote: "",
} satisfies Partial<PaneState>;

function control(state: PaneState, action: ControlAction): Step {
  if (state.control !== null) return [state, []];
  const generation = state.generation + 1;
  const next: PaneState = {
    ...state,
    stopped: true,
    generation,
    cancelled: true,
    control: action,
    ...kClearedFollowUps,
    failoverCard: null,
    permission: null,
    entries: state.entries.filter((entry) => entry.state !== "streaming"),
  };
  return [next, [{ type: "trustedEditsOff" }, { type: "control", action, generation }]];
}

// True when New chat would clear something; `trustedEdits` is the pane's switch.
export function canStartNewChat(state: PaneState, trustedEdits: boolean): boolean {
  if (state.busy || state.starting || state.checking || state.currentRun || state.control || !state.historyLoaded || state.failoverCard) return false;
  return state.entries.length > 0 || state.queue.length > 0 || trustedEdits || Boolean(state.linearCard || state.gmailCard);
}

function newChat(state: PaneState): Step {
  const effects: Effect[] = [{ type: "trustedEditsOff" }, { type: "scrollToLatest" }];
  if (state.lastRun) effects.unshift({ type: "writeChatStart", runId: state.lastRun });
  return [
    {
      ...state,
      generation: state.generation + 1,
      ...kClearedFollowUps,
      entries: [],
      phase: "",
      activity: [],
      queueNote: "",
      statusLine: PaneTexts.newChat,
    },
    effects,
  ];
}

function quickAsk(state: PaneState, requestId: string, request: TurnRequest, ready: boolean): Step {
  const reject = (message: string): Step => [state, [{ type: "quickAskReport", requestId, state: "rejected", message }]];
  if (!state.owner) return reject(PaneTexts.qaSignIn);
  if (state.stopped) return reject(PaneTexts.qaStopped);
  if (
    state.busy ||
    state.queue.length > 0 ||
    state.starting ||
    state.checking ||
    state.currentRun !== null ||
    state.linearCard ||
    state.gmailCard ||
    state.control !== null
  ) {
    return reject(PaneTexts.qaBusy);
  }
  if (!ready) return reject(PaneTexts.qaNotReady);
  if (utf8Length(request.text) > kQuickAskBytes) return reject(PaneTexts.qaTooLong);
  return [
    { ...state, queue: [...state.queue, { ...request, quickAsk: requestId, needsLinear: false, needsGmail: false, pageContext: null }] },
    [{ type: "showPane", focus: false }],
  ];
}

function runtimeName(id: string): string {
  const runtime = id === "claude_code" ? "claude" : id;
  return kRuntimeNames[runtime] ?? runtime;
}

// The request moved to the plan's runtime, with the note saying why.
export function switchedRequest(request: TurnRequest, plan: FailoverPlan, afterError: boolean, localEndpoint: string): TurnRequest {
  const to = (plan.to === "claude_code" ? "claude" : plan.to) as RuntimeId;
  const from = runtimeName(plan.from ?? request.runtime);
  const why =
    plan.reason === "unavailable" ? `${from} is not available` : plan.until ? `${from} is out until ${plan.until}` : `${from} hit its usage limit`;
  const sentence = `${why}, using ${runtimeName(to)}.`;
  const note = request.note ? `${request.note} ${sentence}` : sentence;
  const switched: TurnRequest = {
    ...request,
    runtime: to,
    model: null,
    effort: null,
    note,
    failover: { decided: true, retried: afterError || Boolean(request.failover?.retried) },
  };
  if (to !== "local") return switched;
  const mode = request.mode === "agent" || request.mode === "inbox" ? "ask" : request.mode;
  return {
    ...switched,
    mode,
    computer: false,
    projectDirectory: null,
    web: false,
    dataTools: false,
    linearTools: false,
    hostedConnectors: [],
    needsLinear: false,
    needsGmail: false,
    localEndpoint,
  };
}

function failoverPlanned(state: PaneState, request: TurnRequest, plan: FailoverPlan | null, afterError: boolean, generation: number): Step {
  if (generation !== state.generation) return [state, []];
  const switches = plan && (plan.action === "switch" || plan.action === "confirm") && plan.to;
  if (!switches || !plan) {
    if (afterError) return [{ ...state, paused: true }, []];
    return [{ ...state, queue: [{ ...request, failover: { decided: true, retried: false } }, ...state.queue] }, []];
  }
  const pair = `${plan.from ?? request.runtime}>${plan.to}`;
  if (plan.action === "confirm" && !state.acceptedFailovers.includes(pair)) {
    return [{ ...state, failoverCard: { request, plan, afterError } }, []];
  }
  const moved = switchedRequest(request, plan, afterError, request.localEndpoint ?? "http://127.0.0.1:11434/v1");
  const effects: Effect[] =
    plan.action === "confirm" ? [{ type: "recordFailover", from: plan.from ?? request.runtime, to: plan.to ?? "", reason: plan.reason ?? "exhausted_precheck" }] : [];
  return [{ ...state, queue: [moved, ...state.queue] }, effects];
}

function failoverCard(state: PaneState, decision: "accept" | "decline"): Step {
  const card = state.failoverCard;
  if (!card) return [state, []];
  const { request, plan, afterError } = card;
  if (decision === "decline") {
    const queue = afterError ? state.queue : [{ ...request, failover: { decided: true, retried: false } }, ...state.queue];
    return [{ ...state, failoverCard: null, queue }, []];
  }
  const from = plan.from ?? request.runtime;
  const moved = switchedRequest(request, plan, afterError, request.localEndpoint ?? "http://127.0.0.1:11434/v1");
  return [
    { ...state, failoverCard: null, acceptedFailovers: [...state.acceptedFailovers, `${from}>${plan.to}`], queue: [moved, ...state.queue] },
    [{ type: "recordFailover", from, to: plan.to ?? "", reason: plan.reason ?? "exhausted_precheck" }],
  ];
}
