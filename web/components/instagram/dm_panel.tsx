"use client";

// "Direct messages with @name": the conversation with one person, with the
// inbox switch. The stand-alone form (a contact's card, Recently in touch)
// first asks whether Instagram is connected and its inbox on.

import { AlertLine } from "@/components/instagram/alert_line";
import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { instagramQueue } from "@/components/instagram/request_queue";
import { InstagramConversation, forgetInstagramInbox } from "@/components/instagram/conversation";
import { dispatchPageEvent, PageEvents } from "@/lib/events";

interface StatusAnswer {
  connected?: boolean;
  result?: { inboxEnabled?: boolean } | null;
}

export function InstagramDirectMessages({
  owner,
  username,
  inboxEnabled,
  onInboxChanged,
  onClose,
}: {
  owner: string;
  username: string;
  inboxEnabled: boolean;
  onInboxChanged(enabled: boolean): void;
  onClose(): void;
}) {
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const toggle = async () => {
    setChanging(true);
    setError(null);
    try {
      const answer = await instagramQueue().run<StatusAnswer>({ action: inboxEnabled ? "inbox_disable" : "inbox_enable", handle: null, expectedOwner: owner });
      const on = answer.result?.inboxEnabled === true;
      if (!on) {
        forgetInstagramInbox(owner);
        dispatchPageEvent(PageEvents.instagramDraft, { owner, text: "" });
      }
      onInboxChanged(on);
    } catch {
      setError("Inbox access could not change. Try again.");
    } finally {
      setChanging(false);
    }
  };
  return (
    <section className="os-card" aria-label={`Direct messages with @${username}`}>
      <h3 className="os-card-title">Direct messages with @{username}</h3>
      <p className="os-muted">
        {inboxEnabled ? "Recent messages load when you open this profile. Load older messages below." : "Enable Inbox access to load this conversation automatically."}
        {" Messages are kept encrypted on this computer and are not sent to Agent. Photos and videos load when shown; disappearing content is never loaded or kept. Instagram may record access."}
      </p>
      <Button variant="outline" size="sm" disabled={changing} onClick={() => void toggle()}>
        {inboxEnabled ? "Turn inbox off" : "Enable Instagram inbox"}
      </Button>
      <AlertLine text={error} />
      {inboxEnabled ? <InstagramConversation key={username} owner={owner} peer={null} username={username} name={`@${username}`} onBack={onClose} /> : null}
    </section>
  );
}

export function InstagramMessagesStandalone({ owner, username, onClose }: { owner: string; username: string; onClose(): void }) {
  const [state, setState] = useState<"opening" | "failed" | { inbox: boolean }>("opening");
  useEffect(() => {
    let gone = false;
    invoke<StatusAnswer | null>("instagram_operation", { action: "status", handle: null }).then(
      (answer) => !gone && setState(answer?.connected ? { inbox: answer.result?.inboxEnabled === true } : "failed"),
      () => !gone && setState("failed"),
    );
    return () => {
      gone = true;
    };
  }, [owner]);
  if (state === "opening") return <p className="os-muted">Opening Instagram…</p>;
  if (state === "failed") return <p className="os-alert">Instagram is not connected on this computer. Connect it in Integrations → Instagram.</p>;
  return <InstagramDirectMessages owner={owner} username={username} inboxEnabled={state.inbox} onInboxChanged={(inbox) => setState({ inbox })} onClose={onClose} />;
}
