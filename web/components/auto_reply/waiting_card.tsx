"use client";

// One auto-reply waiting to be sent: who gets it, the countdown (ticking
// every second while held), the text, and cancel, edit or send it now.

import { useRef, useState } from "react";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { countdownText, kMaxEditLength, type AutoReplyRecord } from "@/components/auto_reply/auto_reply_rules";
import { runAutoReplyCommand, secondClock } from "@/components/auto_reply/auto_reply_status";

const kFailed = "That did not work. Nothing was sent.";

export interface WaitingCardProps {
  owner: string;
  record: AutoReplyRecord;
  paused: boolean;
  now?: number;
}

// A new card whenever the record's text changes.
export function WaitingCard(props: WaitingCardProps) {
  return <Card key={`${props.record.id}:${props.record.text ?? ""}`} {...props} />;
}

function Card({ owner, record, paused, now: nowOverride }: WaitingCardProps) {
  const sending = record.state === "sending";
  const now = secondClock(record.state === "held" && !paused, nowOverride);
  const [editing, setEditing] = useState<string | null>(null);
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const running = useRef(false);
  const name = record.name?.trim() || "";

  const act = async (busyText: string, command: string, args: Record<string, unknown>, after?: () => void) => {
    if (running.current) return;
    running.current = true;
    setBusy(busyText);
    setError("");
    try {
      await runAutoReplyCommand(command, { expectedOwner: owner, id: record.id, ...args });
      after?.();
    } catch (failure) {
      setError(shownFailure(failure, kFailed));
    } finally {
      running.current = false;
      setBusy("");
    }
  };

  const timer = paused ? "Paused" : sending ? "Sending…" : countdownText(record.dueAt ?? 0, now);
  return (
    <section className="os-card ostrel-auto-reply-waiting" aria-label={`Auto-reply to ${name || "this person"}`}>
      <p>
        <strong>Ostrel will reply to {name || "this person"}</strong> <span role="timer">{timer}</span>
      </p>
      {editing === null ? (
        <p className="ostrel-auto-reply-text">{record.text}</p>
      ) : (
        <textarea aria-label="Auto-reply text" value={editing} maxLength={kMaxEditLength} onChange={(event) => setEditing(event.target.value)} />
      )}
      <p className="os-muted">iMessage · sends as you · cancelled if you reply first or they write again</p>
      {!sending && (
        <div className="os-row">
          {editing === null ? (
            <>
              <Button variant="outline" size="sm" disabled={busy !== ""} onClick={() => void act("Cancelling…", "auto_reply_cancel", {})}>
                {busy === "Cancelling…" ? busy : "Cancel"}
              </Button>
              <Button variant="outline" size="sm" disabled={busy !== ""} onClick={() => setEditing(record.text ?? "")}>
                Edit
              </Button>
              <Button size="sm" disabled={busy !== "" || paused} onClick={() => void act("Sending…", "auto_reply_send_now", {})}>
                {busy === "Sending…" ? busy : "Send now"}
              </Button>
            </>
          ) : (
            <>
              <Button variant="ghost" size="sm" disabled={busy !== ""} onClick={() => setEditing(null)}>
                Discard edit
              </Button>
              <Button
                size="sm"
                disabled={busy !== "" || editing.trim() === ""}
                onClick={() => void act("Saving…", "auto_reply_edit", { text: editing }, () => setEditing(null))}
              >
                {busy === "Saving…" ? busy : "Save edit"}
              </Button>
            </>
          )}
        </div>
      )}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}
