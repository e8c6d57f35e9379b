"use client";

// "Direct messages with @name": the conversation with one person, with the
// inbox switch. The stand-alone form (a contact's card) first asks whether
// Instagram is connected and its inbox on. The panel reads the newest page
// when none was read in the last minute and the last read did not fail, and
// reads nothing while Instagram reads are paused.

import { AlertLine } from "@/components/instagram/alert_line";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { usePageClock } from "@/components/records/page_clock";
import { useAlive } from "@/components/readers/reader_data";
import { instagramQueue } from "@/components/instagram/request_queue";
import { forgetInstagramInbox, instagramReadsPaused, kPausedNotOpened } from "@/components/instagram/conversation";
import { MessageMediaView, type MessageMedia } from "@/components/instagram/message_media";
import { shownTime } from "@/components/instagram/instagram_answer";
import type { Message } from "@/components/instagram/inbox_cache";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import "@/components/instagram/instagram.css";

interface StatusAnswer {
  connected?: boolean;
  result?: { inboxEnabled?: boolean } | null;
}

interface PanelMessage extends Message {
  unsupported?: boolean;
}

interface PanelThread {
  ownerId: string | null;
  participants: { id?: string; username?: string }[];
  messages: PanelMessage[];
  cursor: string | null;
}

interface ThreadAnswer {
  refreshSkipped?: boolean;
  result?: {
    thread?: { ownerId?: string; participants?: { id?: string; username?: string }[]; messages?: PanelMessage[] } | null;
    nextCursor?: string | null;
  } | null;
}

export const kPanelReadGapMs = 60_000;
const kRefreshFailed = "Messages could not refresh. Check Instagram for a connection request, or retry.";
const kNoThread = "Instagram did not return a direct conversation with this account.";

// The sender as the panel names it.
export function senderLabel(message: Message, thread: Pick<PanelThread, "ownerId" | "participants">): string {
  const sender = message.senderId ?? "";
  if (thread.ownerId !== null && sender === thread.ownerId) return "You";
  const participant = thread.participants.find((p) => p.id === sender && typeof p.username === "string" && p.username !== "");
  return participant?.username ?? "Unknown sender";
}

// An older page goes into the same thread: unique by id, in time order.
function joined(older: PanelMessage[], kept: PanelMessage[]): PanelMessage[] {
  const byId = new Map<string, PanelMessage>();
  for (const m of [...older, ...kept]) if (m && typeof m.id === "string") byId.set(m.id, m);
  return [...byId.values()].sort((a, b) => Date.parse(a.publishedAt ?? "") - Date.parse(b.publishedAt ?? "") || 0);
}

function PanelConversation({ owner, username, suspended }: { owner: string; username: string; suspended: boolean }) {
  const clock = usePageClock();
  const shown = useAlive();
  const [thread, setThread] = useState<PanelThread | null>(null);
  const [read, setRead] = useState(false);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [paused, setPaused] = useState<boolean | null>(null);
  const lastRead = useRef<number | null>(null);
  const failed = useRef(false);
  const running = useRef(false);

  const readPause = useCallback(async () => {
    const held = await instagramReadsPaused(owner, clock.now());
    if (shown.current) setPaused(held);
    return held;
  }, [owner, clock]);

  const readPage = useCallback(
    async (cursor: string) => {
      if (running.current) return;
      running.current = true;
      setReading(true);
      setError(null);
      try {
        const answer = await instagramQueue().run<ThreadAnswer>({ action: "profile_thread", handle: username, cursor, expectedOwner: owner }, () => shown.current);
        if (!shown.current || answer.refreshSkipped) return;
        failed.current = false;
        if (cursor === "") lastRead.current = clock.now();
        const page = answer.result?.thread ?? null;
        const next = typeof answer.result?.nextCursor === "string" ? answer.result.nextCursor : null;
        setRead(true);
        if (!page) {
          if (cursor === "") setThread(null);
          return;
        }
        const messages = Array.isArray(page.messages) ? page.messages : [];
        setThread((before) =>
          cursor !== "" && before
            ? { ...before, messages: joined(messages, before.messages), cursor: next }
            : { ownerId: page.ownerId ?? null, participants: Array.isArray(page.participants) ? page.participants : [], messages: joined(messages, []), cursor: next },
        );
      } catch {
        if (!shown.current) return;
        failed.current = true;
        if (cursor === "") lastRead.current = clock.now();
        setError(kRefreshFailed);
        void readPause();
      } finally {
        running.current = false;
        if (shown.current) setReading(false);
      }
    },
    [owner, username, clock, readPause],
  );

  useEffect(() => {
    void readPause();
  }, [readPause]);

  // The automatic read: not while paused or suspended, at most once a
  // minute, and not again after a failure until the owner refreshes.
  useEffect(() => {
    if (paused !== false || suspended || failed.current) return;
    if (lastRead.current !== null && clock.now() - lastRead.current < kPanelReadGapMs) return;
    void readPage("");
  }, [paused, suspended, clock, readPage]);

  const refresh = async () => {
    if (await readPause()) return;
    failed.current = false;
    void readPage("");
  };

  return (
    <div className="os-ig-panel-conversation">
      <Button variant="outline" size="sm" disabled={reading || paused === true} onClick={() => void refresh()}>
        Refresh conversation
      </Button>
      <AlertLine text={error} />
      {!thread && reading ? <p className="os-muted">Loading conversation…</p> : null}
      {!thread && !reading && paused === true ? <p className="os-muted">{kPausedNotOpened}</p> : null}
      {!thread && !reading && read && !error ? <p className="os-muted">{kNoThread}</p> : null}
      {thread ? (
        <div className="os-ig-messages" role="log" aria-label={`Messages with @${username}`}>
          {thread.messages.map((m) => {
            const text = typeof m.text === "string" && m.text.length > 0 ? m.text : null;
            const mine = thread.ownerId !== null && m.senderId === thread.ownerId;
            const unsupported = m.unsupported === true || (!text && !m.media);
            return (
              <div key={m.id} className={`os-ig-message${mine ? " os-ig-message-mine" : ""}`}>
                <div>
                  <span className="os-muted os-ig-time">
                    {senderLabel(m, thread)} · {shownTime(m.publishedAt)}
                  </span>
                  {unsupported ? (
                    <p className="os-muted">Unsupported or disappearing message</p>
                  ) : (
                    <>
                      {text ? <p className={mine ? "os-ig-bubble-mine" : "os-ig-bubble"}>{text}</p> : null}
                      {m.media ? <MessageMediaView owner={owner} media={m.media as MessageMedia} /> : null}
                    </>
                  )}
                </div>
              </div>
            );
          })}
          {thread.cursor ? (
            <Button variant="ghost" size="sm" disabled={reading || paused === true} onClick={() => void readPage(thread.cursor!)}>
              {reading ? "Loading older messages…" : "Load older messages"}
            </Button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function InstagramDirectMessages({
  owner,
  username,
  inboxEnabled,
  suspended = false,
  onInboxChanged,
}: {
  owner: string;
  username: string;
  inboxEnabled: boolean;
  // While set (the person's profile is being read), nothing is read here.
  suspended?: boolean;
  onInboxChanged(enabled: boolean): void;
  onClose?(): void;
}) {
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A new key clears the shown thread after every change of the switch.
  const [round, setRound] = useState(0);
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
      setRound((n) => n + 1);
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
      {inboxEnabled ? <PanelConversation key={`${username}:${round}`} owner={owner} username={username} suspended={suspended} /> : null}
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
