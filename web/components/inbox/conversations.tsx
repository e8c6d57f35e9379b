"use client";

// The Inbox's "Messages" tab: recent conversations of every app on this computer
// in one windowed list, grouped by contact, with filters, search and the
// opened conversation beside it.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { readStored, writeStored } from "@/lib/storage";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { effectiveAccessMode, readPermissionSettings, type LocalApp } from "@/components/permissions/permission_settings";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import { ReplyWaitBadge, ReplyTimeDisplaySetting } from "@/components/replies/reply_wait_badge";
import { watchRepliesOwed } from "@/components/replies/replies_watch";
import { MessageComposer } from "@/components/send/message_composer";
import { conversationTime } from "@/components/inbox/feed_items";
import { conversationSlot } from "@/components/inbox/conversation_seam";
import "@/components/inbox/reader_wiring";
import { VirtualList } from "@/components/inbox/virtual_list";
import { ContactAvatar } from "@/components/readers/reader_parts";
import { choosePicture, pictureKey, pictureSourceOf, useSourcePictures, type SourcePicture } from "@/components/readers/source_avatars";
import { opensInItsApp } from "@/components/readers/source_files";
import { useAccessMode } from "@/components/readers/reader_data";
import { MessagesTexts } from "@/components/readers/messages_reader";
import { LinkedInMessages } from "@/components/records/contact_conversations";
import { TelegramReader } from "@/components/inbox/telegram_reader";
import { OstrelMessagesView } from "@/components/ostrel_messages/ostrel_messages_view";
import { useInstagramMatcher } from "@/components/people/instagram_matcher";
import type { InstagramMatcherData } from "@/components/people/contact_matches";
import {
  APP_NAMES,
  buildRows,
  groupRows,
  filterCounts,
  imessageRows,
  INBOX_APPS,
  joinNames,
  mergeTelegram,
  rowKey,
  snapshotRows,
  visibleGroups,
  whatsappRows,
  withInstagramContacts,
  type ContactMatch,
  type ConversationGroup,
  type ConversationRow,
  type InboxApp,
  type InboxFilter,
  type RawRow,
} from "@/components/inbox/inbox_rows";

export const kPreviewsKey = "ostrel.inbox.previews.v1";
type AppState = "loading" | "ready" | "off" | "error";

const FILTERS: Array<[InboxFilter, string]> = [
  ["all", "All"],
  ["needs_reply", "Needs reply"],
  ["messages", "iMessage"],
  ["whatsapp", "WhatsApp"],
  ["instagram", "Instagram"],
  ["signal", "Signal"],
  ["telegram", "Telegram"],
  ["ostrel", "Ostrel"],
];

// The apps whose conversation Ostrel can open in the app itself; Telegram and
// Signal chats are read and answered here.
export function opensInOwnApp(app: InboxApp): boolean {
  return (app === "messages" || app === "whatsapp" || app === "instagram") && opensInItsApp(app);
}

function accessOf(app: InboxApp): string {
  if (app === "instagram") return "read_only";
  return effectiveAccessMode(readPermissionSettings(), app as LocalApp);
}

type Answer<T> = T & { owner?: string };

async function loadApp(owner: string, app: InboxApp): Promise<{ state: AppState; rows: RawRow[] }> {
  const mode = accessOf(app);
  if (mode === "off") return { state: "off", rows: [] };
  try {
    if (app === "messages") {
      const a = await invoke<Answer<{ chats?: unknown }> | null>("imessage_local_chats", { expectedOwner: owner });
      return a?.owner === owner ? { state: "ready", rows: imessageRows(a.chats) } : { state: "off", rows: [] };
    }
    if (app === "whatsapp") {
      const a = await invoke<Answer<{ chats?: unknown }> | null>("whatsapp_local_chats", { expectedOwner: owner });
      return a?.owner === owner ? { state: "ready", rows: whatsappRows(a.chats) } : { state: "off", rows: [] };
    }
    const a = await invoke<Answer<{ snapshot?: unknown; inboxEnabled?: boolean }> | null>("saved_recent_interactions", {
      expectedOwner: owner,
      source: app,
      accessMode: mode,
    });
    if (a?.owner !== owner) return { state: "off", rows: [] };
    if (app === "instagram" && a.inboxEnabled !== true) return { state: "off", rows: [] };
    let rows = snapshotRows(app, a.snapshot);
    if (app === "telegram") {
      let live: unknown = [];
      try {
        const l = await invoke<Answer<{ chats?: unknown }> | null>("telegram_live_chats", { expectedOwner: owner });
        if (l?.owner === owner) live = l.chats;
      } catch {
        // The live connection is optional; the snapshot stands alone.
      }
      rows = mergeTelegram(rows, live);
    }
    return { state: "ready", rows };
  } catch {
    return { state: "error", rows: [] };
  }
}

// The matched contacts of each key as the rows use them: the contact's id,
// name and photo (its `profile_image_url`).
export function contactMatches(value: unknown): Record<string, ContactMatch[]> {
  const out: Record<string, ContactMatch[]> = {};
  if (!value || typeof value !== "object") return out;
  for (const [key, list] of Object.entries(value as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    out[key] = list
      .filter((p): p is Record<string, unknown> => !!p && typeof p === "object" && typeof (p as { id?: unknown }).id === "string")
      .map((p) => {
        const photo = typeof p.profile_image_url === "string" ? p.profile_image_url : typeof p.photo === "string" ? p.photo : "";
        return { id: p.id as string, name: typeof p.name === "string" ? p.name : "", ...(photo ? { photo } : {}) };
      });
  }
  return out;
}

async function loadMatches(owner: string, raw: readonly RawRow[]): Promise<Record<string, ContactMatch[]>> {
  const keys = Array.from(new Set(raw.map(rowKey).filter((k): k is string => Boolean(k))));
  const out: Record<string, ContactMatch[]> = {};
  for (let i = 0; i < keys.length; i += 200) {
    try {
      const a = await invoke<Answer<{ matches?: unknown }> | null>("read_desktop_contact_matches", {
        expectedOwner: owner,
        kind: "communication",
        keys: keys.slice(i, i + 200),
        instagramIds: [],
      });
      if (a?.owner === owner) Object.assign(out, contactMatches(a.matches));
    } catch {
      // Unmatched rows still show under their own names.
    }
  }
  return out;
}

export function useConversationRows(owner: string, nowMs: number) {
  const [raw, setRaw] = useState<Record<InboxApp, RawRow[]>>({ messages: [], whatsapp: [], instagram: [], signal: [], telegram: [] });
  const [states, setStates] = useState<Record<InboxApp, AppState>>({ messages: "loading", whatsapp: "loading", instagram: "loading", signal: "loading", telegram: "loading" });
  const [matches, setMatches] = useState<Record<string, ContactMatch[]>>({});
  const generation = useRef(0);
  const { list } = watchRepliesOwed(owner);

  const loadOne = useCallback(
    async (app: InboxApp, mine: number) => {
      setStates((s) => ({ ...s, [app]: accessOf(app) === "off" ? "off" : "loading" }));
      const out = await loadApp(owner, app);
      if (mine !== generation.current) return;
      setRaw((r) => ({ ...r, [app]: out.rows }));
      setStates((s) => ({ ...s, [app]: out.state }));
    },
    [owner],
  );
  const reload = useCallback(() => {
    const mine = ++generation.current;
    if (!owner) return;
    for (const app of INBOX_APPS) void loadOne(app, mine);
  }, [loadOne, owner]);
  useEffect(() => {
    reload();
    const onStorage = () => reload();
    window.addEventListener("storage", onStorage);
    return () => {
      generation.current += 1;
      window.removeEventListener("storage", onStorage);
    };
  }, [reload]);
  conversationSlot.useRevision(accessOf("messages") !== "off", owner, () => void loadOne("messages", generation.current));

  const partners = useMemo(() => raw.instagram.flatMap((row) => (row.username ? [{ peer: row.peer, name: row.username }] : [])), [raw.instagram]);
  const instagramData = useInstagramMatcher(owner, partners);
  const all = useMemo(
    () => INBOX_APPS.flatMap((app) => (app === "instagram" ? withInstagramContacts(raw.instagram, instagramData) : raw[app])),
    [raw, instagramData],
  );
  useEffect(() => {
    let gone = false;
    loadMatches(owner, all).then((m) => !gone && setMatches(m));
    return () => {
      gone = true;
    };
  }, [owner, all]);
  const rows = useMemo(() => buildRows({ raw: all, matches, replies: list?.items ?? [], nowMs }), [all, matches, list, nowMs]);
  return { rows, states, reload, list, instagramData };
}

export type ConversationRows = ReturnType<typeof useConversationRows>;

// The conversations waiting for the owner's reply, as the list's "Needs
// reply" groups, of the last 30 days.
export function waitingConversations(rows: readonly ConversationRow[], nowMs: number): number {
  const since = nowMs / 1000 - 30 * 86_400;
  return groupRows(rows).filter((group) => group.waitingSince !== undefined && group.waitingSince >= since).length;
}

export function ConversationsTab({
  owner,
  nowMs,
  initialFilter = "all",
  conversations,
}: {
  owner: string;
  nowMs: number;
  initialFilter?: InboxFilter;
  // The rows the page already reads for its tab count.
  conversations: ConversationRows;
}) {
  const { rows, states, reload, list, instagramData } = conversations;
  const [filter, setFilter] = useState<InboxFilter>(initialFilter);
  const [query, setQuery] = useState("");
  const [previews, setPreviews] = useState(() => readStored(kPreviewsKey) !== "off");
  const [open, setOpen] = useState<{ group: string; member: string } | null>(null);
  const [ostrelPane, setOstrelPane] = useState<HTMLDivElement | null>(null);
  const contactsAccess = useAccessMode("contacts").mode;
  useEffect(() => setFilter(initialFilter), [initialFilter]);

  const groups = useMemo(() => (filter === "ostrel" ? [] : visibleGroups(rows, filter, query)), [rows, filter, query]);
  const counts = useMemo(() => filterCounts(rows), [rows]);
  const reading = INBOX_APPS.some((app) => states[app] === "loading");
  const off = INBOX_APPS.filter((app) => states[app] === "off").map((app) => APP_NAMES[app]);
  const failed = INBOX_APPS.filter((app) => states[app] === "error").map((app) => APP_NAMES[app]);
  const [shown, setShown] = useState<readonly ConversationGroup[]>([]);
  const pictureKeys = useMemo(() => shown.flatMap((g) => g.members.map((m) => pictureKey(rowKey(m)))).filter((k): k is string => k !== null), [shown]);
  const pictures = useSourcePictures(owner, pictureKeys);
  const opened = open ? groups.find((g) => g.key === open.group) ?? visibleGroups(rows, "all", "").find((g) => g.key === open.group) : null;

  return (
    <div className="os-inbox-messages" data-open={filter !== "ostrel" && opened && open ? "conversation" : "list"}>
      <div className="os-inbox-list">
        <div className="os-toolbar">
          <span>Previews</span>
          <Switch
            label="Show message previews"
            checked={previews}
            onChange={(on) => {
              setPreviews(on);
              writeStored(kPreviewsKey, on ? "on" : "off");
            }}
          />
          <Button variant="ghost" size="sm" onClick={reload} disabled={reading}>
            {reading ? "Reading…" : "Refresh"}
          </Button>
          <ReplyTimeDisplaySetting />
        </div>
        <div role="group" aria-label="Filter conversations" className="os-chip-row">
          {FILTERS.map(([id, label]) => (
            <button key={id} type="button" className="os-chip" aria-pressed={filter === id} onClick={() => setFilter(id)}>
              {label}
              {id !== "ostrel" ? <span className="os-count"> {counts[id] ?? 0}</span> : null}
            </button>
          ))}
        </div>
        {filter === "ostrel" ? (
          <OstrelMessagesView owner={owner} previews={previews} pane={ostrelPane} />
        ) : (
          <>
            <input type="search" aria-label="Search conversations" placeholder="Search names, numbers or emails" value={query} onChange={(e) => setQuery(e.target.value)} />
            {groups.length === 0 ? (
              <p className="os-muted">
                {reading && rows.length === 0
                  ? "Reading your conversations on this computer…"
                  : query.trim() || filter !== "all"
                    ? "No conversations match."
                    : "No conversations from your apps yet."}
              </p>
            ) : (
              <VirtualList
                label="Conversations"
                items={groups}
                resetKey={`${filter}\u0000${query}`}
                rowKey={(g) => g.key}
                onVisible={setShown}
                renderRow={(g) => (
                  <ConversationListRow
                    owner={owner}
                    group={g}
                    picture={groupPicture(g, pictures)}
                    previews={previews}
                    nowMs={nowMs}
                    onOpen={() => setOpen({ group: g.key, member: g.members[0].key })}
                  />
                )}
              />
            )}
          </>
        )}
        {filter !== "ostrel" && contactsAccess === "off" ? <p className="os-muted os-small">{MessagesTexts.contactsOff}</p> : null}
        <p className="os-muted os-small">
          {off.length > 0 ? `${joinNames(off)} ${off.length === 1 ? "is" : "are"} off. ` : ""}
          {failed.length > 0 ? `${joinNames(failed)} could not be read. ` : ""}
          On this computer only · previews are never uploaded.
        </p>
      </div>
      <div className="os-inbox-pane">
        {filter === "ostrel" ? (
          <div ref={setOstrelPane} className="os-peer-stack" />
        ) : opened && open ? (
          <OpenedGroup owner={owner} group={opened} memberKey={open.member} nowMs={nowMs} list={list} instagramKnown={instagramData} onMember={(member) => setOpen({ group: opened.key, member })} onBack={() => setOpen(null)} />
        ) : (
          <div className="os-empty-pane">
            <h2 className="os-card-title">Your conversations</h2>
            <p className="os-muted">Choose a conversation to read it here. Messages stay on this computer and are not sent to the assistant.</p>
          </div>
        )}
      </div>
    </div>
  );
}

// A member's app picture, newest member first; each prefers its own app's.
export function groupPicture(group: ConversationGroup, pictures: Record<string, SourcePicture[]>): string | null {
  for (const member of group.members) {
    const key = pictureKey(rowKey(member));
    const picture = key ? choosePicture(pictures[key], pictureSourceOf(member.app)) : null;
    if (picture) return picture;
  }
  return null;
}

function ConversationListRow({
  owner,
  group,
  picture,
  previews,
  nowMs,
  onOpen,
}: {
  owner: string;
  group: ConversationGroup;
  picture: string | null;
  previews: boolean;
  nowMs: number;
  onOpen(): void;
}) {
  const newest = group.members[0];
  const detail = previews
    ? newest.preview !== undefined
      ? `${newest.lastFromMe ? "You: " : ""}${newest.preview}`
      : ""
    : group.apps.length > 1
      ? `On ${group.apps.map((a) => APP_NAMES[a]).join(", ")} · ${APP_NAMES[newest.app]}`
      : newest.handle !== group.name
        ? `${APP_NAMES[newest.app]} · ${newest.handle}`
        : APP_NAMES[newest.app];
  return (
    <button type="button" className="os-conversation-row" onClick={onOpen} aria-label={group.name}>
      <ContactAvatar owner={owner} name={group.name} webPicture={group.photo} localPicture={picture} size={40} />
      <span className="os-grow">
        <span className="os-conversation-line">
          <span className="os-row-title">{group.name}</span>
          <span className="os-muted">{conversationTime(group.lastAt, nowMs)}</span>
        </span>
        <span className="os-conversation-line">
          <span className="os-muted">{detail}</span>
          {group.waitingSince !== undefined ? <ReplyWaitBadge since={group.waitingSince} now={nowMs / 1000} checkedAt={group.checkedAt} /> : null}
          {group.unread > 0 ? (
            <span className="os-badge" aria-label={`${group.unread} unread`}>
              {group.unread}
            </span>
          ) : null}
        </span>
      </span>
    </button>
  );
}

function OpenedGroup({
  owner,
  group,
  memberKey,
  nowMs,
  list,
  instagramKnown,
  onMember,
  onBack,
}: {
  owner: string;
  group: ConversationGroup;
  memberKey: string;
  nowMs: number;
  list: ReturnType<typeof watchRepliesOwed>["list"];
  instagramKnown: InstagramMatcherData | null;
  onMember(key: string): void;
  onBack(): void;
}) {
  const member = group.members.find((m) => m.key === memberKey) ?? group.members[0];
  const memberPictureKey = pictureKey(rowKey(member));
  const memberPictures = useSourcePictures(owner, memberPictureKey ? [memberPictureKey] : []);
  const appPhoto = memberPictureKey ? choosePicture(memberPictures[memberPictureKey]?.filter((p) => p.source === pictureSourceOf(member.app))) : null;
  const [linkedin, setLinkedin] = useState(false);
  const [linkedinOpen, setLinkedinOpen] = useState(false);
  useEffect(() => {
    setLinkedin(false);
    setLinkedinOpen(false);
    if (!group.personId) return;
    let gone = false;
    invoke<{ owner?: string; messages?: number } | null>("linkedin_status", { expectedOwner: owner }).then(
      (a) => !gone && a?.owner === owner && setLinkedin((a.messages ?? 0) > 0),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [owner, group.personId]);
  const [replying, setReplying] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    setReplying(false);
    setError("");
  }, [member.key]);
  const tabs = (
    <div role="tablist" aria-label={`${group.name} on`} className="os-tab-row">
      {group.members.map((m) => (
        <button key={m.key} type="button" role="tab" aria-selected={!linkedinOpen && m.key === member.key} onClick={() => { setLinkedinOpen(false); onMember(m.key); }}>
          {APP_NAMES[m.app]}
          {m.waitingSince !== undefined ? <span className="os-dot" aria-label="needs reply" /> : null}
        </button>
      ))}
      {linkedin ? (
        <button type="button" role="tab" aria-selected={linkedinOpen} onClick={() => setLinkedinOpen(true)}>
          LinkedIn
        </button>
      ) : null}
    </div>
  );
  if (linkedinOpen && group.personId) {
    return (
      <section aria-label={group.name} className="os-conversation-pane">
        <header className="os-card-head">
          <Button variant="ghost" size="sm" onClick={onBack}>
            Back to conversations
          </Button>
          <div className="os-grow">
            <div className="os-row-title">{group.name}</div>
            <div className="os-muted">LinkedIn · Offline export · Ostrel contact</div>
          </div>
        </header>
        {tabs}
        <LinkedInMessages owner={owner} personId={group.personId} name={group.name} />
      </section>
    );
  }
  const View = conversationSlot.View;
  if (View && (member.app === "messages" || member.app === "whatsapp" || (member.app === "instagram" && member.username))) {
    return (
      <View
        owner={owner}
        app={member.app}
        peer={member.peer}
        {...(member.app === "instagram" ? { username: member.username, instagramKnown } : {})}
        name={group.name}
        personId={member.personId}
        photo={member.photo}
        appPhoto={appPhoto}
        service={member.service}
        reply={member.reply ?? null}
        settings={list?.settings ?? null}
        waitingSince={member.waitingSince}
        tabs={tabs}
        onBack={onBack}
      />
    );
  }
  const app = APP_NAMES[member.app];
  const openApp = () =>
    invoke("open_reply_app", { expectedOwner: owner, source: member.app, peer: member.peer }).catch((e) => setError(failureText(e).trim() || `${app} could not open.`));
  return (
    <section aria-label={group.name} className="os-conversation-pane">
      <header className="os-card-head">
        <Button variant="ghost" size="sm" onClick={onBack}>
          Back to conversations
        </Button>
        <div className="os-grow">
          <div className="os-row-title">{group.name}</div>
          <div className="os-muted">
            {app} · {member.handle}
            {member.personId ? " · Ostrel contact" : member.pendingMatch ? " · Possible Ostrel contact" : ""}
          </div>
        </div>
        {member.app === "whatsapp" || member.app === "instagram" || member.app === "messages" ? (
          <Button variant="outline" size="sm" onClick={() => setReplying(!replying)}>
            {replying ? "Close reply" : "Reply"}
          </Button>
        ) : null}
        {opensInOwnApp(member.app) ? (
          <Button variant="ghost" size="sm" onClick={openApp}>
            Open in {app}
          </Button>
        ) : null}
      </header>
      {tabs}
      {member.waitingSince !== undefined ? <ReplyWaitBadge since={member.waitingSince} detail now={nowMs / 1000} checkedAt={member.checkedAt} /> : null}
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
      {replying ? (
        <ReplyDraftPanel
          owner={owner}
          source={member.app}
          peer={member.peer}
          name={group.name}
          item={member.reply ?? null}
          settings={list?.settings ?? null}
          onClose={() => setReplying(false)}
        />
      ) : null}
      {member.app === "telegram" ? <TelegramReader owner={owner} peer={member.peer} name={group.name} match={member.pendingMatch} /> : null}
      {member.app === "signal" || member.app === "telegram" ? <RowComposer owner={owner} row={member} /> : null}
    </section>
  );
}

function RowComposer({ owner, row }: { owner: string; row: ConversationRow }) {
  return <MessageComposer owner={owner} source={row.app} peer={row.peer} name={row.name} />;
}
