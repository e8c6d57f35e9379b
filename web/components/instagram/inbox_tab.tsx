"use client";

// The Instagram view's Inbox tab: the owner's direct conversations, kept up
// to date about every five minutes while shown (longer after failures), and
// the chosen conversation beside them.

import { AlertLine } from "@/components/instagram/alert_line";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { usePageClock, useTicking } from "@/components/records/page_clock";
import { instagramQueue } from "@/components/instagram/request_queue";
import { InstagramConversation, cachedThread, forgetInstagramInbox, openedThreads, rememberList, rememberedList } from "@/components/instagram/conversation";
import { foldText } from "@/components/readers/reader_kit";
import { shownTime } from "@/components/instagram/instagram_answer";
import { inboxFooter, kPauseReasons, listReadDue, mergeInboxRows, owedSince, rowAge, type CachedProfile, type InboxRow, type ListThread, type SnapshotRow } from "@/components/instagram/inbox_cache";
import { ContactAvatar } from "@/components/readers/reader_parts";
import { useInstagramMatcher } from "@/components/people/instagram_matcher";
import { inboxRowContacts, type RowContact } from "@/components/instagram/inbox_contacts";
import { watchRepliesOwed } from "@/components/replies/replies_watch";
import { ReplyWaitBadge } from "@/components/replies/reply_wait_badge";
import type { ReplySettings } from "@/components/replies/replies_owed";
import { owedItem, useAlive } from "@/components/readers/reader_data";

interface Answer {
  refreshSkipped?: boolean;
  result?: { inboxEnabled?: boolean; threads?: ListThread[] } | null;
  cache?: { profiles?: CachedProfile[] } | null;
}

const kOnText =
  "Your direct conversations. Ostrel keeps this list and the open conversation up to date while it is open, checking about every 5 minutes within Instagram’s limits. Messages you read are kept encrypted on this computer so they open right away next time; turning the inbox off or disconnecting Instagram deletes them. Photos, videos and voice messages load only when shown and their files are never saved. Disappearing content is never opened or kept. Instagram may record access.";
const kOffText =
  "Enable separately to read recent conversations. Instagram may record access; invisible reading is not guaranteed. Messages you read are kept encrypted on this computer until you turn the inbox off or disconnect Instagram, and reach Agent only when you select them. Sending an Agent turn saves those selected quotes with your encrypted chat and shares them with the chosen provider.";

// When the saved activity was checked (seconds), or none.
function snapshotCheckedAt(value: unknown): number | null {
  const at = (value as { checkedAt?: unknown } | null)?.checkedAt;
  return typeof at === "number" && Number.isFinite(at) && at > 0 ? at : null;
}

function snapshotRowsOf(value: unknown): SnapshotRow[] {
  const rows = (value as { rows?: unknown } | null)?.rows;
  if (!Array.isArray(rows)) return [];
  return rows
    .filter((r): r is Record<string, unknown> => !!r && typeof r === "object")
    .map((r) => ({
      id: typeof r.peer === "string" ? r.peer : undefined,
      username: typeof r.username === "string" ? r.username : typeof r.name === "string" ? r.name : undefined,
      lastAt: typeof r.lastAt === "number" ? r.lastAt : null,
      received: typeof r.lastFromMe === "boolean" ? !r.lastFromMe : typeof r.received === "number" ? r.received > 0 : null,
    }));
}

export function InstagramInboxTab({ owner }: { owner: string }) {
  const clock = usePageClock();
  const tick = useTicking(30_000);
  const now = Math.max(tick, clock.now());
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [profiles, setProfiles] = useState<CachedProfile[]>([]);
  const [savedLoaded, setSavedLoaded] = useState(false);
  const [pause, setPause] = useState<{ reason?: string; retryAt?: number } | null>(null);
  const [pauseLoaded, setPauseLoaded] = useState(false);
  const [snapshot, setSnapshot] = useState<SnapshotRow[]>([]);
  const [snapshotAt, setSnapshotAt] = useState<number | null>(null);
  const [list, setList] = useState(() => rememberedList(owner));
  const [reading, setReading] = useState(false);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<InboxRow | null>(null);
  const failures = useRef(0);
  const running = useRef(false);
  const shown = useAlive();
  const { list: owed } = watchRepliesOwed(owner);

  const keepList = useCallback(
    (next: { threads: ListThread[]; listReadAt: number | null }) => {
      const before = rememberedList(owner)?.listReadAt ?? null;
      const kept = { threads: next.threads, listReadAt: before !== null && next.listReadAt !== null ? Math.max(before, next.listReadAt) : next.listReadAt };
      rememberList(owner, kept);
      setList(kept);
    },
    [owner],
  );

  const clearAll = useCallback(() => {
    forgetInstagramInbox(owner);
    setList(null);
    setSnapshot([]);
    setSnapshotAt(null);
    setChosen(null);
    setQuery("");
    dispatchPageEvent(PageEvents.instagramDraft, { owner, text: "" });
  }, [owner]);

  // The switch and the saved copy.
  useEffect(() => {
    instagramQueue()
      .run<Answer>({ action: "status", handle: null }, () => shown.current)
      .then(
        (a) => {
          if (!shown.current || a.refreshSkipped) return;
          setEnabled(a.result?.inboxEnabled === true);
          setProfiles(a.cache?.profiles ?? []);
        },
        () => shown.current && setError("Inbox settings unavailable. Reopen Instagram to retry."),
      );
    invoke<{ owner?: string; inboxEnabled?: boolean; threads?: ListThread[]; listReadAt?: number } | null>("instagram_inbox_saved", { expectedOwner: owner })
      .then((saved) => {
        if (!shown.current || saved?.owner !== owner || !saved.inboxEnabled) return;
        setEnabled(true);
        if (!rememberedList(owner) && Array.isArray(saved.threads)) keepList({ threads: saved.threads, listReadAt: typeof saved.listReadAt === "number" ? saved.listReadAt : null });
      })
      .catch(() => undefined)
      .finally(() => shown.current && setSavedLoaded(true));
  }, [owner, keepList]);

  const readPause = useCallback(async () => {
    try {
      const status = await invoke<{ owner?: string; pause?: { reason?: string; retryAt?: number } | null } | null>("instagram_inbox_view_status", { expectedOwner: owner });
      const p = status?.owner === owner ? status.pause : null;
      if (shown.current) setPause(p && typeof p.retryAt === "number" && p.retryAt * 1000 > clock.now() ? p : null);
    } catch {
      if (shown.current) setPause(null);
    }
    try {
      const saved = await invoke<{ owner?: string; inboxEnabled?: boolean; snapshot?: unknown } | null>("saved_recent_interactions", { expectedOwner: owner, source: "instagram", accessMode: "read_only" });
      const rows = saved?.owner === owner && saved.inboxEnabled ? snapshotRowsOf(saved.snapshot) : [];
      if (shown.current && rows.length > 0) {
        setSnapshot(rows);
        setSnapshotAt(snapshotCheckedAt(saved?.snapshot));
      }
    } catch {
      // The snapshot only adds rows.
    }
    if (shown.current) setPauseLoaded(true);
  }, [owner, clock]);

  useEffect(() => {
    if (enabled) void readPause();
  }, [enabled, readPause]);

  const readList = useCallback(
    async (automatic: boolean) => {
      if (running.current || pause) return;
      running.current = true;
      setReading(true);
      if (!automatic) setError(null);
      try {
        const a = await instagramQueue().run<Answer>({ action: "inbox", handle: null, ...(automatic ? { automatic: true, expectedOwner: owner } : {}) }, () => shown.current);
        if (!shown.current) return;
        if (a.refreshSkipped) {
          keepList({ threads: rememberedList(owner)?.threads ?? [], listReadAt: clock.now() - 240_000 });
          return;
        }
        failures.current = 0;
        if (a.result?.inboxEnabled === false) {
          setEnabled(false);
          clearAll();
          return;
        }
        keepList({ threads: a.result?.threads ?? [], listReadAt: clock.now() });
      } catch {
        failures.current += 1;
        keepList({ threads: rememberedList(owner)?.threads ?? [], listReadAt: clock.now() });
        if (shown.current) setError("Instagram inbox read stopped. Ostrel will try again later; check Instagram for a sign-in challenge.");
        void readPause();
      } finally {
        running.current = false;
        if (shown.current) setReading(false);
      }
    },
    [owner, pause, clock, keepList, clearAll, readPause],
  );

  // Automatic refresh while shown.
  useEffect(() => {
    if (!enabled || !savedLoaded || !pauseLoaded || pause) return;
    const check = () => {
      if (document.visibilityState === "hidden") return;
      if (listReadDue(rememberedList(owner)?.listReadAt ?? null, failures.current, clock.now())) void readList(true);
    };
    check();
    const timer = window.setInterval(check, 30_000);
    document.addEventListener("visibilitychange", check);
    return () => {
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", check);
    };
  }, [enabled, savedLoaded, pauseLoaded, pause, owner, clock, readList]);

  const toggle = async () => {
    setChanging(true);
    try {
      const a = await instagramQueue().run<Answer>({ action: enabled ? "inbox_disable" : "inbox_enable", handle: null });
      const on = a.result?.inboxEnabled === true;
      setEnabled(on);
      if (!on) clearAll();
    } catch {
      setError("Inbox access could not change. Try again.");
    } finally {
      setChanging(false);
    }
  };

  const rows = useMemo(() => mergeInboxRows(enabled ? snapshot : [], enabled ? (list?.threads ?? []) : [], profiles, now), [enabled, snapshot, list, profiles, now]);
  // The contacts of the rows, from the Instagram matcher while the inbox is on.
  const partners = useMemo(() => (enabled ? rows.map((r) => ({ peer: r.peer, name: r.username })) : []), [enabled, rows]);
  const known = useInstagramMatcher(owner, partners);
  const contacts = useMemo(() => inboxRowContacts(rows, known), [rows, known]);
  const contactOf = (row: InboxRow): RowContact => contacts.get(row.peer) ?? { name: row.fullName ?? row.username, status: { status: "none" } };
  const folded = foldText(query.trim());
  const shownRows = folded
    ? rows.filter((r) => foldText(`${r.username} ${r.fullName ?? ""} ${contactOf(r).contactName ?? ""}`).includes(folded))
    : rows;
  // With two characters or more, the text messages of the conversations
  // opened in this window that hold the query, newest first.
  const hits = useMemo(() => {
    if (folded.length < 2) return null;
    const found: Array<{ peer: string; username: string; id: string; text: string; at: string }> = [];
    for (const [peer, thread] of openedThreads(owner)) {
      const row = rows.find((r) => r.peer === peer);
      for (const m of thread.messages) {
        if (typeof m.text === "string" && foldText(m.text).includes(folded)) found.push({ peer, username: row?.username ?? peer.replace(/^@/, ""), id: m.id, text: m.text, at: m.publishedAt ?? "" });
      }
    }
    return found.sort((a, b) => (Date.parse(b.at) || 0) - (Date.parse(a.at) || 0)).slice(0, 50);
  }, [folded, owner, rows]);

  const preview = (row: InboxRow): string => {
    const last = cachedThread(owner, row.peer)?.messages.at(-1);
    if (last) {
      const mine = last.senderId !== undefined && last.senderId === cachedThread(owner, row.peer)?.ownerId;
      const body = last.text ? last.text : last.media?.kind === "disappearing" ? "Disappearing message" : "Sent an attachment";
      return `${mine ? "You: " : ""}${body}`;
    }
    if (row.lastFromThem === null) return `@${row.username}`;
    return row.lastFromThem ? "Sent you a message" : "You sent a message";
  };

  return (
    <section aria-label="Instagram inbox" className="os-card">
      <h2 className="os-card-title">Instagram inbox</h2>
      <p className="os-muted">{enabled ? kOnText : kOffText}</p>
      <Button variant="outline" size="sm" disabled={enabled === null || changing} onClick={() => void toggle()}>
        {enabled ? "Turn inbox off" : "Enable Instagram inbox"}
      </Button>
      {pause ? (
        <p role="status" className="os-notice">
          {kPauseReasons[pause.reason ?? ""] ?? "Instagram reads are paused"}, so Ostrel is not reading Instagram until{" "}
          {new Date((pause.retryAt ?? 0) * 1000).toLocaleString("en-US", { weekday: "short", hour: "numeric", minute: "2-digit" })}. Conversations already open here stay
          available; open Instagram to resolve any request.
        </p>
      ) : null}
      <AlertLine text={error} />
      {enabled ? (
        chosen ? (
          <InstagramConversation
            owner={owner}
            peer={chosen.peer}
            username={chosen.username}
            name={contacts.get(chosen.peer)?.contactName ?? chosen.fullName ?? `@${chosen.username}`}
            known={known}
            reply={owedItem(owed, "instagram", chosen.peer)}
            settings={(owed?.settings as ReplySettings | undefined) ?? null}
            picture={chosen.avatar}
            paused={pauseLoaded ? pause !== null : undefined}
            onBack={() => setChosen(null)}
          />
        ) : (
          <>
            <div className="os-row">
              <h3 className="os-grow">Messages</h3>
              <Button
                variant="ghost"
                size="sm"
                disabled={reading}
                onClick={() => {
                  void readPause();
                  void readList(false);
                }}
              >
                {reading ? "Updating…" : "Refresh"}
              </Button>
            </div>
            <input type="search" aria-label="Search conversations and messages" placeholder="Search" value={query} onChange={(e) => setQuery(e.target.value)} />
            {shownRows.length === 0 ? (
              <p className="os-muted">
                {folded ? "No conversations match." : reading ? "Loading your conversations…" : pause ? "No saved conversations yet. They load when Instagram reads resume." : "No conversations yet."}
              </p>
            ) : (
              <ul className="os-list" aria-label="Instagram conversations">
                {shownRows.map((row, i) => {
                  const item = owedItem(owed, "instagram", row.peer);
                  const waiting = owedSince(row, item?.receivedAt ?? null);
                  return (
                    <li key={row.peer}>
                      <button type="button" className={`os-ig-person-row${item ? " os-ig-reply-owed" : ""}`} onClick={() => setChosen(row)}>
                        <ContactAvatar owner={owner} name={contactOf(row).name} webPicture={contactOf(row).photo} instagramPicture={i < 60 ? row.avatar : null} size={56} />
                        <span className="os-grow">
                          <span className="os-row-title">{contactOf(row).name}</span> <span className={item ? "os-ig-owed-age" : "os-muted"}>{rowAge(row.lastAt, now)}</span>
                          <span className="os-muted"> · {preview(row)}</span>
                        </span>
                        {waiting ? <ReplyWaitBadge since={waiting} now={now / 1000} /> : null}
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
            {hits ? (
              <div aria-label="Messages that match">
                <p className="os-row-title">Messages</p>
                {hits.length === 0 ? (
                  <p className="os-muted">No messages match in conversations opened here.</p>
                ) : (
                  <ul className="os-list">
                    {hits.map((h) => (
                      <li key={`${h.peer}:${h.id}`}>
                        <button
                          type="button"
                          onClick={() => {
                            const row = rows.find((r) => r.peer === h.peer);
                            if (row) setChosen(row);
                          }}
                        >
                          @{h.username} · {shownTime(h.at)} · {h.text}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </div>
            ) : null}
            <p className="os-muted">{inboxFooter(reading, list?.listReadAt ?? null, snapshotAt, now)}</p>
            {!chosen ? (
              <div>
                <p className="os-row-title">Your messages</p>
                <p className="os-muted">Choose a conversation to read it here. Messages stay on this computer, encrypted, and are not sent to the assistant.</p>
              </div>
            ) : null}
          </>
        )
      ) : null}
    </section>
  );
}
