"use client";

// One Instagram direct conversation, opened from the Inbox or a contact. The
// window keeps what it read per owner, so reopening within five minutes
// needs no read; a saved copy stands in until the first read. The owner may
// quote selected messages into the assistant's draft.

import { AlertLine, StatusLine } from "@/components/instagram/alert_line";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { usePageClock } from "@/components/records/page_clock";
import { canSendFrom } from "@/components/send/send_rules";
import { readPermissionSettings } from "@/components/permissions/permission_settings";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import type { ReplyItem, ReplySettings } from "@/components/replies/replies_owed";
import { instagramQueue } from "@/components/instagram/request_queue";
import { MessageMediaView, type MessageMedia } from "@/components/instagram/message_media";
import { mergeThreadPage, quotedSelection, threadStale, threadWaitSince, type CachedThread, type ListThread, type Message } from "@/components/instagram/inbox_cache";
import { shownTime } from "@/components/instagram/instagram_answer";
import "@/components/instagram/instagram.css";
import { useAlive } from "@/components/readers/reader_data";
import { ContactAvatar } from "@/components/readers/reader_parts";
import { ReplyWaitBadge } from "@/components/replies/reply_wait_badge";
import { useInstagramMatcher } from "@/components/people/instagram_matcher";
import { InstagramContactLinkDialog } from "@/components/people/instagram_link_dialog";
import type { InstagramMatcherData } from "@/components/people/contact_matches";
import { validInstagramId, validInstagramUsername } from "@/components/people/people_names";
import { contactSuffix, rowContact, showsLinkChip } from "@/components/instagram/inbox_contacts";
import { keptFromBottom, kOlderMessagesTopPx, nearTop } from "@/components/instagram/scroll_edges";

// The window's conversations, per owner and peer.
const memory = new Map<string, Map<string, CachedThread>>();

export function cachedThread(owner: string, peer: string): CachedThread | null {
  return memory.get(owner)?.get(peer) ?? null;
}

function remember(owner: string, peer: string, thread: CachedThread): void {
  let mine = memory.get(owner);
  if (!mine) {
    mine = new Map();
    memory.set(owner, mine);
  }
  mine.set(peer, thread);
}

// Every conversation the window read for the owner, by peer.
export function openedThreads(owner: string): ReadonlyMap<string, CachedThread> {
  return memory.get(owner) ?? new Map();
}

// The window's conversation list, per owner: the threads and when they were read.
export interface ListMemory {
  threads: ListThread[];
  listReadAt: number | null;
}
const lists = new Map<string, ListMemory>();

export function rememberedList(owner: string): ListMemory | null {
  return lists.get(owner) ?? null;
}

export function rememberList(owner: string, list: ListMemory): void {
  lists.set(owner, list);
}

// Turning the inbox off or disconnecting forgets what the window read.
export function forgetInstagramInbox(owner: string): void {
  memory.delete(owner);
  lists.delete(owner);
}

interface ThreadAnswer {
  refreshSkipped?: boolean;
  // The cursor of older messages stands beside the thread.
  result?: { thread?: { ownerId?: string; messages?: Message[] } | null; nextCursor?: string | null } | null;
}

interface ViewStatus {
  owner?: string;
  pause?: { retryAt?: number } | null;
}

// Whether the owner's Instagram message reads are paused now; a failed
// question counts as not paused (the back end refuses a paused read itself).
export async function instagramReadsPaused(owner: string, now: number): Promise<boolean> {
  try {
    const status = await invoke<ViewStatus | null>("instagram_inbox_view_status", { expectedOwner: owner });
    const retryAt = status?.owner === owner ? status.pause?.retryAt : undefined;
    return typeof retryAt === "number" && retryAt * 1000 > now;
  } catch {
    return false;
  }
}

export const kPausedNotOpened = "Instagram reads are paused, so this conversation was not opened.";

const kNeverSends = "Ostrel never sends Instagram messages. Draft a reply here, then send it from Instagram.";

export interface InstagramConversationProps {
  owner: string;
  // The peer's account id; unknown when opened from a user name alone.
  peer: string | null;
  username: string;
  name: string;
  reply?: ReplyItem | null;
  settings?: ReplySettings | null;
  // What the list's Instagram matcher knows; without it the conversation
  // matches its own partner.
  known?: InstagramMatcherData | null;
  // The person's Instagram picture, as the list shows it.
  picture?: string | null;
  // Whether Instagram reads are paused, as the list knows it; without it the
  // conversation asks before it reads.
  paused?: boolean;
  onBack(): void;
}

export function InstagramConversation({ owner, peer: peerId, username, name, reply = null, settings = null, known, picture = null, paused, onBack }: InstagramConversationProps) {
  const clock = usePageClock();
  const peer = peerId ?? `@${username.toLowerCase()}`;
  const linkable = validInstagramId(peerId) && validInstagramUsername(username);
  const ownPartner = useMemo(() => (known === undefined && linkable ? [{ peer: peerId!, name: username }] : []), [known, linkable, peerId, username]);
  const ownData = useInstagramMatcher(owner, ownPartner);
  const matcher = known === undefined ? ownData : known;
  const contact = linkable ? rowContact({ peer: peerId!, username, fullName: null }, matcher) : null;
  const status = contact?.status ?? null;
  const [thread, setThread] = useState<CachedThread | null>(() => cachedThread(owner, peer));
  const [reading, setReading] = useState(false);
  const [read, setRead] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [replying, setReplying] = useState(false);
  const [canSend, setCanSend] = useState<boolean | null>(null);
  const [pausedHere, setPausedHere] = useState(false);
  const isPaused = paused ?? pausedHere;
  const pausedRef = useRef(isPaused);
  pausedRef.current = isPaused;
  const running = useRef(false);
  const shown = useAlive();
  const threadRef = useRef(thread);
  threadRef.current = thread;
  const log = useRef<HTMLDivElement>(null);
  // Where the list stood when older messages were asked for.
  const before = useRef<{ scrollTop: number; scrollHeight: number } | null>(null);


  useEffect(() => {
    let gone = false;
    void canSendFrom("instagram", owner, readPermissionSettings()).then((can) => !gone && setCanSend(can));
    return () => {
      gone = true;
    };
  }, [owner]);

  const readPage = useCallback(
    async (cursor: string, automatic: boolean) => {
      // No conversation is read while Instagram reads are paused.
      if (running.current || pausedRef.current) return;
      running.current = true;
      setReading(true);
      if (!automatic) setError(null);
      try {
        const answer = await instagramQueue().run<ThreadAnswer>(
          { action: "profile_thread", handle: username, cursor, expectedOwner: owner, ...(automatic ? { automatic: true } : {}) },
          () => shown.current,
        );
        if (!shown.current || answer.refreshSkipped) return;
        const page = answer.result?.thread;
        const next = answer.result?.nextCursor;
        const merged = mergeThreadPage(threadRef.current, { messages: page?.messages ?? [], ownerId: page?.ownerId ?? null, nextCursor: typeof next === "string" ? next : null }, cursor !== "", clock.now());
        remember(owner, peer, merged);
        setThread(merged);
        setRead(true);
      } catch (e) {
        if (shown.current && !automatic) setError(failureText(e).trim() || "Messages could not load. Check Instagram for a connection request, or retry.");
      } finally {
        running.current = false;
        if (shown.current) setReading(false);
      }
    },
    [owner, peer, username, clock],
  );

  // The saved copy first, then a read when nothing fresh is in memory.
  useEffect(() => {
    let gone = false;
    (async () => {
      let cache = cachedThread(owner, peer);
      if (!cache && peerId && /^[0-9]{1,80}$/.test(peerId)) {
        try {
          const saved = await invoke<{ messages?: Message[]; ownerId?: string; cursor?: string | null } | null>("instagram_thread_saved", { expectedOwner: owner, peer });
          if (!gone && saved?.messages && saved.messages.length > 0) {
            cache = { messages: saved.messages, ownerId: saved.ownerId ?? null, cursor: saved.cursor ?? null, readAt: null, olderUnknown: !saved.cursor };
            // The read below joins its page to the saved copy, before React renders it.
            threadRef.current = cache;
            setThread(cache);
          }
        } catch {
          // Without a saved copy the read below fills the conversation.
        }
      }
      if (gone || paused) return;
      if (!cache || threadStale(cache.readAt, clock.now())) {
        if (paused === undefined) {
          const held = await instagramReadsPaused(owner, clock.now());
          if (gone) return;
          pausedRef.current = held;
          setPausedHere(held);
          if (held) return;
        }
        void readPage("", cache !== null);
      }
    })();
    return () => {
      gone = true;
    };
  }, [owner, peer, clock, readPage, paused]);

  // Older messages go above what the owner was reading, which stays in place.
  useLayoutEffect(() => {
    const box = log.current;
    const held = before.current;
    if (!box || !held || reading) return;
    before.current = null;
    box.scrollTop = keptFromBottom(held, box.scrollHeight);
  }, [thread, reading]);

  const loadOlder = () => {
    const cursor = threadRef.current?.cursor;
    if (!cursor || running.current || pausedRef.current) return;
    if (log.current) before.current = { scrollTop: log.current.scrollTop, scrollHeight: log.current.scrollHeight };
    void readPage(cursor, false);
  };

  const messages = thread?.messages ?? [];
  const ownerId = thread?.ownerId ?? null;
  const hasText = messages.some((m) => typeof m.text === "string" && m.text.length > 0);

  const useSelection = () => {
    const quote = quotedSelection(username, messages, selected, ownerId);
    if ("error" in quote) {
      setError(quote.error);
      return;
    }
    dispatchPageEvent(PageEvents.instagramDraft, { owner, text: quote.text });
    setSelecting(false);
    setSelected(new Set());
    setError(null);
    setNotice("Selected messages are in the Agent draft. Review them and choose a provider before sending.");
  };

  const openApp = () =>
    invoke("open_reply_app", { expectedOwner: owner, source: "instagram", peer }).catch((e) => setNotice(failureText(e).trim() || "Instagram could not open."));

  return (
    <section aria-label={`Instagram conversation with ${name}`} className="os-conversation-pane os-ig-conversation">
      <header className="os-card-head">
        <Button variant="ghost" size="sm" onClick={onBack}>
          Back to conversations
        </Button>
        <ContactAvatar owner={owner} name={name} webPicture={contact?.photo ?? null} instagramPicture={picture} size={44} />
        <div className="os-grow">
          <div className="os-row-title">{name}</div>
          <div className="os-muted">
            @{username}
            {status ? contactSuffix(status) : ""}
          </div>
        </div>
        {linkable && status && showsLinkChip(peerId!, status, matcher) ? (
          <InstagramContactLinkDialog owner={owner} instagramId={peerId!} username={username} deferred known={matcher} />
        ) : null}
        {peerId ? (
          <Button variant="outline" size="sm" onClick={() => setReplying(!replying)}>
            {replying ? "Close draft" : reply?.draft ? "Open draft" : "Draft reply"}
          </Button>
        ) : null}
        {peerId ? (
          <Button variant="ghost" size="sm" onClick={() => void openApp()}>
            Open in Instagram
          </Button>
        ) : null}
      </header>
      {(() => {
        const since = threadWaitSince(messages, ownerId, reply?.receivedAt ?? null);
        return since ? (
          <div className="os-ig-conversation-wait">
            <ReplyWaitBadge since={since} detail />
          </div>
        ) : null;
      })()}
      <div
        ref={log}
        className="os-ig-messages"
        role="log"
        aria-label="Messages"
        onScroll={(e) => {
          if (nearTop(e.currentTarget, kOlderMessagesTopPx)) loadOlder();
        }}
      >
        {thread?.cursor ? (
          <Button variant="ghost" size="sm" disabled={reading || isPaused} onClick={loadOlder}>
            {reading ? "Loading older messages…" : "Older messages"}
          </Button>
        ) : null}
        {!thread && reading ? <p className="os-muted">Loading conversation…</p> : null}
        {!thread && !reading && isPaused ? <p className="os-muted">{kPausedNotOpened}</p> : null}
        {read && messages.length === 0 ? <p className="os-muted">Instagram did not return messages for this conversation.</p> : null}
        {messages.map((m) => {
          const mine = ownerId !== null && m.senderId === ownerId;
          const text = typeof m.text === "string" && m.text.length > 0 ? m.text : null;
          return (
            <div key={m.id} className={`os-ig-message${mine ? " os-ig-message-mine" : ""}`}>
              {selecting && text ? (
                <input
                  type="checkbox"
                  aria-label={`Select message ${m.id}`}
                  checked={selected.has(m.id)}
                  onChange={(e) => {
                    const next = new Set(selected);
                    if (e.target.checked) next.add(m.id);
                    else next.delete(m.id);
                    setSelected(next);
                  }}
                />
              ) : null}
              <div>
                {m.media ? <MessageMediaView owner={owner} media={m.media as MessageMedia} /> : null}
                {text ? <p className={mine ? "os-ig-bubble-mine" : "os-ig-bubble"}>{text}</p> : !m.media ? <p className="os-muted">Unsupported message — open Instagram to view</p> : null}
                <span className="os-muted os-ig-time">{shownTime(m.publishedAt)}</span>
              </div>
            </div>
          );
        })}
      </div>
      <AlertLine text={error} />
      <StatusLine text={notice} />
      <footer className="os-ig-footer">
        {replying && peerId ? (
          <ReplyDraftPanel owner={owner} source="instagram" peer={peerId} name={name} item={reply} settings={settings} onClose={() => setReplying(false)} />
        ) : selecting ? (
          <div className="os-row">
            <Button disabled={selected.size === 0} onClick={useSelection}>
              Use selected messages in Agent draft
            </Button>
            <Button
              variant="ghost"
              onClick={() => {
                setSelecting(false);
                setSelected(new Set());
              }}
            >
              Cancel
            </Button>
          </div>
        ) : (
          <div className="os-row">
            {peerId ? (
              <button type="button" className="os-pill" onClick={() => setReplying(true)}>
                {reply ? `Reply to ${name}…` : "Message…"}
              </button>
            ) : null}
            <Button variant="outline" size="sm" disabled={!hasText} onClick={() => setSelecting(true)}>
              Select for Agent
            </Button>
          </div>
        )}
        {canSend === false ? <p className="os-muted">{kNeverSends}</p> : null}
      </footer>
    </section>
  );
}
