"use client";

// The reader of the WhatsApp Mac app's databases: direct chats in a
// WhatsApp-like layout, read only; a reply is reviewed and then handed to
// WhatsApp.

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
  imageData,
  isListedChat,
  kReaderTimings,
  rowTime,
  THEMES,
  useDebouncedSearch,
  type LinkControl,
  type ReaderTimings,
  type WhatsAppChat,
  type WhatsAppWho,
} from "@/components/readers/reader_kit";
import { type MessageHit, ChatListBody, ChatRow, EmptyPanel, ErrorPanel, InitialsAvatar, ListTop, MessageResults, TwoPane } from "@/components/readers/reader_parts";
import { owedItem, useAccessMode, useAlive } from "@/components/readers/reader_data";
import { WhatsAppConversation } from "@/components/readers/whatsapp_conversation";

interface ChatList {
  owner: string;
  chats: WhatsAppChat[];
  partial: boolean;
}

interface SearchAnswer {
  owner?: unknown;
  hits?: MessageHit[];
  partial?: boolean;
}

export function chatKey(chat: Pick<WhatsAppChat, "peer" | "number">): string | null {
  return communicationKey(chat.peer) ?? (chat.number ? communicationKey(chat.number) : null);
}

export function resolveChat(chat: WhatsAppChat, matches: MatchMap | null): WhatsAppWho {
  const key = chatKey(chat);
  const resolved = resolveMatches(key, matches);
  return { ...resolved, key, displayName: resolved.name ?? (chat.name?.trim() || chat.peer) };
}

export const kMaxListPictures = 60;

export const WhatsAppTexts = {
  signedOut: "Connect your Ostrel account first.",
  off: "Off · no WhatsApp chats are accessed. Choose Read only to see your chats here.",
  listFailed: "WhatsApp chats could not open. WhatsApp was not changed.",
} as const;

export function WhatsAppReader({
  owner,
  fill = false,
  linkControl,
  timings = kReaderTimings,
}: {
  owner: string | null;
  fill?: boolean;
  linkControl?: LinkControl;
  timings?: ReaderTimings;
}) {
  const { mode } = useAccessMode("whatsapp");
  if (!owner) return <p className="os-muted">{WhatsAppTexts.signedOut}</p>;
  if (mode === "off") return <p className="os-muted">{WhatsAppTexts.off}</p>;
  return <ActiveReader key={owner} owner={owner} fill={fill} linkControl={linkControl} timings={timings} />;
}

function ActiveReader({ owner, fill, linkControl, timings }: { owner: string; fill: boolean; linkControl?: LinkControl; timings: ReaderTimings }) {
  const alive = useAlive();
  const contacts = useContactsRefresh();
  const [list, setList] = useState<ChatList | null>(null);
  const [error, setError] = useState("");
  const [reading, setReading] = useState(false);
  const [matches, setMatches] = useState<MatchMap | null>(null);
  const [pictures, setPictures] = useState<Record<string, string>>({});
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState<{ peer: string; focus: string | null } | null>(null);
  const ticket = useRef(0);
  const { list: owed } = watchRepliesOwed(owner);

  const load = useCallback(() => {
    const mine = ++ticket.current;
    setReading(true);
    invoke<ChatList | null>("whatsapp_local_chats", { expectedOwner: owner }).then(
      (answer) => {
        if (!alive.current || mine !== ticket.current) return;
        setReading(false);
        if (!answer || answer.owner !== owner || !Array.isArray(answer.chats)) return;
        setError("");
        const chats = answer.chats.filter(isListedChat);
        setList({ owner, chats, partial: answer.partial === true });
        readCommunicationMatches(owner, distinctKeys(chats.map(chatKey))).then(
          (found) => alive.current && mine === ticket.current && setMatches(found ?? {}),
          () => alive.current && mine === ticket.current && setMatches({}),
        );
      },
      (failure) => {
        if (!alive.current || mine !== ticket.current) return;
        setReading(false);
        // A list that can no longer be read is not shown: its copy may be gone.
        setList(null);
        setError(failureText(failure).trim() || WhatsAppTexts.listFailed);
      },
    );
  }, [owner, alive]);

  useEffect(() => load(), [load, contacts.revision]);

  // List pictures, one after another, for the first 60 chats that have one.
  const chats = useMemo(() => list?.chats ?? [], [list]);
  useEffect(() => {
    let stopped = false;
    const wanted = chats.filter((chat) => chat.hasAvatar === true).slice(0, kMaxListPictures);
    void (async () => {
      for (const chat of wanted) {
        if (stopped) return;
        try {
          const answer = await invoke<{ owner?: unknown; image?: unknown } | null>("whatsapp_local_avatar", { expectedOwner: owner, peer: chat.peer });
          const image = answer?.owner === owner ? imageData(answer.image) : null;
          if (image && !stopped) setPictures((current) => ({ ...current, [chat.peer]: image }));
        } catch {
          // A picture that cannot be read leaves initials.
        }
      }
    })();
    return () => {
      stopped = true;
    };
  }, [chats, owner]);

  const search = useDebouncedSearch<SearchAnswer | null>(
    query,
    true,
    (q) => invoke<SearchAnswer | null>("whatsapp_local_search", { expectedOwner: owner, query: q }),
    timings.searchDelayMs,
  );

  const rows = useMemo(
    () =>
      chats
        .map((chat) => ({ chat, who: resolveChat(chat, matches) }))
        .filter(({ chat, who }) => chatMatches(query, [chat.name, chat.profileName, who.name], [chat.number, chat.peer])),
    [chats, matches, query],
  );
  const theme = THEMES.whatsapp;
  const searching = query.trim().length > 0;
  const chatOf = (peer: string) => chats.find((chat) => chat.peer === peer) ?? null;
  const selectedChat = selected ? chatOf(selected.peer) : null;
  const selectedOwed = selected ? owedItem(owed, "whatsapp", selected.peer) : null;

  const listPane = (
    <>
      <ListTop
        title="Chats"
        searchLabel="Search chats and messages"
        placeholder="Search or start a chat"
        sectionLabel="Chats"
        reading={reading}
        onRefresh={load}
        query={query}
        onQuery={setQuery}
      />
      <ChatListBody
        reading={list === null && !error}
        empty={rows.length === 0 && list !== null}
        emptyText={{ reading: "Reading the WhatsApp files copied to this computer…", none: searching ? "No chats match." : "No direct chats found in the WhatsApp files copied to this computer." }}
      >
        {rows.map(({ chat, who }) => {
          const item = owedItem(owed, "whatsapp", chat.peer);
          const unread = (chat.unread ?? 0) > 0;
          const waiting = item ? lastUnansweredInboundAt(chat, item.receivedAt) : null;
          return (
            <ChatRow
              key={chat.peer}
              theme={theme}
              avatar={<InitialsAvatar name={who.displayName} image={pictures[chat.peer]} size={48} />}
              name={who.displayName}
              time={rowTime(chat.lastAt, Date.now())}
              attention={Boolean(item) || unread}
              preview={chat.lastFromMe && chat.preview ? `You: ${chat.preview}` : chat.preview || chat.about || chat.number || ""}
              badge={
                waiting ? (
                  <ReplyWaitBadge since={waiting} />
                ) : unread ? (
                  <span className="ostrel-count-chip" aria-label={`${chat.unread} unread`}>
                    {chat.unread}
                  </span>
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
        nameOf={(hit) => {
          const chat = chatOf(hit.peer);
          return chat ? resolveChat(chat, matches).displayName : hit.peer;
        }}
        onSelect={(hit) => setSelected({ peer: hit.peer, focus: hit.id })}
      />
      <p className="os-muted ostrel-reader-footer">{list?.partial ? "Newest 200 chats. " : ""}On this computer only · search never leaves this computer.</p>
    </>
  );

  let right;
  if (error) right = <ErrorPanel error={error} onRetry={load} />;
  else if (!selected)
    right = <EmptyPanel title="WhatsApp files copied to this computer" text="Choose a chat to read it here. Your chats stay on this computer and are not sent to the assistant." />;
  else {
    const chat = selectedChat ?? { peer: selected.peer, lastAt: 0 };
    right = (
      <WhatsAppConversation
        key={`${owner}:${selected.peer}`}
        owner={owner}
        chat={chat}
        who={resolveChat(chat, matches)}
        picture={pictures[selected.peer] ?? null}
        onPicture={(image) => setPictures((current) => (current[selected.peer] ? current : { ...current, [selected.peer]: image }))}
        replyItem={selectedOwed}
        settings={(owed?.settings as ReplySettings | undefined) ?? null}
        waitingStart={selectedChat && selectedOwed ? lastUnansweredInboundAt(selectedChat, selectedOwed.receivedAt) : null}
        focusedId={selected.focus}
        linkControl={linkControl}
        onLinked={load}
        onBack={() => setSelected(null)}
      />
    );
  }
  return <TwoPane label="WhatsApp chats" theme={theme} fill={fill} showingConversation={selected !== null} list={listPane} conversation={right} />;
}
