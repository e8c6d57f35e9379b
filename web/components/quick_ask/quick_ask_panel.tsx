"use client";

// The Quick Ask panel: one question typed from anywhere, handed by the back
// end to the main window's chat, with its progress and answer shown here.
// The window may call only the Quick Ask commands and set its own size.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { ArrowUp, Square, Wand2 } from "lucide-react";
import { invoke, isDesktop } from "@/lib/bridge";
import { BackendEvents, useBackendEvent } from "@/lib/events";
import { shownFailure } from "@/lib/errors";
import {
  activityLabel,
  elapsedLabel,
  kPickUpMs,
  proposalsNote,
  quickAskExpression,
  quickAskWindowSize,
} from "@/components/quick_ask/quick_ask_rules";
import {
  initialQuickAsk,
  isAsking,
  quickAskStep,
  readRequestId,
  readTurnEvent,
  QuickAskTexts,
  type QuickAskAction,
  type QuickAskEffect,
  type QuickAskState,
} from "@/components/quick_ask/quick_ask_state";
import {
  AnswerText,
  CopyAnswerButton,
  QuickAskFace,
  systemClock,
  useAgentName,
  type QuickAskClock,
} from "@/components/quick_ask/quick_ask_parts";
import "@/components/quick_ask/quick_ask.css";

const ignore = () => undefined;

// Layout effects do not run while the page is rendered ahead of time.
const useIsomorphicLayoutEffect = typeof window === "undefined" ? useEffect : useLayoutEffect;

export function QuickAskPanel({ clock = systemClock }: { clock?: QuickAskClock }) {
  const [state, setState] = useState<QuickAskState>(initialQuickAsk);
  const [question, setQuestion] = useState("");
  const [now, setNow] = useState(0);
  const stateRef = useRef(state);
  const timer = useRef<unknown>(null);
  const mounted = useRef(true);
  const panel = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const lastHeight = useRef<number | null>(null);
  const agentName = useAgentName();

  const stopTimer = useCallback(() => {
    if (timer.current !== null) clock.clearTimeout(timer.current);
    timer.current = null;
  }, [clock]);

  // Runs one step of the question's state machine and carries out its effects.
  const dispatch = useCallback(
    (action: QuickAskAction) => {
      if (!mounted.current) return;
      const [next, effects] = quickAskStep(stateRef.current, action);
      stateRef.current = next;
      setState(next);
      for (const effect of effects) run(effect);
    },
    // `run` only uses refs and stable callbacks.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  function run(effect: QuickAskEffect) {
    switch (effect.type) {
      case "submit":
        invoke("quick_ask_submit", { text: effect.text }).then(
          (answer) => {
            const requestId = readRequestId(answer);
            if (requestId) dispatch({ type: "submitted", submit: effect.submit, requestId });
            else dispatch({ type: "submitFailed", submit: effect.submit, message: "" });
          },
          (error) => dispatch({ type: "submitFailed", submit: effect.submit, message: shownFailure(error, QuickAskTexts.submitFailed) }),
        );
        break;
      case "cancel":
        invoke("quick_ask_cancel", { requestId: effect.requestId }).catch(ignore);
        break;
      case "clearQuestion":
        setQuestion("");
        break;
      case "startTimer": {
        stopTimer();
        const requestId = effect.requestId;
        timer.current = clock.setTimeout(() => {
          timer.current = null;
          dispatch({ type: "pickUpTimeout", requestId });
        }, kPickUpMs);
        break;
      }
      case "stopTimer":
        stopTimer();
        break;
    }
  }

  useEffect(() => {
    mounted.current = true;
    field.current?.focus();
    return () => {
      mounted.current = false;
      stopTimer();
    };
  }, [stopTimer]);

  useBackendEvent(BackendEvents.quickAskStatus, (payload) => {
    if (!payload || typeof payload !== "object") return;
    const raw = payload as Record<string, unknown>;
    if (typeof raw.requestId !== "string" || typeof raw.state !== "string") return;
    dispatch({
      type: "status",
      requestId: raw.requestId,
      state: raw.state,
      runId: typeof raw.runId === "string" ? raw.runId : undefined,
      message: typeof raw.message === "string" ? raw.message : undefined,
    });
  });

  useBackendEvent(BackendEvents.agentTurn, (payload) => {
    const event = readTurnEvent(payload);
    if (event) dispatch({ type: "turn", event });
  });

  useBackendEvent(BackendEvents.quickAskFocus, () => field.current?.focus());

  // Escape anywhere hides the window; a running question goes on.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") invoke("quick_ask_hide").catch(ignore);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  // The elapsed time of a running question, counted every second.
  const asking = isAsking(state);
  useEffect(() => {
    if (!asking) return;
    setNow(clock.now());
    const tick = clock.setInterval(() => setNow(clock.now()), 1000);
    return () => clock.clearInterval(tick);
  }, [asking, clock]);

  // The window follows the panel's height.
  useIsomorphicLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const resize = (height: number) => {
      const size = quickAskWindowSize(height);
      if (size.height === lastHeight.current || !isDesktop()) return;
      lastHeight.current = size.height;
      invoke("plugin:window|set_size", size).catch(ignore);
    };
    resize(element.getBoundingClientRect().height);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      if (entry) resize(entry.target.getBoundingClientRect().height);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  function send() {
    dispatch({ type: "send", text: question, now: clock.now() });
  }

  function onKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  }

  function openOstrel() {
    invoke("quick_ask_open_ostrel").catch(ignore);
  }

  function ostrelIt() {
    invoke("quick_ask_ostrel_it").catch((error) =>
      dispatch({ type: "ostrelItFailed", message: shownFailure(error, QuickAskTexts.ostrelItFailed) }),
    );
  }

  const name = agentName ?? "Ostrel";
  const blank = question.trim() === "";
  const expression = quickAskExpression(state.phase, state.permission, state.label, question !== "");
  const note = state.answer ? proposalsNote(state.answer.proposals) : null;
  return (
    <div ref={panel} className="os-qa-panel" data-phase={state.phase}>
      <div className="os-qa-row">
        <QuickAskFace expression={expression} size={28} label={name} />
        <input
          ref={field}
          className="os-qa-field"
          aria-label="Ask Ostrel"
          placeholder={`Ask ${name} anything…`}
          value={question}
          disabled={asking}
          autoFocus
          spellCheck={false}
          autoComplete="off"
          onChange={(event) => setQuestion(event.target.value)}
          onKeyDown={onKey}
        />
        {asking ? (
          <button type="button" className="os-qa-button" onClick={() => dispatch({ type: "stop" })}>
            <Square size={12} aria-hidden />
            Stop
          </button>
        ) : (
          <>
            {question === "" && (
              <button
                type="button"
                className="os-qa-button"
                title="Prepare a reply or text for the app you were using"
                onClick={ostrelIt}
              >
                <Wand2 size={13} aria-hidden />
                Ostrel it
              </button>
            )}
            <button type="button" className="os-qa-button os-qa-send" aria-label="Send" disabled={blank} onClick={send}>
              <ArrowUp size={14} aria-hidden />
            </button>
          </>
        )}
      </div>
      {asking && (
        <div className="os-qa-status" role="status">
          <span>{activityLabel(state.phase, state.permission, state.label)}</span>
          <span className="os-qa-elapsed">{elapsedLabel(state.startedAt === null ? 0 : now - state.startedAt)}</span>
          {state.permission && (
            <button type="button" className="os-qa-link" onClick={openOstrel}>
              Review in Ostrel
            </button>
          )}
        </div>
      )}
      {state.phase === "error" && (
        <p className="os-qa-error" role="alert">
          {state.error}
        </p>
      )}
      {state.phase === "done" && state.answer && (
        <div className="os-qa-done">
          <div className="os-qa-answer" aria-label="Answer">
            {state.answer.text === "" ? <p className="os-muted">Ostrel replied in the app.</p> : <AnswerText text={state.answer.text} />}
          </div>
          {note && <p className="os-qa-note">{note}</p>}
          <div className="os-qa-actions">
            {state.answer.text !== "" && <CopyAnswerButton text={state.answer.text} />}
            <button type="button" className="os-qa-link" onClick={openOstrel}>
              Open in Ostrel
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
