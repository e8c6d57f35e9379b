"use client";

// "Recently in touch": per source, who the owner exchanged direct messages
// with in the last 30 days, as metadata saved encrypted on this computer. Rows
// open the local conversation panel, link the partner to a contact or open
// the reply panel.

import { useCallback, useEffect, useRef, useState } from "react";
import { AppMark } from "@/components/shell/app_mark";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import type { AccessMode } from "@/components/permissions/permission_settings";
import { communicationKey, type ReplySettings } from "@/components/replies/replies_owed";
import { useAutoDraftRunner, watchRepliesOwed } from "@/components/replies/replies_watch";
import { ReplyWaitBadge } from "@/components/replies/reply_wait_badge";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import { useContactsRefresh } from "@/components/people/contacts_refresh";
import { distinctKeys, instagramStatus, readCommunicationMatches } from "@/components/people/contact_matches";
import { useInstagramMatcher } from "@/components/people/instagram_matcher";
import { InstagramContactLinkDialog } from "@/components/people/instagram_link_dialog";
import { InstagramConversation } from "@/components/instagram/conversation";
import { PeerContactLinkDialog } from "@/components/people/peer_link_dialog";
import { resolveMatches, validInstagramId, validInstagramUsername, type MatchMap } from "@/components/people/people_names";
import { owedItem, useAccessMode, useAlive } from "@/components/readers/reader_data";
import { LocalConversationPanel } from "@/components/recent/local_conversation_panel";
import "@/components/readers/readers.css";
import {
  automaticRetryDelay,
  isRetryable,
  jobOf,
  RECENT_SOURCES,
  rowOffersLink,
  rowStatusText,
  rowWaitingSince,
  snapshotOf,
  SOURCE_TITLES,
  timeText,
  type IngestionJob,
  type RecentSource,
  type Snapshot,
} from "@/components/recent/recent_rules";

const kReadFailed = "Recent activity could not open. Your source app was not changed.";
const kImportFailed = "Saved import could not finish. Your existing observations are preserved.";
const kNoActivity = "No direct activity found in the available 30-day window.";

const READ_COMMANDS: Record<RecentSource, string> = {
  messages: "recent_local_interactions",
  whatsapp: "recent_local_interactions",
  signal: "signal_recent_activity",
  telegram: "telegram_import_activity",
};

export function RecentlyInTouch({ owner }: { owner: string | null }) {
  const messagesMode = useAccessMode("messages").mode;
  const whatsappMode = useAccessMode("whatsapp").mode;
  const readable = messagesMode !== "off" || whatsappMode !== "off";
  const { list } = watchRepliesOwed(owner, readable);
  useAutoDraftRunner(owner, list);
  return (
    <section className="ostrel-recent" aria-label="Recently in touch">
      <h2 className="os-section-heading">Recently in touch</h2>
      <p className="os-muted">
        Direct conversations from the last 30 days, read on this computer. Signal covers received device events; Telegram covers your selected export.
        Instagram shows the DM activity last saved by contact updates, only while its inbox is on. Groups are excluded. Message text is not included.
        Successful metadata reads are saved encrypted on this computer. The assistant gets Recent conversations (metadata) by default, so it knows when you
        last messaged each contact; turn it off in the assistant’s context options.
      </p>
      {RECENT_SOURCES.map((source) => (
        <ModeCard key={source} owner={owner} source={source} />
      ))}
      <InstagramRecentCard owner={owner} />
    </section>
  );
}

// A source card, re-created when the owner or its access mode changes.
export function ModeCard({ owner, source }: { owner: string | null; source: RecentSource }) {
  const { mode } = useAccessMode(source);
  return <RecentSourceCard key={`${owner ?? ""}:${mode}`} owner={owner} source={source} mode={mode} />;
}

export function RecentSourceCard({ owner, source, mode, now = Date.now }: { owner: string | null; source: RecentSource; mode: AccessMode; now?: () => number }) {
  const permissions = usePermissionsOptional();
  const contacts = useContactsRefresh();
  const alive = useAlive();
  const title = SOURCE_TITLES[source];
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [matches, setMatches] = useState<MatchMap | null>(null);
  const [job, setJob] = useState<IngestionJob | null>(null);
  const [reading, setReading] = useState(false);
  const [controlling, setControlling] = useState(false);
  const [error, setError] = useState("");
  const [retriesStopped, setRetriesStopped] = useState(false);
  const [openPeer, setOpenPeer] = useState<{ peer: string; name: string } | null>(null);
  const [replyRow, setReplyRow] = useState<string | null>(null);
  const ticket = useRef(0);
  const readable = Boolean(owner) && mode !== "off";
  const { list: owed } = watchRepliesOwed(owner, readable && (source === "messages" || source === "whatsapp"));

  const matched = useCallback(
    async (snap: Snapshot): Promise<MatchMap> => {
      if (!owner) return {};
      try {
        return (await readCommunicationMatches(owner, distinctKeys(snap.rows.map((row) => communicationKey(row.peer))))) ?? {};
      } catch {
        return {};
      }
    },
    [owner],
  );

  const loadSaved = useCallback(async () => {
    if (!owner) return;
    const mine = ++ticket.current;
    try {
      const answer = await invoke<{ owner?: unknown; snapshot?: unknown; ingestion?: unknown } | null>("saved_recent_interactions", {
        expectedOwner: owner,
        source,
        accessMode: mode,
      });
      if (!alive.current || mine !== ticket.current || !answer || answer.owner !== owner) return;
      setJob(jobOf(answer.ingestion));
      const snap = snapshotOf(answer.snapshot);
      if (!snap) return;
      const found = await matched(snap);
      if (!alive.current || mine !== ticket.current) return;
      setMatches(found);
      setSnapshot(snap);
    } catch {
      // The card keeps what it shows.
    }
  }, [owner, source, mode, matched, alive]);

  useEffect(() => {
    void loadSaved();
  }, [loadSaved, contacts.revision]);

  useEffect(
    () => () => {
      if (mode === "off") return;
      if (source === "signal") invoke("signal_cancel_operations").catch(() => undefined);
      if (source === "telegram") invoke("telegram_cancel_import").catch(() => undefined);
    },
    [source, mode],
  );

  const read = async () => {
    if (!owner || reading || controlling) return;
    setReading(true);
    setError("");
    setRetriesStopped(false);
    const mine = ++ticket.current;
    try {
      const answer = await invoke(READ_COMMANDS[source], { expectedOwner: owner, source, accessMode: mode });
      if (!alive.current || mine !== ticket.current) return;
      const snap = snapshotOf(answer);
      if (snap && (snap.owner === undefined || snap.owner === owner)) {
        const found = await matched(snap);
        if (!alive.current || mine !== ticket.current) return;
        setMatches(found);
        setSnapshot(snap);
        setJob(null);
      }
    } catch (failure) {
      if (!alive.current) return;
      setOpenPeer(null);
      setError(failureText(failure).trim() || kReadFailed);
      void loadSaved();
    } finally {
      if (alive.current) setReading(false);
    }
  };

  const control = useCallback(
    async (cancel: boolean, byHand: boolean) => {
      if (!owner || !job || controlling) return;
      if (byHand) setRetriesStopped(false);
      setControlling(true);
      try {
        const answer = await invoke<{ owner?: unknown; ingestion?: unknown } | null>("control_recent_ingestion", {
          expectedOwner: owner,
          source,
          accessMode: mode,
          job: job.id,
          cancel,
        });
        if (!alive.current) return;
        if (!answer || answer.owner !== owner) {
          setRetriesStopped(true);
          return;
        }
        const next = jobOf(answer.ingestion);
        setJob(next);
        if (next?.state === "completed") {
          setError("");
          void loadSaved();
        }
      } catch (failure) {
        if (!alive.current) return;
        setRetriesStopped(true);
        setError(failureText(failure).trim() || kImportFailed);
      } finally {
        if (alive.current) setControlling(false);
      }
    },
    [owner, job, controlling, source, mode, loadSaved, alive],
  );

  useEffect(() => {
    const delay = automaticRetryDelay(job, retriesStopped, reading || controlling, mode === "off", now());
    if (delay === null) return;
    const timer = setTimeout(() => void control(false, false), delay);
    return () => clearTimeout(timer);
  }, [job, retriesStopped, reading, controlling, mode, control, now]);

  const buttonLabel = reading ? "Reading…" : source === "telegram" ? "Choose Telegram JSON export" : "Read recent activity";

  return (
    <section className="os-card ostrel-recent-card" aria-label={title}>
      <header className="ostrel-recent-card-header">
        <h3 className="os-card-title">{title}</h3>
        {mode === "off" ? (
          <Button variant="outline" size="sm" disabled={!owner} onClick={() => permissions?.setAppAccess(source, "read_only")}>
            Enable Read only
          </Button>
        ) : (
          <Button variant="outline" size="sm" disabled={!owner || reading || controlling} onClick={() => void read()}>
            {buttonLabel}
          </Button>
        )}
      </header>
      {!owner ? (
        <p className="os-muted">Connect your Ostrel account first.</p>
      ) : mode === "off" ? (
        <p className="os-muted">Off · no messages are accessed.</p>
      ) : (
        <>
          {source === "signal" && (
            <p className="os-muted">Link your phone from Integrations → Signal first. Only events delivered to this Ostrel device are available.</p>
          )}
          {error && <p role="alert">{error}</p>}
          {job?.state === "collecting" && (
            <p>
              Previous import was not confirmed. Read recent activity to start a new import.{" "}
              <Button variant="ghost" size="sm" disabled={controlling} onClick={() => void control(true, true)}>
                Cancel saved import
              </Button>
            </p>
          )}
          {isRetryable(job) && (
            <p>
              Saved metadata is waiting to finish importing. Existing observations are preserved.{" "}
              <Button variant="outline" size="sm" disabled={controlling} onClick={() => void control(false, true)}>
                {controlling ? "Finishing import…" : "Retry saved import"}
              </Button>
              <Button variant="ghost" size="sm" disabled={controlling} onClick={() => void control(true, true)}>
                Cancel saved import
              </Button>
            </p>
          )}
          {snapshot && (
            <div className="ostrel-recent-snapshot">
              <p className="os-muted">
                Saved local read · {timeText(snapshot.checkedAt)}
                {snapshot.partial ? " · Partial window; records may be missing or a read limit was reached" : ""}
              </p>
              <p className="os-muted">{snapshot.coverage?.trim() || "Available local direct conversations only; source sync time is unknown."}</p>
              {snapshot.rows.length === 0 ? (
                <p className="os-muted">{kNoActivity}</p>
              ) : (
                <ul className="ostrel-recent-rows custom-scrollbar">
                  {snapshot.rows.map((row) => {
                    const key = communicationKey(row.peer);
                    const resolved = resolveMatches(key, matches);
                    const name = resolved.name ?? (row.name?.trim() || row.peer);
                    const item = source === "messages" || source === "whatsapp" ? owedItem(owed, source, row.peer) : null;
                    const since = rowWaitingSince(row, item);
                    return (
                      <li key={row.peer}>
                        <strong>{name}</strong>
                        {since ? <ReplyWaitBadge since={since} checkedAt={snapshot.checkedAt} /> : null}
                        <p className="os-muted">
                          {rowStatusText(resolved)} · {timeText(row.lastAt)}
                        </p>
                        <p className="os-muted">
                          {row.sent ?? 0} sent · {row.received ?? 0} received
                        </p>
                        {(source === "messages" || source === "whatsapp") && (
                          <Button variant="ghost" size="sm" onClick={() => setOpenPeer({ peer: row.peer, name })}>
                            View messages
                          </Button>
                        )}
                        {rowOffersLink(key, resolved) && (
                          <PeerContactLinkDialog owner={owner} source={source} peer={row.peer} name={name} onChanged={() => void loadSaved()} />
                        )}
                        {item && (
                          <Button variant="outline" size="sm" onClick={() => setReplyRow(replyRow === row.peer ? null : row.peer)}>
                            {item.draft?.trim() ? "Open draft" : "Draft reply"}
                          </Button>
                        )}
                        {item && replyRow === row.peer && (
                          <ReplyDraftPanel
                            owner={owner}
                            source={source}
                            peer={row.peer}
                            name={name}
                            item={item}
                            settings={(owed?.settings as ReplySettings | undefined) ?? null}
                            onClose={() => setReplyRow(null)}
                          />
                        )}
                      </li>
                    );
                  })}
                </ul>
              )}
            </div>
          )}
          {openPeer && (source === "messages" || source === "whatsapp") && (
            <LocalConversationPanel owner={owner} source={source} peer={openPeer.peer} name={openPeer.name} mode={mode} onClose={() => setOpenPeer(null)} />
          )}
        </>
      )}
    </section>
  );
}

interface InstagramRow {
  peer: string;
  name?: string | null;
  lastAt: number;
  lastFromMe?: boolean;
}

export function InstagramRecentCard({ owner }: { owner: string | null }) {
  const alive = useAlive();
  const [snapshot, setSnapshot] = useState<{ checkedAt?: number; partial?: boolean; coverage?: string | null; rows: InstagramRow[] } | null>(null);
  const [inbox, setInbox] = useState(false);
  const [reloads, setReloads] = useState(0);
  const ticket = useRef(0);
  const { list: owed } = watchRepliesOwed(owner, inbox);
  const [replyRow, setReplyRow] = useState<string | null>(null);
  const [messagesRow, setMessagesRow] = useState<string | null>(null);

  useEffect(() => {
    if (!owner) return;
    const mine = ++ticket.current;
    invoke<{ owner?: unknown; snapshot?: unknown; inboxEnabled?: unknown } | null>("saved_recent_interactions", {
      expectedOwner: owner,
      source: "instagram",
      accessMode: "read_only",
    }).then(
      (answer) => {
        if (!alive.current || mine !== ticket.current || !answer || answer.owner !== owner) return;
        setInbox(answer.inboxEnabled === true);
        setSnapshot(answer.inboxEnabled === true ? (snapshotOf(answer.snapshot) as typeof snapshot) : null);
      },
      () => undefined,
    );
  }, [owner, reloads, alive]);

  const reload = (payload: unknown) => {
    if (isForOwner(payload, owner)) setReloads((n) => n + 1);
  };
  useBackendEvent(BackendEvents.interactionSyncChanged, reload, owner !== null);
  useBackendEvent(BackendEvents.contactsChanged, reload, owner !== null);

  const rows = snapshot?.rows ?? [];
  const partners = rows.map((row) => ({ peer: row.peer, name: row.name ?? "" }));
  const data = useInstagramMatcher(owner, partners);

  return (
    <section className="os-card ostrel-recent-card" aria-label="Instagram recent activity">
      <header className="ostrel-recent-card-header">
        <AppMark app="instagram" size={20} />
        <h3 className="os-card-title">Instagram</h3>
      </header>
      {!owner ? (
        <p className="os-muted">Connect your Ostrel account first.</p>
      ) : !inbox ? (
        <p className="os-muted">Instagram inbox off · no messages are accessed.</p>
      ) : !snapshot ? (
        <p className="os-muted">No saved DM activity yet. Turn on Update Ostrel contacts in Integrations → Instagram to save it.</p>
      ) : (
        <>
          <p className="os-muted">
            Saved Instagram read · {timeText(snapshot.checkedAt)}
            {snapshot.partial ? " · Partial window; records may be missing or a read limit was reached" : ""}
          </p>
          <p className="os-muted">{snapshot.coverage?.trim() || "Instagram reports only the newest message per direct thread."}</p>
          {rows.length === 0 ? (
            <p className="os-muted">{kNoActivity}</p>
          ) : (
            <ul className="ostrel-recent-rows">
              {rows.map((row) => {
                const username = row.name ?? "";
                const status = instagramStatus({ peer: row.peer, name: username }, data);
                const item = owedItem(owed, "instagram", row.peer);
                const shown = status.status === "matched" ? status.name : `@${username}`;
                const statusText =
                  status.status === "matched"
                    ? "Ostrel contact"
                    : status.status === "multiple"
                      ? "Multiple contact matches"
                      : status.status === "unlinked"
                        ? "Linked contact unavailable"
                        : "Not matched to a Ostrel contact";
                const since = item && !row.lastFromMe ? row.lastAt : null;
                return (
                  <li key={row.peer}>
                    <strong>{shown}</strong> <span className="ostrel-pill">Instagram</span>
                    {since ? <ReplyWaitBadge since={since} checkedAt={snapshot.checkedAt} /> : null}
                    <p className="os-muted">
                      {status.status === "matched" ? `@${username} · ` : ""}
                      {statusText} · {timeText(row.lastAt)}
                    </p>
                    <p className="os-muted">{row.lastFromMe ? "Last message sent" : "Last message received"}</p>
                    {status.status !== "matched" && validInstagramId(row.peer) && validInstagramUsername(username) && (
                      <InstagramContactLinkDialog owner={owner} instagramId={row.peer} username={username} deferred known={data} onChanged={() => setReloads((n) => n + 1)} />
                    )}
                    {item && (
                      <Button variant="outline" size="sm" onClick={() => setReplyRow(replyRow === row.peer ? null : row.peer)}>
                        {item.draft?.trim() ? "Open draft" : "Draft reply"}
                      </Button>
                    )}
                    {item && replyRow === row.peer && (
                      <ReplyDraftPanel owner={owner} source="instagram" peer={row.peer} name={shown} item={item} onClose={() => setReplyRow(null)} />
                    )}
                    {validInstagramUsername(username) && (
                      <Button variant="ghost" size="sm" onClick={() => setMessagesRow(messagesRow === row.peer ? null : row.peer)}>
                        {messagesRow === row.peer ? "Close messages" : "View messages"}
                      </Button>
                    )}
                    {messagesRow === row.peer && validInstagramUsername(username) && (
                      <InstagramConversation
                        owner={owner}
                        peer={validInstagramId(row.peer) ? row.peer : null}
                        username={username}
                        name={shown}
                        reply={item ?? null}
                        onBack={() => setMessagesRow(null)}
                      />
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
