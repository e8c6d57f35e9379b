"use client";

// The per-conversation auto-reply switch inside the reply panel's
// automations: shown only while auto-reply is on, with the reason when the
// conversation is not eligible, and the conversation's current auto-reply.

import { useRef, useState } from "react";
import { shownFailure } from "@/lib/errors";
import { Switch } from "@/components/shell/switch";
import { autoReplyEligibility, currentAutoReply, isWaiting, localClock, type AutoReplyStatus } from "@/components/auto_reply/auto_reply_rules";
import { runAutoReplyCommand } from "@/components/auto_reply/auto_reply_status";
import { WaitingCard } from "@/components/auto_reply/waiting_card";
import { kCanOnlyDraft } from "@/components/auto_reply/experimental_block";
import { shadowEntry } from "@/components/automations/automation_rules";

export interface AutoReplySwitchProps {
  owner: string;
  source: string;
  peer: string;
  personId?: string;
  name: string;
  threadId?: string;
  status: AutoReplyStatus | null;
}

export function AutoReplySwitch({ owner, source, peer, personId, name, threadId, status }: AutoReplySwitchProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  if (!status || status.owner !== owner || status.settings?.enabled !== true) return null;
  const reason = autoReplyEligibility(source, personId, peer);
  const delay = status.settings.delayMinutes ?? 0;
  const allowed = Boolean(personId) && (status.people ?? []).some((person) => person.personId === personId);
  const shadowOn = Boolean(personId && threadId) && shadowEntry(status, threadId!, personId!, peer)?.enabled === true;
  const record = threadId ? currentAutoReply(status, threadId) : null;
  const turn = threadId ? (status.turns ?? []).find((entry) => entry.threadId === threadId) : undefined;
  const label = `Auto-reply for ${name}`;

  const toggle = async (on: boolean) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await runAutoReplyCommand("auto_reply_set_person", { expectedOwner: owner, personId, name, allowed: on });
    } catch (failure) {
      setError(shownFailure(failure, "That did not work. Try again."));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  return (
    <section className="ostrel-auto-reply-switch" aria-label="Auto-reply">
      <p>
        <strong>{label}</strong> <span className="os-badge">Experimental</span>
      </p>
      <p className="os-muted">
        {reason ??
          (status.canSend === false
            ? `When ${name} waits over an hour, Ostrel drafts a reply and holds it for a ${delay}-minute countdown you can cancel; sending iMessages is not available on Linux, so it is never sent as you. Money, plans, sensitive topics and links always wait for you.`
            : `When ${name} waits over an hour, Ostrel drafts a reply and sends it as you in iMessage after a ${delay}-minute countdown you can cancel. Money, plans, sensitive topics and links always wait for you.`)}
      </p>
      {reason === null && <Switch checked={allowed} label={label} disabled={busy || shadowOn} onChange={(on) => void toggle(on)} />}
      {shadowOn && (
        <p className="os-muted">Stop the shadow trial before choosing automatic replies. Observed turns stay unsent; a new incoming turn is required.</p>
      )}
      {allowed && status.canSend === false && <p className="os-warning">{kCanOnlyDraft}</p>}
      {allowed && status.paused === true && <p className="os-warning">Auto-replies are paused. Resume them in Settings → Reply suggestions or the Ostrel tray menu.</p>}
      {record && isWaiting(record) && <WaitingCard owner={owner} record={record} paused={status.paused === true} />}
      {record?.state === "needs_you" && (
        <p className="os-warning">{`Ostrel did not auto-reply: ${record.reason?.trim() || "it needs you"}. The draft above is ready for you to review.`}</p>
      )}
      {record?.state === "sent" && typeof record.sentAt === "number" && (
        <p className="os-muted">{`Ostrel auto-replied ${localClock(record.sentAt)}. It is in Settings → Reply suggestions → Auto-replies.`}</p>
      )}
      {turn?.needsOwnerOutAt ? <p className="os-warning">Automatic replies are waiting for you. Reply personally to resume.</p> : null}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}
