"use client";

// Asks whether this message may run on another runtime when the chosen one
// is unavailable or out of usage.

import { Button } from "@/components/shell/button";

export type FailoverRuntime = "codex" | "claude" | "cursor" | "local";

export function runtimeName(runtime: FailoverRuntime | string): string {
  switch (runtime) {
    case "codex":
      return "Codex";
    case "claude":
    case "claude_code":
      return "Claude";
    case "cursor":
      return "Cursor";
    case "local":
      return "your local model";
    default:
      return runtime;
  }
}

export interface FailoverQuestion {
  from: string;
  to: string;
  // unavailable: could not connect before the message started; failed: hit
  // the limit during it; out_of_usage: known to be out before it started.
  reason: "unavailable" | "failed" | "out_of_usage";
  // When usage returns, already written for the owner.
  untilText?: string;
}

export interface FailoverCardProps {
  question: FailoverQuestion;
  disabled?: boolean;
  onUse(): void;
  onDecline(): void;
}

export function failoverText(question: FailoverQuestion): { heading: string; body: string } {
  const from = runtimeName(question.from);
  const to = runtimeName(question.to);
  const heading = question.reason === "unavailable" ? `${from} is unavailable` : `${from} is out of usage`;
  const first =
    question.reason === "unavailable"
      ? `${from} could not connect before this message started.`
      : question.reason === "failed"
        ? `${from} hit its usage limit during this message.`
        : `${from} is out of usage${question.untilText ? ` until ${question.untilText}` : ""}.`;
  const local = question.to === "local" ? " Local models have no tools." : "";
  return { heading, body: `${first} Use ${to} with its default model for this message?${local}` };
}

export function FailoverCard({ question, disabled, onUse, onDecline }: FailoverCardProps) {
  const { heading, body } = failoverText(question);
  return (
    <section className="os-chat-card os-failover-card" aria-label={heading}>
      <div className="os-card-title">{heading}</div>
      <p>{body}</p>
      <div className="os-button-row">
        <Button size="sm" disabled={disabled} onClick={onUse}>{`Use ${runtimeName(question.to)}`}</Button>
        <Button size="sm" variant="secondary" disabled={disabled} onClick={onDecline}>
          {question.reason === "failed" ? "Not now" : `Keep ${runtimeName(question.from)}`}
        </Button>
      </div>
    </section>
  );
}
