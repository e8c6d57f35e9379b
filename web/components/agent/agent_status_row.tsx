"use client";

// The activity row above the composer: the status face, what the agent is
// doing and, while it works, the time since the turn started. Hidden and
// inert when there is nothing to say; it keeps its last words while hidden
// so it can fade out. Its button opens the run's recent activity lines.

import { useEffect, useRef, useState } from "react";
import { AgentFace, useReducedMotion, type FaceClock } from "@/components/agent/agent_face";
import type { Expression } from "@/components/agent/agent_expression";
import { elapsedText, statusKind, statusLabel, type StatusInputs, type StatusKind } from "@/components/agent/agent_status";

const kTimed: ReadonlySet<StatusKind> = new Set(["thinking", "tools", "writing", "steering", "waiting"]);
const kShimmer: ReadonlySet<StatusKind> = new Set(["thinking", "tools", "writing", "steering", "waiting", "control"]);

// Active kinds turn the status face now and then: every `every` ms, first after `after`.
export const kStatusTurns: Partial<Record<StatusKind, { every: number; after: number }>> = {
  thinking: { every: 5200, after: 2600 },
  tools: { every: 3600, after: 1800 },
  writing: { every: 4400, after: 2200 },
  steering: { every: 3000, after: 1200 },
};
const kSpinInMs = 840;

// The 20-pixel face of the row: still when hidden, on an error and under
// reduced motion; it spins in when the row turns active from another kind.
export function StatusFace({ kind, shown = true, expression, clock }: { kind: StatusKind; shown?: boolean; expression: Expression; clock?: FaceClock | null }) {
  const reduced = useReducedMotion();
  const still = reduced || !shown || kind === "hidden" || kind === "error";
  const [spin, setSpin] = useState(0);
  const [spinning, setSpinning] = useState(false);
  const previous = useRef(kind);
  useEffect(() => {
    const before = previous.current;
    previous.current = kind;
    if (still || !kStatusTurns[kind] || kStatusTurns[before]) return;
    setSpin((n) => n + 1);
    setSpinning(true);
    const timer = setTimeout(() => setSpinning(false), kSpinInMs);
    return () => clearTimeout(timer);
  }, [kind, still]);
  const turns = still ? undefined : kStatusTurns[kind];
  return (
    <span
      data-testid="bot-status-face"
      data-kind={kind}
      data-spin={spinning}
      data-turn-every={turns?.every ?? 0}
      data-reduced-motion={reduced}
      className={`os-bot os-bot--${kind}${spinning ? " os-bot--spin-in" : ""}`}
    >
      <AgentFace expression={expression} size={20} animated={!still} turns={{ spin, ...turns }} {...(clock !== undefined ? { clock } : {})} />
    </span>
  );
}

export interface AgentStatusRowProps {
  inputs: StatusInputs;
  expression: Expression;
  startedAt: number | null;
  activity: readonly string[];
  // The "Run activity" list, open while `listOpen` says so when the caller
  // holds it (the agent settings dialog opens it too).
  listOpen?: boolean;
  onListOpen?(open: boolean): void;
  onDismiss(): void;
}

export function AgentStatusRow({ inputs, expression, startedAt, activity, listOpen, onListOpen, onDismiss }: AgentStatusRowProps) {
  const kind = statusKind(inputs);
  const shown = useRef<{ kind: StatusKind; label: string }>({ kind: "hidden", label: "" });
  if (kind !== "hidden") shown.current = { kind, label: statusLabel(kind, inputs) };
  const [now, setNow] = useState(() => Date.now());
  const [ownOpen, setOwnOpen] = useState(false);
  const open = listOpen ?? ownOpen;
  const setOpen = (next: boolean) => (onListOpen ? onListOpen(next) : setOwnOpen(next));
  const timed = kTimed.has(kind) && startedAt !== null;
  useEffect(() => {
    if (!timed) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [timed]);
  const { kind: drawn, label } = shown.current;
  // An open list keeps the row shown with its last words.
  const visible = kind !== "hidden" || open;
  return (
    <div className="os-bot-status-row" data-testid="bot-status-row" data-visible={visible} data-kind={drawn} inert={!visible} aria-hidden={!visible}>
      <button type="button" className="os-bot-status-button" aria-label="Ostrel agent activity" aria-expanded={open} onClick={() => setOpen(!open)}>
        <StatusFace kind={drawn} shown={visible} expression={expression} />
        <span data-testid="agent-status-label" className={`os-bot-status-label${kShimmer.has(drawn) ? " ostrel-shimmer" : ""}`}>
          {label}
        </span>
        {timed ? <span className="os-note">{elapsedText(now - (startedAt ?? now))}</span> : null}
      </button>
      {kind === "error" ? (
        <button type="button" className="os-icon-button" aria-label="Dismiss status" title="Dismiss" onClick={onDismiss}>
          ×
        </button>
      ) : null}
      {open ? (
        <ol className="os-run-activity" aria-label="Run activity">
          {(activity.length > 0 ? activity : [label]).map((line, index) => (
            <li key={index}>{line}</li>
          ))}
        </ol>
      ) : null}
    </div>
  );
}
