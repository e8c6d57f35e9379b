"use client";

// The activity row above the composer: the status face, what the agent is
// doing and, while it works, the time since the turn started. Hidden and
// inert when there is nothing to say; it keeps its last words while hidden
// so it can fade out. Its button opens the run's recent activity lines.

import { useEffect, useRef, useState } from "react";
import { AgentFace } from "@/components/agent/agent_face";
import type { Expression } from "@/components/agent/agent_expression";
import { elapsedText, statusKind, statusLabel, type StatusInputs, type StatusKind } from "@/components/agent/agent_status";

const kTimed: ReadonlySet<StatusKind> = new Set(["thinking", "tools", "writing", "steering", "waiting"]);
const kShimmer: ReadonlySet<StatusKind> = new Set(["thinking", "tools", "writing", "steering", "waiting", "control"]);

export interface AgentStatusRowProps {
  inputs: StatusInputs;
  expression: Expression;
  startedAt: number | null;
  activity: readonly string[];
  onDismiss(): void;
}

export function AgentStatusRow({ inputs, expression, startedAt, activity, onDismiss }: AgentStatusRowProps) {
  const kind = statusKind(inputs);
  const shown = useRef<{ kind: StatusKind; label: string }>({ kind: "hidden", label: "" });
  if (kind !== "hidden") shown.current = { kind, label: statusLabel(kind, inputs) };
  const [now, setNow] = useState(() => Date.now());
  const [open, setOpen] = useState(false);
  const timed = kTimed.has(kind) && startedAt !== null;
  useEffect(() => {
    if (!timed) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [timed]);
  const { kind: drawn, label } = shown.current;
  const visible = kind !== "hidden";
  return (
    <div className="os-bot-status-row" data-testid="bot-status-row" data-visible={visible} data-kind={drawn} inert={!visible} aria-hidden={!visible}>
      <button type="button" className="os-bot-status-button" aria-label="Ostrel agent activity" aria-expanded={open} onClick={() => setOpen((on) => !on)}>
        <span data-testid="bot-status-face" data-kind={drawn} className={`os-bot os-bot--${drawn}`}>
          <AgentFace expression={expression} size={20} />
        </span>
        <span data-testid="agent-status-label" className={kShimmer.has(drawn) ? "ostrel-shimmer" : undefined}>
          {label}
        </span>
        {timed ? <span className="os-note">{elapsedText(now - (startedAt ?? now))}</span> : null}
      </button>
      {drawn === "error" && visible ? (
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
