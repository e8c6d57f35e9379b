"use client";

// Ostrel Messages inside the Inbox: setup on the home relay, the
// conversations with their requests, one thread with its composer and
// request actions, and what the owner's agent waits for.

import { createPortal } from "react-dom";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { BackendEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { conversationTime } from "@/components/inbox/feed_items";
import {
  agentModeDetail,
  canResend,
  canStartChat,
  conversationLine,
  deliveryLabel,
  isSafetyNumberRefusal,
  kAgentModes,
  kindLabel,
  matchesSearch,
  ownAnswer,
  requestPreview,
  threadName,
  waitingText,
  type AgentMode,
  type Delivery,
} from "./rules";

const kCouldntDoThat = "Ostrel Messages couldn’t do that.";

interface Status {
  handle: string;
  relayUrl: string;
  connected: boolean;
  error: string | null;
  agentReady: boolean;
  needsYou: number;
  requests: number;
}
interface ConversationRow {
  peer: string;
  name: string;
  lastAt: number;
  preview: string | null;
  lastFromMe: boolean;
  unread: number;
}
interface RequestRow {
  peer: string;
  name: string;
  messages: number;
  preview: string;
  lastAt: number;
}
interface MessageRow {
  id: string;
  outgoing: boolean;
  at: number;
  text: string;
  agentLabel: string | null;
  delivery: Delivery;
  read: boolean;
}
interface Thread {
  peer: string;
  name: string;
  state: "new" | "request" | "blocked" | "accepted";
  messages: MessageRow[];
  identityChanged: boolean;
  // Messages from the new account kept until the owner checks the number.
  waiting?: number;
  safetyNumber: string | null;
  agentMode: AgentMode;
}
interface Choice {
  index: number;
  label: string;
  tone: "primary" | "neutral" | "decline";
}
interface Item {
  id: number;
  peer: string;
  kind?: string;
  summary: string;
  disclosure: string;
  note?: string | null;
  money?: boolean;
  options: Choice[];
}
interface Lists {
  owner: string;
  status: Status;
  conversations: ConversationRow[];
  requests: RequestRow[];
}

// Reads now and again on every change event of this owner.
function useOwnerChanges(owner: string, reload: () => Promise<void>) {
  useEffect(() => {
    void reload();
    const off = listen<{ owner?: string }>(BackendEvents.messagesChanged, ({ payload }) => {
      if (payload?.owner === owner) void reload();
    });
    return () => {
      void off.then((stop) => stop());
    };
  }, [owner, reload]);
}

// Reads that overlap can answer out of order: each read or applied answer
// takes a turn, and a read shows its answer only while its turn is the
// newest, so an older answer never covers a newer one.
function useNewestTurn() {
  const newest = useRef(0);
  return useCallback(() => {
    const mine = ++newest.current;
    return () => mine === newest.current;
  }, []);
}

function SetupForm({ owner, onDone }: { owner: string; onDone: () => void }) {
  const [handle, setHandle] = useState("");
  const [relay, setRelay] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async () => {
    setBusy(true);
    setError(null);
    try {
      ownAnswer(owner, await invoke<{ owner: string }>("ostrel_messages_setup", { expectedOwner: owner, handle: handle.trim(), relayUrl: relay.trim() }));
      onDone();
    } catch (e) {
      setError(shownFailure(e, "Ostrel Messages couldn’t be set up."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      aria-label="Set up Ostrel Messages"
      className="os-peer-stack"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h3>Set up Ostrel Messages</h3>
      <p>
        Message other Ostrel people, end-to-end encrypted. Your keys stay in this computer’s keyring and your messages stay on this computer. You need a home
        relay, usually on your computer or hub, reachable over Tailscale.
      </p>
      <label>
        Your Ostrel Messages address
        <input value={handle} maxLength={290} placeholder="you@relay.example.ts.net" onChange={(e) => setHandle(e.target.value)} />
      </label>
      <label>
        Home relay address
        <input value={relay} maxLength={512} placeholder="wss://relay.example.ts.net/v1" onChange={(e) => setRelay(e.target.value)} />
      </label>
      {error ? <p role="alert">{error}</p> : null}
      <Button type="submit" disabled={busy || !canStartChat(handle) || relay.trim() === ""}>
        {busy ? "Setting up…" : "Set up Ostrel Messages"}
      </Button>
    </form>
  );
}

function ThreadPane({
  owner,
  peer,
  connected,
  request,
  onChanged,
}: {
  owner: string;
  peer: string;
  connected: boolean;
  request: RequestRow | null;
  onChanged: () => void;
}) {
  const [thread, setThread] = useState<Thread | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const turn = useNewestTurn();
  const newest = useRef<HTMLLIElement | null>(null);
  const read = useCallback(async () => {
    const current = turn();
    let a: { owner: string; thread: Thread };
    try {
      a = ownAnswer(owner, await invoke<{ owner: string; thread: Thread }>("ostrel_messages_thread", { expectedOwner: owner, peerHandle: peer }));
    } catch (e) {
      if (current()) setError(shownFailure(e, kCouldntDoThat));
      return;
    }
    if (!current()) return;
    setThread(a.thread);
    if (a.thread.state === "accepted" && a.thread.messages.some((m) => !m.outgoing)) {
      // The list's unread count changes with the seen marks: it reads again.
      try {
        await invoke("ostrel_messages_mark_seen", { expectedOwner: owner, peerHandle: peer });
        onChanged();
      } catch {
        // The marks are set again on the next read.
      }
    }
  }, [owner, peer, turn, onChanged]);
  useOwnerChanges(owner, read);
  const count = thread?.messages.length ?? 0;
  useEffect(() => {
    newest.current?.scrollIntoView?.({ block: "nearest" });
  }, [count]);
  const act = async (command: string, args: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const a = ownAnswer(owner, await invoke<{ owner: string; thread?: Thread }>(command, { expectedOwner: owner, peerHandle: peer, ...args }));
      if (a.thread) {
        turn();
        setThread(a.thread);
      } else await read();
      onChanged();
      return true;
    } catch (e) {
      // A refusal can change the thread (a changed safety number pauses
      // sending); the notice then says what the refusal says.
      await read();
      const failure = shownFailure(e, kCouldntDoThat);
      if (!isSafetyNumberRefusal(failure)) setError(failure);
      return false;
    } finally {
      setBusy(false);
    }
  };
  const send = () => {
    const trimmed = text.trim();
    if (busy || !connected || trimmed === "" || thread?.identityChanged) return;
    void act("ostrel_messages_send", { text: trimmed }).then((ok) => ok && setText(""));
  };
  if (!thread) return <p className="os-muted">{error ?? "Opening…"}</p>;
  const name = threadName(thread.name, thread.peer);
  const nowMs = Date.now();
  return (
    <section aria-label={`Ostrel conversation with ${name}`} className="os-peer-stack">
      <header className="os-row os-peer-head">
        <h3 className="os-grow">{thread.peer}</h3>
        {thread.state === "accepted" ? (
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "block" })}>
            Block
          </Button>
        ) : null}
      </header>
      {thread.identityChanged ? (
        <div role="alert">
          {name}’s safety number changed. Sending is paused until you check the new number with them.
          {thread.waiting ? ` ${waitingText(thread.waiting)}` : null}
          <Button size="sm" disabled={busy} onClick={() => void act("ostrel_messages_acknowledge_identity", {})}>
            I checked it
          </Button>
        </div>
      ) : null}
      {thread.state === "accepted" ? (
        <fieldset aria-label={`Ostrel agent for ${name}`} className="os-peer-stack">
          <legend>Ostrel agent for {name}</legend>
          <div className="os-row os-peer-modes">
            {kAgentModes.map((m) => (
              <label key={m.mode}>
                <input
                  type="radio"
                  name={`agent-mode-${thread.peer}`}
                  checked={thread.agentMode === m.mode}
                  disabled={busy}
                  onChange={() => void act("ostrel_messages_set_agent_mode", { mode: m.mode })}
                />{" "}
                {m.label}
              </label>
            ))}
          </div>
          {agentModeDetail(thread.agentMode) ? <p className="os-muted">{agentModeDetail(thread.agentMode)}</p> : null}
        </fieldset>
      ) : null}
      {thread.state === "accepted" ? <AgentRequests owner={owner} peer={thread.peer} /> : null}
      {thread.state === "accepted" && thread.safetyNumber ? (
        <details>
          <summary>Safety number</summary>
          <p className="os-safety-number">{thread.safetyNumber}</p>
          <p className="os-muted">Compare it with {name} in person or on a call. If it matches, your messages are only readable by the two of you.</p>
        </details>
      ) : null}
      {thread.state === "request" ? (
        <div role="group" aria-label="Message request" className="os-peer-stack">
          <p>{name} wants to message you</p>
          <p className="os-muted">
            {thread.peer} isn’t in your Ostrel Messages yet. They can’t see that you read this, and nothing is sent back unless you accept.
          </p>
          {request ? <p>{request.preview}</p> : null}
          {request && request.messages > 1 ? <p className="os-muted">{request.messages} messages waiting</p> : null}
          <div className="os-row">
            <Button variant="ghost" disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "block", report: true })}>
              Block and report
            </Button>
            <Button variant="ghost" disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "decline" })}>
              Decline
            </Button>
            <Button disabled={busy || !connected} onClick={() => void act("ostrel_messages_request_action", { action: "accept" })}>
              Accept
            </Button>
          </div>
        </div>
      ) : null}
      {thread.state === "blocked" ? (
        <div className="os-peer-stack">
          <p>You blocked {name}. Their messages are dropped without telling them.</p>
          <Button disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "unblock" })}>
            Unblock
          </Button>
        </div>
      ) : null}
      {thread.state === "new" || thread.state === "accepted" ? (
        <>
          {thread.state === "new" ? <p className="os-muted">Say hello. {name} will see your message as a request until they accept.</p> : null}
          <ol aria-label="Messages" className="os-peer-stack">
            {thread.messages.map((m, i) => (
              <li key={m.id} ref={i === thread.messages.length - 1 ? newest : undefined} className={m.outgoing ? "os-bubble os-bubble-out" : "os-bubble"}>
                {m.agentLabel ? <span className="os-muted">{m.agentLabel}: </span> : null}
                {m.text}
                {canResend(m.outgoing ? m.delivery : null, m.agentLabel) ? (
                  <Button size="sm" variant="ghost" disabled={busy || !connected} onClick={() => void act("ostrel_messages_resend", { messageId: m.id })}>
                    Try again
                  </Button>
                ) : null}
                <span className="os-muted">
                  {" "}
                  {conversationTime(m.at / 1000, nowMs)}
                  {m.outgoing && deliveryLabel(m.delivery, m.read) ? ` · ${deliveryLabel(m.delivery, m.read)}` : ""}
                </span>
              </li>
            ))}
          </ol>
        </>
      ) : null}
      {error ? <p role="alert">{error}</p> : null}
      {thread.state === "new" || thread.state === "accepted" ? (
        <form
          aria-label="Write a message"
          className="os-row os-peer-compose"
          onSubmit={(e) => {
            e.preventDefault();
            send();
          }}
        >
          <textarea
            aria-label={`Message ${name}`}
            className="os-grow"
            maxLength={4000}
            placeholder={connected ? "Message" : "Offline · reconnecting to your home relay"}
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
                e.preventDefault();
                send();
              }
            }}
          />
          <Button type="submit" disabled={busy || !connected || thread.identityChanged || text.trim() === ""}>
            Send to {name}
          </Button>
        </form>
      ) : null}
    </section>
  );
}

function NeedsYou({ owner, items, onChanged }: { owner: string; items: Item[]; onChanged: (items: Item[] | null) => void }) {
  const [resolving, setResolving] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (items.length === 0) return null;
  const pick = async (item: Item, option: number) => {
    setResolving(item.id);
    setError(null);
    try {
      const a = ownAnswer(owner, await invoke<{ owner: string; items: Item[] }>("ostrel_messages_resolve", { expectedOwner: owner, itemId: item.id, option }));
      onChanged(a.items);
    } catch (e) {
      setError(shownFailure(e, kCouldntDoThat));
      onChanged(null);
    } finally {
      setResolving(null);
    }
  };
  return (
    <section aria-label="Requests from Ostrel agents" className="os-peer-stack">
      <h3>Requests from Ostrel agents</h3>
      {items.map((item) => (
        <article key={item.id} aria-label={item.summary}>
          <p className="os-muted">
            {kindLabel(item.kind)} · {item.peer}
          </p>
          <p>{item.summary}</p>
          <p className="os-muted">{item.disclosure}</p>
          {item.note ? <p>{item.note}</p> : null}
          {item.money ? <p className="os-muted">Ostrel never pays or moves money. Choosing here only records your answer.</p> : null}
          <div role="group" aria-label="Your answer">
            {item.options.map((o) => (
              <Button
                key={o.index}
                variant={o.tone === "primary" ? undefined : o.tone === "decline" ? "ghost" : "outline"}
                disabled={resolving !== null}
                onClick={() => void pick(item, o.index)}
              >
                {o.label}
              </Button>
            ))}
          </div>
        </article>
      ))}
      {error ? <p role="alert">{error}</p> : null}
    </section>
  );
}

// The agent's waiting items among what needs the owner (of one peer inside
// a conversation); nothing while messaging is not set up or cannot be read.
export function AgentRequests({ owner, peer }: { owner: string; peer?: string }) {
  const [items, setItems] = useState<Item[]>([]);
  const turn = useNewestTurn();
  const reload = useCallback(async () => {
    const current = turn();
    try {
      const read = ownAnswer(owner, await invoke<{ owner: string; items: Item[] }>("ostrel_messages_needs_you", { expectedOwner: owner })).items;
      if (current()) setItems(read);
    } catch {
      if (current()) setItems([]);
    }
  }, [owner, turn]);
  useOwnerChanges(owner, reload);
  const resolved = (left: Item[] | null) => {
    if (left === null) {
      void reload();
      return;
    }
    turn();
    setItems(left);
  };
  const shown = peer === undefined ? items : items.filter((i) => i.peer === peer);
  return <NeedsYou owner={owner} items={shown} onChanged={resolved} />;
}

// `pane`, when given, is where the opened conversation is drawn (the Inbox's
// reading pane); without it the conversation follows the list.
export function OstrelMessagesView({ owner, previews, pane = null }: { owner: string; previews: boolean; pane?: HTMLElement | null }) {
  const [configured, setConfigured] = useState<boolean | null>(null);
  const [lists, setLists] = useState<Lists | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [start, setStart] = useState("");
  const [search, setSearch] = useState("");
  const [error, setError] = useState<string | null>(null);
  const turn = useNewestTurn();
  const reload = useCallback(async () => {
    const current = turn();
    try {
      const s = ownAnswer(owner, await invoke<{ owner: string; configured: boolean }>("ostrel_messages_status", { expectedOwner: owner }));
      if (!current()) return;
      setConfigured(s.configured);
      if (!s.configured) return;
      const read = ownAnswer(owner, await invoke<Lists>("ostrel_messages_conversations", { expectedOwner: owner }));
      if (!current()) return;
      setLists(read);
      setError(null);
    } catch (e) {
      if (current()) setError(shownFailure(e, "Ostrel Messages couldn’t open."));
    }
  }, [owner, turn]);
  const listChanged = useCallback(() => void reload(), [reload]);
  useOwnerChanges(owner, reload);

  if (error && configured === null) {
    return (
      <div className="os-peer-stack">
        <p role="alert">{error}</p>
        <Button onClick={() => void reload()}>Try again</Button>
      </div>
    );
  }
  if (configured === null) return <p className="os-muted">Opening Ostrel Messages…</p>;
  if (!configured) return <SetupForm owner={owner} onDone={() => void reload()} />;
  const requests = (lists?.requests ?? []).filter((r) => matchesSearch(r, search));
  const conversations = (lists?.conversations ?? []).filter((c) => matchesSearch(c, search));
  const connected = lists?.status.connected ?? false;
  const opened = open ? (
    <ThreadPane
      key={open}
      owner={owner}
      peer={open}
      connected={connected}
      request={lists?.requests.find((r) => r.peer === open) ?? null}
      onChanged={listChanged}
    />
  ) : (
    <p className="os-muted">Choose a conversation, or start one with someone’s Ostrel Messages address.</p>
  );
  return (
    <div className="os-peer-stack" aria-label="Ostrel Messages">
      <h3>Ostrel Messages</h3>
      {lists ? (
        <p className="os-muted">
          {lists.status.handle} · {connected ? "Connected" : "Offline"}
        </p>
      ) : null}
      {lists?.status.error ? <p role="status">{lists.status.error}</p> : null}
      {error ? <p role="alert">{error}</p> : null}
      <input type="search" aria-label="Search Ostrel conversations" placeholder="Search names or addresses" value={search} onChange={(e) => setSearch(e.target.value)} />
      <form
        aria-label="Start a conversation"
        className="os-row os-peer-start"
        onSubmit={(e) => {
          e.preventDefault();
          if (canStartChat(start)) setOpen(start.trim().toLowerCase());
        }}
      >
        <input aria-label="New conversation address" placeholder="name@relay.example.ts.net" value={start} onChange={(e) => setStart(e.target.value)} />
        <Button type="submit" disabled={!canStartChat(start)}>
          Start chat
        </Button>
      </form>
      {requests.length > 0 ? (
        <ul aria-label="Message requests" className="os-plain-list">
          {requests.map((r) => (
            <li key={r.peer}>
              <button type="button" className="os-conversation-row os-attention" aria-current={open === r.peer ? "true" : undefined} aria-label={`${r.name}: ${requestPreview(previews, r.preview, r.messages)}`} onClick={() => setOpen(r.peer)}>
                <span className="os-grow">
                  <span className="os-row-title">{r.name}</span>
                  <span className="os-muted">{requestPreview(previews, r.preview, r.messages)}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      {conversations.length > 0 ? (
        <ul aria-label="Conversations" className="os-plain-list">
          {conversations.map((c) => (
            <li key={c.peer}>
              <button type="button" className="os-conversation-row" aria-current={open === c.peer ? "true" : undefined} aria-label={`${c.name}: ${conversationLine(previews, c)}${c.unread > 0 ? ` · ${c.unread} unread` : ""}`} onClick={() => setOpen(c.peer)}>
                <span className="os-grow">
                  <span className="os-row-title">{c.name}</span>
                  <span className="os-muted">{conversationLine(previews, c)}</span>
                </span>
                {c.unread > 0 ? <span className="os-muted">{c.unread} unread</span> : null}
              </button>
            </li>
          ))}
        </ul>
      ) : requests.length === 0 ? (
        <p className="os-muted">
          {search.trim() !== "" ? "No conversations match." : "No Ostrel conversations yet. Start one with someone’s Ostrel Messages address."}
        </p>
      ) : null}
      <p className="os-muted">End-to-end encrypted · stored only on this computer · never given to the assistant.</p>
      {pane ? null : opened}
      {pane ? createPortal(opened, pane) : null}
    </div>
  );
}
