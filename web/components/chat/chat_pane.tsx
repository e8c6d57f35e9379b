"use client";

// The agent chat pane of the main window: it loads the saved conversation,
// turns what the owner writes into turn requests, runs one at a time through
// the back end, streams each turn's events into the conversation, steers
// added messages into a running turn, and carries the agent's controls. The
// turn logic itself is the pure reducer of turn_reducer.ts; this component
// carries out its effects.

import { configureComputerInput } from "@/components/computer_use/computer_use_settings";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PanelLeftClose } from "lucide-react";
import { AgentFace } from "@/components/agent/agent_face";
import { AgentStatusRow } from "@/components/agent/agent_status_row";
import { chooseExpression, moodOf, type Expression } from "@/components/agent/agent_expression";
import type { StatusInputs } from "@/components/agent/agent_status";
import { hasOpenArtifactBlock } from "@/lib/answer_blocks";
import { invoke, listen, type Unlisten } from "@/lib/bridge";
import { BackendEvents, dispatchPageEvent, PageEvents, usePageEvent } from "@/lib/events";
import { setReplyRunning } from "@/lib/reply_running";
import { readStored, writeStored } from "@/lib/storage";
import type { RuntimeId } from "@/lib/runtime_choice";
import { classifyMessage, type ChatMode, type TurnMode } from "@/components/chat/chat_modes";
import { useChatSettings, type StoredChoices } from "@/components/chat/chat_settings";
import { useLocalModelList } from "@/components/chat/local_model_list";
import { AgentSettingsDialog } from "@/components/chat/agent_settings_dialog";
import { useLinearConnection } from "@/components/integrations/linear_connection";
import { LinearRequestCard } from "@/components/chat/cards_linear";
import {
  contextLine,
  effectiveEffort,
  effectiveModel,
  modelNoLongerOffered,
  isSignedIn,
  ModelPicker,
  ModePicker,
  type ModelInfo,
  type ModelList,
  type RuntimeStatus,
} from "@/components/chat/chat_controls";
import { MessageComposer, type ComposerHandle } from "@/components/chat/message_composer";
import { messageWords, utf8Length, type AttachedFile } from "@/components/chat/file_blocks";
import { FailoverCard, PermissionCard, TurnEntry, type EntryActions } from "@/components/chat/turn_entries";
import { ForYou } from "@/components/inbox/for_you";
import { GmailCard, GmailLine, HostedConnectors, ProjectFolder, TrustedEditsSwitch, useGmailInChat } from "@/components/chat/chat_tools";
import { useFollowLatest } from "@/components/chat/follow_latest";
import { runAgainRefusal } from "@/components/chat/answer_owner";
import { RuntimeSetup } from "@/components/chat/runtime_setup";
import {
  canStartNewChat,
  initialPaneState,
  isIdle,
  isUsageLimitText,
  paneActivity,
  paneReducer,
  PaneTexts,
  type Effect,
  type ChatEntry,
  type PaneAction,
  type PaneState,
  type SavedHistory,
  type TurnEventPayload,
} from "@/components/chat/turn_reducer";
import {
  buildTurnRequest,
  prepareMessage,
  questionLimitNotice,
  startTurnArgs,
  type ImageAttachment,
  type PageContext,
  type TurnRequest,
  type TurnSettings,
} from "@/components/chat/turn_request";

export type ChatActivity = "idle" | "working" | "approval";

export interface ChatPaneProps {
  owner: string | null;
  desktop: boolean;
  pageContext: PageContext | null;
  shown: boolean;
  focusToken: number;
  agentName?: string;
  // Present only when the owner gave the agent a name of their own.
  ownName?: string | null;
  localAppAccess?: Record<string, string> | null;
  onHide(): void;
  onShow(focus: boolean): void;
  onActivity(activity: ChatActivity): void;
  onOpenToday?(): void;
}

const kCloudRuntimes: RuntimeId[] = ["codex", "claude", "cursor"];

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === "string" ? error : "";
}

function chatStartKey(owner: string): string {
  return `ostrel.chat-start.${owner}`;
}

// The pane for a signed-in owner in the desktop program; otherwise a notice.
export function ChatPane(props: ChatPaneProps) {
  if (!props.owner) {
    return (
      <PaneFrame onHide={props.onHide} agentName={props.agentName ?? "Ostrel Agent"}>
        <p className="ostrel-chat-status">Sign in to Ostrel</p>
      </PaneFrame>
    );
  }
  return <OwnerPane key={props.owner} {...props} owner={props.owner} />;
}

function PaneFrame({
  children,
  onHide,
  agentName,
  onSettings,
  expression = "neutral",
  trusted = false,
}: {
  children: React.ReactNode;
  onHide(): void;
  agentName: string;
  onSettings?(): void;
  expression?: Expression;
  trusted?: boolean;
}) {
  return (
    <section className="ostrel-chat" aria-label="Ostrel Agent">
      <header className="os-chat-pane-bar">
        <button type="button" className="ostrel-agent-pill os-grow" aria-label={`${agentName} settings`} onClick={onSettings} disabled={!onSettings}>
          <AgentFace expression={expression} size={28} interactive />
          <span className="ostrel-agent-name">{agentName}</span>
          {trusted && (
            <span className="ostrel-trusted-badge" aria-label="Trusted edits on">
              Trusted edits
            </span>
          )}
        </button>
        <button type="button" className="os-icon-button" aria-label="Hide Ostrel chat" title="Hide Ostrel chat (Ctrl+\)" onClick={onHide}>
          <PanelLeftClose size={16} aria-hidden />
        </button>
      </header>
      {children}
    </section>
  );
}

// Runs the reducer synchronously and carries out its effects after each step.
function usePaneMachine(owner: string, run: (effect: Effect, dispatch: (action: PaneAction) => void) => void) {
  const stateRef = useRef<PaneState>(initialPaneState(owner));
  const [state, setState] = useState(stateRef.current);
  const runRef = useRef(run);
  runRef.current = run;
  const dispatch = useCallback((action: PaneAction) => {
    const [next, effects] = paneReducer(stateRef.current, action);
    stateRef.current = next;
    setState(next);
    for (const effect of effects) runRef.current(effect, dispatch);
  }, []);
  return { state, stateRef, dispatch };
}

function OwnerPane(props: ChatPaneProps & { owner: string }) {
  const { owner, desktop } = props;
  const agentName = props.agentName ?? "Ostrel Agent";
  const settings = useChatSettings(owner, desktop);
  const local = useLocalModelList(desktop);
  // The local model is the local model choice's, not a chat preference.
  const choices = useMemo(
    () => ({ ...settings.choices, models: { ...settings.choices.models, local: local.chosen ?? "" } }),
    [settings.choices, local.chosen],
  );
  const [runtimes, setRuntimes] = useState<RuntimeStatus[]>([]);
  const [discovered, setDiscovered] = useState(false);
  const [cloudLists, setLists] = useState<Partial<Record<RuntimeId, ModelList>>>({});
  const lists = useMemo(() => ({ ...cloudLists, local: local.list }), [cloudLists, local.list]);
  const [webTools, setWebTools] = useState<{ ready: boolean; message: string }>({ ready: false, message: "Checking web tools…" });
  const [dataTools, setDataTools] = useState(false);
  const [trustedEdits, setTrustedEdits] = useState(false);
  const [linearInChat, setLinearInChat] = useState(true);
  const linear = useLinearConnection(owner, desktop);
  const [activityOpen, setActivityOpen] = useState(false);
  const [composer, setComposer] = useState("");
  const [images, setImages] = useState<ImageAttachment[]>([]);
  const [files, setFiles] = useState<AttachedFile[]>([]);
  const [instagram, setInstagram] = useState("");
  const [menu, setMenu] = useState<"mode" | "model" | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);
  // The dialog says what the local server does now: it asks again on opening.
  const recheckLocal = local.recheck;
  useEffect(() => {
    if (dialogOpen) recheckLocal();
  }, [dialogOpen, recheckLocal]);
  const composerHandle = useRef<ComposerHandle>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const jumpRef = useRef<() => void>(() => undefined);
  const mounted = useRef(true);
  const pendingStart = useRef<Promise<unknown>>(Promise.resolve());
  const marked = useRef(new Set<RuntimeId>());
  const machine = useRef<PaneState>(initialPaneState(owner));
  const live = useRef({ composer, images, files, trustedEdits, props });
  live.current = { composer, images, files, trustedEdits, props };

  const runtime: RuntimeId =
    choices.runtime ?? (["codex", "claude"] as RuntimeId[]).find((id) => isSignedIn(runtimes.find((item) => item.id === id))) ?? "codex";
  const model = effectiveModel(choices, runtime, lists[runtime]);
  const effort = effectiveEffort(choices, runtime, model);
  // "Ostrel it" drafts with the chat's runtime and model, so the back end hears of every change.
  const itModel = runtime === "local" ? null : (model?.id ?? null);
  useEffect(() => {
    if (!desktop) return;
    configureComputerInput(owner, undefined, { runtime, model: itModel }).catch(() => undefined);
  }, [desktop, owner, runtime, itModel]);

  const discover = useCallback(() => {
    invoke<RuntimeStatus[]>("discover_agent_runtimes").then(
      (found) => {
        if (mounted.current && Array.isArray(found)) {
          setRuntimes(found);
          setDiscovered(true);
        }
      },
      () => undefined,
    );
  }, []);

  const refreshLocal = local.refresh;
  const loadModels = useCallback((id: RuntimeId) => {
    if (id === "local") {
      refreshLocal();
      return;
    }
    setLists((current) => ({ ...current, [id]: { state: "loading", models: current[id]?.models ?? [], current: null } }));
    invoke<{ models?: ModelInfo[]; current?: string | null }>("ostrel_agent_models", { runtimeId: id }).then(
      (answer) => {
        if (!mounted.current) return;
        const ok = answer && Array.isArray(answer.models);
        setLists((current) => ({
          ...current,
          [id]: ok ? { state: "ready", models: answer.models as ModelInfo[], current: answer.current ?? null } : { state: "failed", models: [], current: null },
        }));
      },
      () => {
        if (mounted.current) setLists((current) => ({ ...current, [id]: { state: "failed", models: [], current: null } }));
      },
    );
  }, [refreshLocal]);

  const restoreComposer = useCallback((request: TurnRequest) => {
    const now = live.current;
    if (now.images.length === 0 && now.files.length === 0) {
      setImages(request.images);
      setFiles(request.files);
    }
    if (!now.composer.trim()) setComposer(messageWords(request.text));
  }, []);

  const runEffect = useCallback(
    (effect: Effect, dispatch: (action: PaneAction) => void) => {
      if (!mounted.current) return;
      switch (effect.type) {
        case "loadHistory":
          invoke<SavedHistory>("ostrel_agent_history", { expectedOwner: owner }).then(
            (history) => {
              if (mounted.current) dispatch({ type: "historyLoaded", history: history ?? {}, chatStart: readStored(chatStartKey(owner)) });
            },
            (error) => {
              if (mounted.current) dispatch({ type: "historyFailed", text: errorText(error) });
            },
          );
          return;
        case "start": {
          const args = startTurnArgs(effect.request, effect.history, {
            owner,
            trustedEdits: live.current.trustedEdits,
            localAppAccess: live.current.props.localAppAccess ?? null,
          });
          const call = invoke<string>("start_ostrel_turn", args);
          pendingStart.current = call.catch(() => undefined);
          call.then(
            (runId) => {
              if (!mounted.current) {
                void invoke("cancel_ostrel_turn", { runId }).catch(() => undefined);
                return;
              }
              dispatch({ type: "startResolved", runId: String(runId), generation: effect.generation });
            },
            (error) => {
              if (mounted.current) dispatch({ type: "startFailed", text: errorText(error), generation: effect.generation });
            },
          );
          return;
        }
        case "cancel":
          void invoke("cancel_ostrel_turn", { runId: effect.runId }).catch(() => undefined);
          return;
        case "steer":
          invoke("steer_ostrel_turn", { expectedOwner: owner, runId: effect.runId, steerId: effect.steerId, text: effect.text }).then(
            (answer) => mounted.current && dispatch({ type: "steerAnswered", steerId: effect.steerId, answer }),
            () => mounted.current && dispatch({ type: "steerAnswered", steerId: effect.steerId, answer: null }),
          );
          return;
        case "answerPermission":
          invoke("answer_ostrel_permission", {
            expectedOwner: owner,
            runId: effect.runId,
            requestId: effect.permission.requestId,
            optionId: effect.optionId,
          }).catch((error) => mounted.current && dispatch({ type: "permissionFailed", permission: effect.permission, text: errorText(error) }));
          return;
        case "control":
          void pendingStart.current.then(() =>
            invoke("control_ostrel_agent", { expectedOwner: owner, action: effect.action }).then(
              () => mounted.current && dispatch({ type: "controlDone", action: effect.action, generation: effect.generation }),
              () => mounted.current && dispatch({ type: "controlFailed", generation: effect.generation }),
            ),
          );
          return;
        case "checkGmail":
          invoke<{ owner?: string; mail?: boolean }>("ostrel_permission_status", { expectedOwner: owner }).then(
            (status) =>
              mounted.current &&
              dispatch({ type: "gmailChecked", request: effect.request, allowed: status?.owner === owner && status.mail === true, generation: effect.generation, now: Date.now() }),
            () => mounted.current && dispatch({ type: "gmailChecked", request: effect.request, allowed: false, generation: effect.generation, now: Date.now() }),
          );
          return;
        case "planFailover": {
          const request = effect.request;
          if (effect.phase === "mid") marked.current.add(request.runtime);
          const runnable = machine.current.runnable.filter((id) => effect.phase === "mid" || id !== request.runtime);
          invoke<{ action?: string; from?: string; to?: string; reason?: string; until?: string }>("ostrel_ai_failover_plan", {
            request: {
              requested: request.runtime === "claude" ? "claude_code" : request.runtime,
              explicitModel: request.runtime !== "local" && Boolean(request.model),
              privacy: request.runtime === "local" ? "sensitive_local_only" : "normal",
              runnable: runnable.map((id) => (id === "claude" ? "claude_code" : id)),
              phase: effect.phase,
            },
            errorText: effect.errorText,
          }).then(
            (plan) => mounted.current && dispatch({ type: "failoverPlanned", request, plan, afterError: true, generation: effect.generation }),
            () => mounted.current && dispatch({ type: "failoverPlanned", request, plan: null, afterError: true, generation: effect.generation }),
          );
          return;
        }
        case "recordFailover":
          void invoke("ostrel_ai_failover_record", { from: effect.from, to: effect.to, reason: effect.reason }).catch(() => undefined);
          return;
        case "failoverSucceeded":
          if (marked.current.delete(effect.runtime)) {
            void invoke("ostrel_ai_failover_succeeded", { runtime: effect.runtime === "claude" ? "claude_code" : effect.runtime }).catch(() => undefined);
          }
          return;
        case "quickAskReport":
          void invoke("quick_ask_report", {
            requestId: effect.requestId,
            state: effect.state,
            ...(effect.runId ? { runId: effect.runId } : {}),
            ...(effect.message ? { message: effect.message } : {}),
          }).catch(() => undefined);
          return;
        case "restoreComposer":
          restoreComposer(effect.request);
          return;
        case "writeChatStart":
          writeStored(chatStartKey(owner), effect.runId);
          return;
        case "discoverRuntimes":
          discover();
          return;
        case "answerFinished":
          // Saved calendar receipts in answers tell the calendar views to reload.
          if (/"status"\s*:\s*"saved"/.test(effect.text) && /ostrel-event/.test(effect.text)) dispatchPageEvent(PageEvents.calendarChanged, { owner });
          return;
        case "showPane":
          live.current.props.onShow(effect.focus);
          return;
        case "linearOn":
          setLinearInChat(true);
          return;
        case "trustedEditsOff":
          setTrustedEdits(false);
          return;
        case "scrollToLatest":
          requestAnimationFrame?.(() => jumpRef.current());
          return;
      }
    },
    [owner, discover, restoreComposer],
  );
  const { state, stateRef, dispatch } = usePaneMachine(owner, runEffect);
  // A card's answer names the card it was given on, so that a click handled
  // once another card has taken its place answers neither.
  const answerFor = (requestId: string) => (optionId: string) => dispatch({ type: "answerPermission", requestId, optionId });
  machine.current = state;
  const follow = useFollowLatest(scroller, state);
  jumpRef.current = follow.jump;
  const gmail = useGmailInChat(owner, desktop);
  // A turn's failure belongs to the runtime it ran on: choosing another one,
  // by any road, takes it away.
  useEffect(() => {
    dispatch({ type: "runtimeChosen", runtime });
  }, [dispatch, runtime]);

  // Start: runtimes, web tools, the turn listener and then the saved chat.
  useEffect(() => {
    mounted.current = true;
    if (!desktop) return;
    discover();
    invoke<{ ready?: boolean; message?: string }>("ostrel_web_tools_status").then(
      (status) => mounted.current && setWebTools({ ready: status?.ready === true, message: status?.message ?? "" }),
      () => mounted.current && setWebTools({ ready: false, message: "Web tools are unavailable in this build." }),
    );
    let release: Unlisten | null = null;
    const releases: Unlisten[] = [];
    listen<TurnEventPayload>(BackendEvents.agentTurn, (event) => {
      if (mounted.current) dispatch({ type: "turnEvent", payload: event.payload });
    }).then(
      (unlisten) => {
        if (!mounted.current) return unlisten();
        release = unlisten;
        dispatch({ type: "listening" });
      },
      () => mounted.current && dispatch({ type: "listenFailed" }),
    );
    listen<{ requestId?: string; text?: string }>(BackendEvents.quickAsk, (event) => {
      if (mounted.current) serveQuickAsk.current(event.payload);
    }).then((unlisten) => (mounted.current ? releases.push(unlisten) : unlisten()), () => undefined);
    listen<{ requestId?: string }>(BackendEvents.quickAskCancel, (event) => {
      const requestId = event.payload?.requestId;
      if (mounted.current && typeof requestId === "string") dispatch({ type: "quickAskCancel", requestId });
    }).then((unlisten) => (mounted.current ? releases.push(unlisten) : unlisten()), () => undefined);
    return () => {
      mounted.current = false;
      release?.();
      for (const unlisten of releases) unlisten();
      const run = stateRef.current.currentRun;
      if (run) void invoke("cancel_ostrel_turn", { runId: run }).catch(() => undefined);
      setReplyRunning(false);
      live.current.props.onActivity("idle");
    };
  }, [desktop, discover, dispatch, stateRef]);

  // Model lists for every signed-in cloud runtime, the chosen one first.
  useEffect(() => {
    if (!desktop) return;
    const order = [runtime, ...kCloudRuntimes.filter((id) => id !== runtime)];
    for (const id of order) {
      if (id === "local" || cloudLists[id] || !isSignedIn(runtimes.find((item) => item.id === id))) continue;
      loadModels(id);
    }
  }, [desktop, runtime, runtimes, cloudLists, loadModels]);

  useEffect(() => {
    const runnable: RuntimeId[] = kCloudRuntimes.filter((id) => isSignedIn(runtimes.find((item) => item.id === id)));
    dispatch({ type: "runnable", runtimes: runnable });
  }, [runtimes, dispatch]);

  // The queue is taken from only when idle, tested again on the next micro-task.
  useEffect(() => {
    if (!isIdle(state) || state.queue.length === 0) return;
    queueMicrotask(() => {
      if (mounted.current) dispatch({ type: "dequeue", now: Date.now() });
    });
  }, [state, dispatch]);

  const activity = paneActivity(state);
  useEffect(() => {
    props.onActivity(activity);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activity]);
  useEffect(() => {
    setReplyRunning(state.busy || (state.queue.length > 0 && !state.paused));
  }, [state.busy, state.queue.length, state.paused]);

  useEffect(() => {
    if (props.focusToken > 0) composerHandle.current?.focus();
  }, [props.focusToken]);

  const turnSettings = (): TurnSettings => {
    const hosted = choices.hosted.enabled && (runtime === "codex" || runtime === "claude") ? choices.hosted.services[runtime] ?? [] : [];
    return {
      runtime,
      model: model?.id ?? null,
      effort,
      sections: choices.sections,
      computer: choices.computer,
      projectDirectory: choices.project,
      approvals: choices.approvals,
      webResearch: choices.webResearch,
      webReady: webTools.ready,
      dataTools,
      linearInChat,
      linearConnected: linear.status?.connected === true,
      hostedConnectors: hosted,
      pageSharing: choices.pageSharing,
      pageContext: props.pageContext,
      agentName: props.ownName ?? null,
      localModel: runtime === "local" ? (model?.id ?? local.list.models[0]?.id ?? null) : null,
      localEndpoint: local.endpoint,
    };
  };

  const requestFor = (text: string, words: string, mode: ChatMode | TurnMode, attached: { images: ImageAttachment[]; files: AttachedFile[] }) => {
    const turnMode = mode === "auto" ? classifyMessage(words) : mode;
    return buildTurnRequest({ text, words, images: attached.images, files: attached.files, mode: turnMode, auto: mode === "auto", capturedAt: Date.now() }, turnSettings());
  };

  // A local runtime can take a turn only once its server answered with models.
  const localUnready = runtime === "local" && !local.ready;
  const ready =
    !state.error && !state.stopped && state.control === null && desktop && state.listening && state.historyLoaded &&
    (runtime === "local" ? local.ready : isSignedIn(runtimes.find((item) => item.id === runtime)));

  const serveQuickAsk = useRef<(payload: { requestId?: string; text?: string }) => void>(() => undefined);
  serveQuickAsk.current = (payload) => {
    if (typeof payload?.requestId !== "string" || typeof payload.text !== "string") return;
    const request = requestFor(payload.text, payload.text, "auto", { images: [], files: [] });
    dispatch({ type: "quickAsk", requestId: payload.requestId, request: { ...request, auto: true }, ready });
  };

  const canSend = desktop && state.listening && state.historyLoaded && !state.stopped && state.control === null;
  const limitNotice = questionLimitNotice(composer, instagram);

  const submit = (queueOnly: boolean) => {
    if (!canSend) return;
    if (!composer.trim() && images.length === 0 && files.length === 0) return;
    const prepared = prepareMessage(composer, images, files, instagram);
    if ("error" in prepared) {
      dispatch({ type: "setError", text: prepared.error });
      return;
    }
    const request = requestFor(prepared.text, prepared.words, choices.mode, { images, files });
    const steering = !queueOnly && (state.busy || state.currentRun !== null);
    if (steering && (images.length > 0 || files.length > 0 || state.currentRun === null || state.starting)) {
      dispatch({ type: "send", request, queueNote: images.length > 0 || files.length > 0 ? PaneTexts.attachmentsQueued : "" });
    } else if (steering) {
      if (!prepared.text.trim()) return;
      dispatch({ type: "steer", steerId: crypto.randomUUID(), request });
    } else {
      dispatch({ type: "send", request });
    }
    setComposer("");
    setImages([]);
    setFiles([]);
    setInstagram("");
  };

  usePageEvent<{ owner?: string; text?: string }>(PageEvents.instagramDraft, (detail) => {
    if (detail?.owner !== owner || typeof detail.text !== "string" || utf8Length(detail.text) > 4000) return;
    setInstagram(detail.text);
    props.onShow(false);
  });
  usePageEvent<{ owner?: string; text?: string }>(PageEvents.agentQuestion, (detail) => {
    if (detail?.owner !== owner || typeof detail.text !== "string" || !detail.text || utf8Length(detail.text) > 4000) return;
    const text = detail.text;
    setComposer((current) => (current ? `${current}\n\n${text}` : text));
    props.onShow(true);
    composerHandle.current?.focus();
  });

  const newChat = () => {
    if (!desktop || !canStartNewChat(state, trustedEdits)) return;
    dispatch({ type: "newChat" });
    composerHandle.current?.focus();
  };

  // Keyboard: Command-Period, Command-Slash, Command-N while the pane shows.
  const keyRef = useRef<(event: KeyboardEvent) => void>(() => undefined);
  keyRef.current = (event) => {
    if (!(event.metaKey || event.ctrlKey) || event.altKey || event.repeat || !desktop) return;
    if (event.key === "n" || event.key === "N") {
      if (!props.shown) props.onShow(true);
      event.preventDefault();
      newChat();
    } else if (!props.shown) return;
    else if (event.key === ".") {
      event.preventDefault();
      setMenu((open) => (open === "mode" ? null : "mode"));
    } else if ((event.key === "/" || event.key === "?") && !state.busy && state.control === null) {
      event.preventDefault();
      if (!event.shiftKey) setMenu((open) => (open === "model" ? null : "model"));
      else if (model && runtime !== "local" && (model.efforts?.length ?? 0) >= 2) {
        const efforts = model.efforts as string[];
        const from = efforts.indexOf(effort ?? model.defaultEffort ?? efforts[0]);
        settings.update({ efforts: { ...choices.efforts, [`${runtime}:${model.id}`]: efforts[(from + 1) % efforts.length] } });
      }
    }
  };
  useEffect(() => {
    const handler = (event: KeyboardEvent) => keyRef.current(event);
    window.addEventListener("keydown", handler);
    return () => window.removeEventListener("keydown", handler);
  }, []);

  const chooseModel = (id: RuntimeId, chosen: string | null) => {
    if (id === "local") {
      local.choose(chosen);
      settings.update({ runtime: "local" });
    } else {
      settings.update({ runtime: id, models: { ...settings.choices.models, [id]: chosen ?? "" } });
    }
    setMenu(null);
  };

  const installFirst = state.error === PaneTexts.installFirst;
  const runtimeUnready = runtime !== "local" && !isSignedIn(runtimes.find((item) => item.id === runtime));
  const setupShown =
    desktop && discovered && state.historyLoaded && !state.busy && state.control === null && (installFirst || runtimeUnready);

  const status = state.control
    ? `${state.control === "stop" ? "Stopping" : state.control === "restart" ? "Restarting" : "Starting"}…`
    : !state.listening || !state.historyLoaded
      ? state.error
        ? "Needs attention"
        : "Connecting"
      : state.stopped
        ? "Stopped"
        : activity === "approval"
          ? "Waiting for approval"
          : state.busy
            ? "Working"
            : state.error && !installFirst
              ? "Needs attention"
              : localUnready
                ? "Start your local model server"
                : installFirst || runtimeUnready
                  ? "Needs setup"
                  : "Ready";

  const controlLine = state.control
    ? `${status}`
    : state.error
      ? "Needs attention. Check the details below."
      : state.busy
        ? state.phase || "Working on your request…"
        : state.stopped
          ? "Paused until you choose Start agent."
          : ready
            ? "Ready for your next message."
            : "Connect a signed-in runtime to chat.";

  const line = contextLine({
    runtime,
    sections: choices.sections.length,
    modelName: model ? model.name ?? model.id : runtime === "local" ? (local.list.models[0]?.name ?? null) : null,
    effort,
    computer: choices.computer,
    project: choices.project,
    web: choices.webResearch && webTools.ready,
  });

  const reloadable = !state.historyLoaded && state.listening && !state.starting && state.control === null;
  const canRequest = desktop && !state.stopped && state.control === null;
  const runAgain = useRef<EntryActions["run"]>(() => undefined);
  runAgain.current = (again, checked) => {
    if (!canRequest) return;
    const words = messageWords(again.text);
    if (checked) {
      const refusal = runAgainRefusal({ runtime, mode: again.mode, queued: state.queue.length, words, text: again.text });
      if (refusal) {
        dispatch({ type: "setError", text: refusal });
        return;
      }
    }
    const request = requestFor(again.text, words, again.mode, { images: [...again.images], files: [] });
    dispatch({ type: "send", request });
  };
  const entryActions = useMemo<EntryActions>(
    () => ({
      run: (again, checked) => runAgain.current(again, checked),
      linkFailed: (text) => dispatch({ type: "setError", text }),
    }),
    [dispatch],
  );
  const entries = useMemo(() => {
    let previous: ChatEntry | undefined;
    return state.entries.map((entry) => {
      const drawn = (
        <TurnEntry key={entry.key} entry={entry} previous={entry.role === "assistant" ? previous : undefined} owner={owner} canRequest={canRequest} actions={entryActions} />
      );
      if (entry.role === "user") previous = entry;
      return drawn;
    });
  }, [state.entries, owner, canRequest, entryActions]);

  const streamingEntry = state.entries.length > 0 && state.entries[state.entries.length - 1].state === "streaming" ? state.entries[state.entries.length - 1] : null;
  const artifactOpen = useMemo(() => (streamingEntry ? hasOpenArtifactBlock(streamingEntry.text) : false), [streamingEntry]);
  const [dismissedError, setDismissedError] = useState<string | null>(null);
  const [doneAt, setDoneAt] = useState<number | null>(null);
  const completed = !state.busy && state.phase === "Done";
  useEffect(() => {
    if (!completed) {
      setDoneAt(null);
      return;
    }
    setDoneAt(Date.now());
    const timer = setTimeout(() => setDoneAt(null), 1600);
    return () => clearTimeout(timer);
  }, [completed]);
  const usageError = Boolean(state.error) && isUsageLimitText(state.error);
  const statusInputs: StatusInputs = {
    controlAction: state.control === "stop" ? "Stopping" : state.control === "restart" ? "Restarting" : state.control === "start" ? "Starting" : null,
    // A withdrawn request's card stays, marked, but waits for no answer.
    permissionOpen: state.permission !== null && state.permission.withdrawn !== true,
    busy: state.busy,
    steering: Object.keys(state.pendingSteers).length > 0,
    streaming: streamingEntry !== null && streamingEntry.text !== "",
    liveLabel: state.liveLabel,
    phase: state.phase,
    // A missing connection is told by the setup card instead.
    error: (setupShown && installFirst ? "" : state.error) || null,
    errorDismissed: state.error !== "" && dismissedError === state.error,
    usageLimitError: usageError,
    sinceCompleted: doneAt === null ? null : 0,
    artifactBlockOpen: artifactOpen,
  };
  const expression = chooseExpression({
    now: Date.now(),
    mood: moodOf(new Date(), null),
    outOfUsage: !state.busy && (state.paused || state.failoverCard !== null || usageError),
    error: Boolean(state.error),
    permission: state.permission !== null,
    busy: state.busy,
    streaming: statusInputs.streaming,
    stopped: state.stopped,
    busySince: state.startedAt,
    failedAt: null,
    thanksAt: null,
    newMessageAt: null,
    doneAt,
    typedAt: null,
    greetedAt: null,
  });

  return (
    <PaneFrame onHide={props.onHide} agentName={agentName} expression={expression} trusted={trustedEdits && dataTools} onSettings={desktop ? () => setDialogOpen(true) : undefined}>
      <p className="ostrel-chat-status" role="status">
        {desktop ? state.statusLine || status : "Open the Ostrel app to chat."}
      </p>
      <div ref={scroller} className="ostrel-chat-scroll" aria-label="Conversation" role="log">
        {entries}

        {state.linearCard && (
          <LinearRequestCard
            linear={linear}
            available={desktop}
            words={messageWords(state.linearCard.text)}
            onDecide={(decision) => dispatch({ type: "linearCard", decision })}
          />
        )}
        {state.gmailCard && (
          <GmailCard gmail={gmail} words={messageWords(state.gmailCard.text)} onDecide={(decision) => dispatch({ type: "gmailCard", decision })} />
        )}
        {state.failoverCard && <FailoverCard card={state.failoverCard} onDecide={(decision) => dispatch({ type: "failoverCard", decision })} />}
        {choices.proactive && state.historyLoaded && !state.stopped && state.control === null ? (
          <ForYou owner={owner} sections={choices.sections} busy={activity !== "idle"} onOpenToday={props.onOpenToday} />
        ) : null}
        {setupShown && (
          <RuntimeSetup
            runtime={runtime}
            runtimes={runtimes}
            missing={installFirst}
            onChanged={() => {
              if (installFirst) dispatch({ type: "setError", text: "" });
              discover();
            }}
            onChoose={(id) => {
              if (installFirst) dispatch({ type: "setError", text: "" });
              settings.update({ runtime: id } as Partial<StoredChoices>);
            }}
          />
        )}
        {state.permission && (
          <PermissionCard
            request={state.permission}
            onAnswer={answerFor(state.permission.requestId)}
          />
        )}
        {!state.permission && state.permissionNote && (
          <p className="ostrel-chat-note" role="status">
            {state.permissionNote}
          </p>
        )}
        {state.stopped && !state.control && <p className="ostrel-chat-note">{state.controlNote || `Agent stopped. Open ${agentName} settings to start it.`}</p>}
      </div>
      {state.error && !(setupShown && installFirst) && (
        <div className="ostrel-chat-error" role="alert">
          <p>{state.error}</p>
          {reloadable && (
            <button type="button" onClick={() => dispatch({ type: "listening" })}>
              Reload saved chat
            </button>
          )}
        </div>
      )}
      {state.paused && (
        <div className="ostrel-chat-paused" role="status">
          <p>{PaneTexts.paused}</p>
          <button type="button" onClick={() => dispatch({ type: "resume" })}>
            Resume queued messages
          </button>
        </div>
      )}
      {state.queue.length > 0 && (
        <div className="ostrel-chat-queue">
          {state.queueNote && <p>{state.queueNote}</p>}
          <p>{`${state.queue.length} follow-up${state.queue.length === 1 ? "" : "s"} waiting · kept while this chat stays open`}</p>
          <ol>
            {state.queue.map((request, index) => (
              <li key={index}>
                <span>{messageWords(request.text)}</span>
                <button type="button" aria-label={`Remove queued message ${index + 1}`} onClick={() => dispatch({ type: "removeQueued", index })}>
                  Remove
                </button>
              </li>
            ))}
          </ol>
        </div>
      )}
      {instagram && (
        <div className="ostrel-chat-quote">
          <p>Selected Instagram messages · shared only when you send</p>
          <button type="button" aria-label="Remove Instagram selection" onClick={() => setInstagram("")}>
            ×
          </button>
        </div>
      )}
      {!follow.following && (
        <button type="button" className="ostrel-jump-latest" onClick={follow.jump}>
          Jump to latest ↓
        </button>
      )}
      {dataTools && runtime !== "local" && <TrustedEditsSwitch on={trustedEdits} onChange={setTrustedEdits} />}
      <AgentStatusRow
        inputs={statusInputs}
        expression={expression}
        startedAt={state.startedAt}
        activity={state.activity}
        listOpen={activityOpen}
        onListOpen={setActivityOpen}
        onDismiss={() => setDismissedError(state.error)}
      />
      <MessageComposer
        agentName={agentName}
        value={composer}
        onChange={setComposer}
        images={images}
        onImages={setImages}
        files={files}
        onFiles={setFiles}
        onSend={() => submit(false)}
        onQueue={() => submit(true)}
        onCancel={state.currentRun || state.starting ? () => dispatch({ type: "cancel" }) : undefined}
        busy={state.busy}
        disabled={!desktop}
        sendDisabled={!canSend || limitNotice !== ""}
        notice={limitNotice}
        onModeShortcut={() => setMenu((open) => (open === "mode" ? null : "mode"))}
        handle={composerHandle}
        contextLine={line}
        onContextLine={() => setDialogOpen(true)}
        leading={
          <>
            <ModePicker
              mode={choices.mode}
              open={menu === "mode"}
              onOpen={(open) => {
                setMenu(open ? "mode" : null);
                if (!open) composerHandle.current?.focus();
              }}
              onChoose={(mode) => settings.update({ mode })}
            />
            <ModelPicker
              runtime={runtime}
              choices={choices}
              lists={lists}
              runtimes={runtimes}
              open={menu === "model"}
              onOpen={(open) => setMenu(open ? "model" : null)}
              onChoose={chooseModel}
              onEffort={(id, chosen, value) => settings.update({ efforts: { ...choices.efforts, [`${id}:${chosen}`]: value } })}
              onRetry={loadModels}
              onSettings={() => {
                setMenu(null);
                setDialogOpen(true);
              }}
            />
          </>
        }
      />
      {dialogOpen && (
        <AgentSettingsDialog
          owner={owner}
          desktop={desktop}
          agentName={agentName}
          expression={expression}
          status={status}
          choices={choices}
          runtime={runtime}
          runtimes={runtimes}
          models={lists[runtime]}
          localServer={local.server}
          pageContext={props.pageContext}
          activity={state.activity.length}
          linear={linear}
          linearInChat={linearInChat}
          waiting={state.queue.length}
          controlLine={controlLine}
          controlNote={state.controlNote}
          error={state.error}
          stopped={state.stopped}
          controlling={state.control !== null}
          working={state.busy}
          canNewChat={canStartNewChat(state, trustedEdits)}
          webReady={webTools.ready}
          localRunning={local.list.state !== "failed"}
          goneModel={modelNoLongerOffered(choices, runtime, lists[runtime])}
          webMessage={webTools.message}
          dataTools={dataTools}
          onDataTools={(on) => {
            if (!on) {
              setDataTools(false);
              setTrustedEdits(false);
              return;
            }
            invoke<{ owner?: string; qa?: boolean }>("ostrel_permission_status", { expectedOwner: owner })
              .then((status) =>
                status?.owner === owner && status.qa === true
                  ? status
                  : invoke<{ owner?: string }>("connect_ostrel_permission", { expectedOwner: owner, kind: "qa" }),
              )
              .then(
                (answer) => {
                  if (mounted.current && answer?.owner === owner) setDataTools(true);
                },
                () => mounted.current && dispatch({ type: "setError", text: "Connect the Ostrel personal tool permission in the browser, then try again." }),
              );
          }}
          onNewChat={newChat}
          onControl={(action) => desktop && dispatch({ type: "control", action })}
          onMessage={() => {
            setDialogOpen(false);
            composerHandle.current?.focus();
          }}
          onViewActivity={() => {
            setDialogOpen(false);
            setActivityOpen(true);
          }}
          onModel={(chosen) => chooseModel(runtime, chosen)}
          onRetryModels={() => loadModels(runtime)}
          onLinearInChat={setLinearInChat}
          gmail={<GmailLine gmail={gmail} local={runtime === "local"} />}
          hosted={<HostedConnectors runtime={runtime} choice={choices.hosted} onChange={(hosted) => settings.update({ hosted })} />}
          project={<ProjectFolder folder={choices.project} epoch={state.generation} onFolder={(project) => settings.update({ project })} />}
          onRuntime={(id) => settings.update({ runtime: id } as Partial<StoredChoices>)}
          onUpdate={settings.update}
          onClose={() => setDialogOpen(false)}
        />
      )}
    </PaneFrame>
  );
}
