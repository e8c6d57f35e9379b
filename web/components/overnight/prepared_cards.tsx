"use client";

// The prepared overnight cards and what pressing one does, on Today and in
// the Inbox feed.

import { useState } from "react";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import type { ReplyItem } from "@/components/replies/replies_owed";
import { markCard, type DigestCard, type OvernightDigest } from "@/components/overnight/digest";

export const kCardUpdateFailed = "Could not update this card. Try again.";
export const kReplyGone = "This reply was already handled or its app’s access is Off.";

export interface CardHost {
  owner: string;
  day: string;
  replies: readonly ReplyItem[];
  onDigest(digest: OvernightDigest): void;
  onOpenCalendar(): void;
}

export function PreparedCardAction({ host, card }: { host: CardHost; card: DigestCard }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [reply, setReply] = useState<ReplyItem | null>(null);
  const mark = async (state: "done" | "dismissed") => {
    setBusy(true);
    setError("");
    try {
      const digest = await markCard(host.owner, host.day, card.id, state);
      if (digest) host.onDigest(digest);
    } catch {
      setError(kCardUpdateFailed);
    } finally {
      setBusy(false);
    }
  };
  let action = null;
  if (card.kind === "reply_draft") {
    action = (
      <Button
        size="sm"
        disabled={busy}
        onClick={() => {
          const item = host.replies.find((r) => r.threadId === card.threadId) ?? null;
          if (item) setReply(item);
          else setError(kReplyGone);
        }}
      >
        Draft reply
      </Button>
    );
  } else if (card.kind === "chat") {
    action = (
      <Button
        size="sm"
        disabled={busy}
        onClick={() => {
          if (card.question) dispatchPageEvent(PageEvents.agentQuestion, { owner: host.owner, text: card.question });
          void mark("done");
        }}
      >
        Prepare in chat
      </Button>
    );
  } else if (card.kind === "calendar") {
    action = (
      <Button
        size="sm"
        disabled={busy}
        onClick={() => {
          host.onOpenCalendar();
          void mark("done");
        }}
      >
        Open Calendar
      </Button>
    );
  }
  return (
    <div className="os-card-actions">
      {action}
      <Button variant="ghost" size="sm" aria-label={`Dismiss ${card.title}`} disabled={busy} onClick={() => void mark("dismissed")}>
        Dismiss
      </Button>
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
      {reply ? (
        <ReplyDraftPanel
          owner={host.owner}
          source={reply.source}
          peer={reply.peer}
          name={reply.name || reply.contactName || reply.peer}
          item={reply}
          onClose={() => {
            setReply(null);
            void mark("done");
          }}
        />
      ) : null}
    </div>
  );
}
