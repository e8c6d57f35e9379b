"use client";

// The Messages reader: direct iMessage and SMS conversations of this computer in
// a Messages-like layout, with search that never leaves this computer.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { communicationKey, lastUnansweredInboundAt, type ReplySettings } from "@/components/replies/replies_owed";
import { watchRepliesOwed } from "@/components/replies/replies_watch";
import { ReplyWaitBadge } from "@/components/replies/reply_wait_badge";
import { useContactsRefresh } from "@/components/people/contacts_refresh";
import { distinctKeys, readCommunicationMatches } from "@/components/people/contact_matches";
import { resolveMatches, type MatchMap } from "@/components/people/people_names";
import {
  chatMatches,
  isListedChat,
  kReaderTimings,
  rowTime,
  THEMES,
  useDebouncedSearch,
  useRevisionPoll,
  type MessagesChat,
  type ReaderTimings,
  type ResolvedPeer,
} from "@/components/readers/reader_kit";
import { type MessageHit, ChatListBody, ChatRow, ContactAvatar, EmptyPanel, ErrorPanel, InitialsAvatar, ListTop, MessageResults, TwoPane } from "@/components/readers/reader_parts";
import { appPictures, owedItem, useAccessMode, useAlive } from "@/components/readers/reader_data";
import { MessagesConversation } from "@/components/readers/messages_conversation";

interface ChatList {
  owner: string;
  chats: MessagesChat[];
  partial: boolean;
}

interface SearchAnswer {
  owner?: unknown;
  hits?: MessageHit[];
  partial?: boolean;
}

// Who a peer is: the single matched contact, else the Mac's or the shared name.
export function resolvePeer(peer: string, chat: Pick<MessagesChat, "contactName" | "sharedName"> | null, matches: MatchMap | null): ResolvedPeer {
  const key = communicationKey(peer);
  const resolved = resolveMatches(key, matches);
  let name = resolved.name;
  let macName = false;
  if (!name && resolved.matches !== 1) {
    const local = chat?.contactName?.trim() || chat?.sharedName?.trim() || "";
    if (local) {
      name = local;
      macName = true;
    }
  }
  return { ...resolved, key, name, macName, displayName: name ?? peer.trim() };
}

const kMaxKeys = 200;

// The chats of a list answer: the back end names a chat's time `last`.
export function messagesChats(chats: readonly unknown[]): MessagesChat[] {
  return chats
    .map((chat) => (chat && typeof chat === "object" ? { ...(chat as object), lastAt: (chat as { last?: unknown }).last } : null))
    .filter((chat) => isListedChat(chat as MessagesChat | null)) as MessagesChat[];
}


export const MessagesTexts = {
  signedOut: "Connect your Ostrel account first.",
  off: "Off · no Messages conversations are accessed. Choose Read only to see your conversations here.",
  listFailed: "Messages could not open. Messages was not changed.",
  contactsOff: "Names from the contacts on this computer show once Contacts is on in Settings → Local app access → Contacts; until then, people who are not Ostrel contacts show as numbers and addresses.",
} as const;

export function MessagesReader({ owner, fill = false, timings = kReaderTimings }: { owner: string | null; fill?: boolean; timings?: ReaderTimings }) {
  const { mode } = useAccessMode("messages");
  if (!owner) return <p className="os-muted">{MessagesTexts.signedOut}</p>;
  if (mode === "off") return <p className="os-muted">{MessagesTexts.off}</p>;
  return <ActiveReader key={owner} owner={owner} fill={fill} timings={timings} />;
}

function ActiveReader({ owner, fill, timings }: { owner: string; fill: boolean; timings: ReaderTimings }) {
  const alive = useAlive();
  const contacts = useContactsRefresh();
  const contactsAccess = useAccessMode("contacts").mode;
  const [list, setList] = useState<ChatList | null>(null);
  const [error, setError] = useState("");
  const [reading, setReading] = useState(false);
  const [matches, setMatches] = useState<MatchMap | null>(null);
  const [pictures, setPictures] = useState<Record<string, string>>({});
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<{ peer: string; focus: string | null } | null>(null);
  const [revisionChanges, setRevisionChanges] = useState(0);
  const ticket = useRef(0);
  const readingRef = useRef(false);
  const { list: owed } = watchRepliesOwed(owner);

  const load = useCallback(() => {
    const mine = ++ticket.current;
    readingRef.current = true;
    setReading(true);
    invoke<ChatList | null>("imessage_local_chats", { expectedOwner: owner }).then(
      (answer) => {
        if (!alive.current || mine !== ticket.current) return;
        readingRef.current = false;
        setReading(false);
        if (!answer || answer.owner !== owner || !Array.isArray(answer.chats)) return;
        setError("");
        const chats = messagesChats(answer.chats);
        setList({ owner, chats, partial: answer.partial === true });
        const keys = distinctKeys(chats.map((chat) => communicationKey(chat.peer)), kMaxKeys);
        readCommunicationMatches(owner, keys).then(
          (found) => {
            if (alive.current && mine === ticket.current) setMatches(found ?? {});
          },
          () => {
            if (alive.current && mine === ticket.current) setMatches({});
          },
        );
        const pictureKeys = keys.filter((key) => key.startsWith("phone:+") || key.startsWith("email:"));
        appPictures(owner, pictureKeys, "imessage").then(
          (found) => {
            if (alive.current && mine === ticket.current) setPictures(found);
          },
          () => undefined,
        );
      },
      (failure) => {
        if (!alive.current || mine !== ticket.current) return;
        readingRef.current = false;
        setReading(false);
        // A list that can no longer be read is not shown: its copy may be gone.
        setList(null);
        setError(failureText(failure).trim() || MessagesTexts.listFailed);
      },
    );
  }, [owner, alive]);

  useEffect(() => load(), [load, contacts.revision]);

  useRevisionPoll(
    true,
    async () => {
      const answer = await invoke<{ owner?: unknown; revision?: unknown } | null>("imessage_local_revision", { expectedOwner: owner });
      return typeof answer?.revision === "string" ? answer.revision : null;
    },
    () => {
      if (!readingRef.current) load();
      setRevisionChanges((n) => n + 1);
    },
    timings,
  );

  const search = useDebouncedSearch<SearchAnswer | null>(
    query,
    true,
    (q) => invoke<SearchAnswer | null>("imessage_local_search", { expectedOwner: owner, query: q }),
    timings.searchDelayMs,
  );

  const chats = useMemo(() => list?.chats ?? [], [list]);
  const rows = useMemo(
    () =>
      chats
        .map((chat) => ({ chat, who: resolvePeer(chat.peer, chat, matches) }))
        .filter(({ chat, who }) => chatMatches(query, [chat.peer, who.name], [chat.peer])),
    [chats, matches, query],
  );
  const chatOf = (peer: string) => chats.find((chat) => chat.peer === peer) ?? null;
  const theme = THEMES.messages;
  const searching = query.trim().length > 0;
  const selectedChat = selected ? chatOf(selected.peer) : null;
  const selectedWho = selected ? resolvePeer(selected.peer, selectedChat, matches) : null;
  const selectedOwed = selected ? owedItem(owed, "messages", selected.peer) : null;

  const listPane = (
    <>
      <ListTop
        title="Messages"
        searchLabel="Search conversations and messages"
        placeholder="Search"
        sectionLabel="Conversations"
        reading={reading}
        onRefresh={load}
        query={query}
        onQuery={setQuery}
      />
      <ChatListBody
        reading={list === null && !error}
        empty={rows.length === 0 && list !== null}
        emptyText={{ reading: "Reading the Messages files copied to this computer…", none: searching ? "No conversations match." : "No direct conversations found in the Messages files copied to this computer." }}
      >
        {rows.map(({ chat, who }) => {
          const item = owedItem(owed, "messages", chat.peer);
          const unread = (chat.unread ?? 0) > 0;
          const waiting = item ? lastUnansweredInboundAt(chat, item.receivedAt) : null;
          const picture = who.key ? pictures[who.key] : undefined;
          return (
            <ChatRow
              key={chat.peer}
              theme={theme}
              lead={unread || item ? <span className="ostrel-unread-dot" aria-hidden /> : undefined}
              avatar={
                who.picture || picture ? (
                  <ContactAvatar owner={owner} name={who.displayName} webPicture={who.picture} localPicture={picture} size={40} />
                ) : (
                  <InitialsAvatar name={who.displayName} size={40} label={`${who.displayName} avatar`} />
                )
              }
              name={who.displayName}
              time={rowTime(chat.lastAt, Date.now())}
              attention={Boolean(item) || unread}
              preview={chat.lastFromMe && chat.preview ? `You: ${chat.preview}` : chat.preview || chat.peer}
              badge={
                waiting ? (
                  <ReplyWaitBadge since={waiting} />
                ) : unread ? (
                  <span className="ostrel-sr-only">{chat.unread} unread</span>
                ) : undefined
              }
              active={selected?.peer === chat.peer}
              onSelect={() => setSelected({ peer: chat.peer, focus: null })}
            />
          );
        })}
      </ChatListBody>
      <MessageResults
        query={query}
        owner={owner}
        search={search}
        nameOf={(hit) => resolvePeer(hit.peer, chatOf(hit.peer), matches).displayName}
        onSelect={(hit) => setSelected({ peer: hit.peer, focus: hit.id })}
      />
      {contactsAccess === "off" ? <p className="os-muted ostrel-reader-footer">{MessagesTexts.contactsOff}</p> : null}
      <p className="os-muted ostrel-reader-footer">
        {list?.partial ? "Newest 200 conversations. " : ""}On this computer only · search never leaves this computer.
      </p>
    </>
  );

  let right;
  if (error) right = <ErrorPanel error={error} onRetry={load} />;
  else if (!selected || !selectedWho)
    right = (
      <EmptyPanel
        title="Messages files copied to this computer"
        text="Choose a conversation to read it here. Your messages stay on this computer and are not sent to the assistant."
      />
    );
  else
    right = (
      <MessagesConversation
        key={`${owner}:${selected.peer}`}
        owner={owner}
        peer={selected.peer}
        chat={selectedChat}
        who={selectedWho}
        picture={selectedWho.key ? pictures[selectedWho.key] : undefined}
        replyItem={selectedOwed}
        settings={(owed?.settings as ReplySettings | undefined) ?? null}
        focusedId={selected.focus}
        revision={revisionChanges}
        waitingStart={selectedChat && selectedOwed ? (lastUnansweredInboundAt(selectedChat, selectedOwed.receivedAt) ?? undefined) : undefined}
        onLinked={load}
        onBack={() => setSelected(null)}
      />
    );

  return <TwoPane label="Messages conversations" theme={theme} fill={fill} showingConversation={selected !== null} list={listPane} conversation={right} />;
}
