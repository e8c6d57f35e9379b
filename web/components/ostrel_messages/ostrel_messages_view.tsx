"use client";

// Ostrel Messages inside the Inbox: setup on the home relay, the
// conversations with their requests, one thread with its composer and
// request actions, and what the owner's agent waits for.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { agentModeDetail, canResend, canStartChat, deliveryLabel, kAgentModes, ownAnswer, requestPreview, type AgentMode, type Delivery } from "./rules";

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
  summary: string;
  disclosure: string;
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
      ownAnswer(owner, await invoke<{ owner: string }>("ostrel_messages_setup", { expectedOwner: owner, handle, relayUrl: relay }));
      onDone();
    } catch (e) {
      setError(failureText(e));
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
      <p>Get an end-to-end encrypted address on your home relay.</p>
      <label>
        Your address
        <input value={handle} placeholder="name@your-relay" onChange={(e) => setHandle(e.target.value)} />
      </label>
      <label>
        Home relay
        <input value={relay} placeholder="wss://relay.example.ts.net/v1" onChange={(e) => setRelay(e.target.value)} />
      </label>
      {error ? <p role="alert">{error}</p> : null}
      <Button type="submit" disabled={busy || !canStartChat(handle) || relay.trim() === ""}>
        {busy ? "Setting up…" : "Set up"}
      </Button>
    </form>
  );
}

function ThreadPane({ owner, peer, onChanged }: { owner: string; peer: string; onChanged: () => void }) {
  const [thread, setThread] = useState<Thread | null>(null);
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const turn = useNewestTurn();
  const read = useCallback(async () => {
    const current = turn();
    try {
      const a = ownAnswer(owner, await invoke<{ owner: string; thread: Thread }>("ostrel_messages_thread", { expectedOwner: owner, peerHandle: peer }));
      if (!current()) return;
      setThread(a.thread);
      if (a.thread.state === "accepted") await invoke("ostrel_messages_mark_seen", { expectedOwner: owner, peerHandle: peer });
    } catch (e) {
      if (current()) setError(failureText(e));
    }
  }, [owner, peer, turn]);
  useOwnerChanges(owner, read);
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
      // A refusal can change the thread (a changed safety number pauses sending).
      await read();
      setError(failureText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };
  if (!thread) return <p className="os-muted">{error ?? "Opening…"}</p>;
  return (
    <section aria-label={`Conversation with ${thread.name}`} className="os-peer-stack">
      <h3>{thread.peer}</h3>
      {thread.identityChanged ? (
        <div role="alert">
          {thread.name}&apos;s safety number changed. Check it with them before sending.
          <Button size="sm" onClick={() => void act("ostrel_messages_acknowledge_identity", {})}>
            I checked it
          </Button>
        </div>
      ) : null}
      {thread.safetyNumber ? <p className="os-muted">Safety number: {thread.safetyNumber}</p> : null}
      {thread.state === "request" ? (
        <div role="group" aria-label="Message request">
          <Button disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "accept" })}>Accept</Button>
          <Button variant="ghost" disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "decline" })}>Decline</Button>
          <Button variant="ghost" disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "block", report: false })}>Block</Button>
        </div>
      ) : null}
      {thread.state === "accepted" ? (
        <fieldset aria-label={`Ostrel agent for ${thread.name}`} className="os-peer-stack">
          <legend>Ostrel agent for {thread.name}</legend>
          <div className="os-row">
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
      {thread.state === "blocked" ? (
        <Button disabled={busy} onClick={() => void act("ostrel_messages_request_action", { action: "unblock" })}>Unblock</Button>
      ) : null}
      <ol aria-label="Messages" className="os-peer-stack">
        {thread.messages.map((m) => (
          <li key={m.id} className={m.outgoing ? "os-bubble os-bubble-out" : "os-bubble"}>
            {m.agentLabel ? <span className="os-muted">{m.agentLabel}: </span> : null}
            {m.text}
            {m.outgoing && deliveryLabel(m.delivery, m.read) ? <span className="os-muted"> {deliveryLabel(m.delivery, m.read)}</span> : null}
            {m.outgoing && canResend(m.delivery) ? (
              <Button size="sm" variant="ghost" disabled={busy} onClick={() => void act("ostrel_messages_resend", { messageId: m.id })}>
                Try again
              </Button>
            ) : null}
          </li>
        ))}
      </ol>
      {error ? <p role="alert">{error}</p> : null}
      {thread.state !== "blocked" && thread.state !== "request" ? (
        <form
          aria-label="Write a message"
          className="os-row"
          onSubmit={(e) => {
            e.preventDefault();
            void act("ostrel_messages_send", { text }).then((ok) => ok && setText(""));
          }}
        >
          <textarea aria-label="Message" className="os-grow" value={text} onChange={(e) => setText(e.target.value)} />
          <Button type="submit" disabled={busy || thread.identityChanged || text.trim() === ""}>Send</Button>
        </form>
      ) : null}
    </section>
  );
}

function NeedsYou({ owner, items, onChanged }: { owner: string; items: Item[]; onChanged: (items: Item[]) => void }) {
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
      setError(failureText(e));
    } finally {
      setResolving(null);
    }
  };
  return (
    <section aria-label="Agent requests" className="os-peer-stack">
      <h3>Your agent needs you</h3>
      {items.map((item) => (
        <article key={item.id} aria-label={item.summary}>
          <p>{item.summary}</p>
          <p className="os-muted">{item.disclosure}</p>
          <div role="group" aria-label="Options">
            {item.options.map((o) => (
              <Button key={o.index} variant={o.tone === "primary" ? undefined : "ghost"} disabled={resolving !== null} onClick={() => void pick(item, o.index)}>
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

// The agent's waiting items among what needs the owner; nothing while
// messaging is not set up or cannot be read.
export function AgentRequests({ owner }: { owner: string }) {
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
  const resolved = (left: Item[]) => {
    turn();
    setItems(left);
  };
  return <NeedsYou owner={owner} items={items} onChanged={resolved} />;
}

export function OstrelMessagesView({ owner, previews }: { owner: string; previews: boolean }) {
  const [configured, setConfigured] = useState<boolean | null>(null);
  const [lists, setLists] = useState<Lists | null>(null);
  const [items, setItems] = useState<Item[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  const [start, setStart] = useState("");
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
      const waiting = ownAnswer(owner, await invoke<{ owner: string; items: Item[] }>("ostrel_messages_needs_you", { expectedOwner: owner })).items;
      if (!current()) return;
      setLists(read);
      setItems(waiting);
      setError(null);
    } catch (e) {
      if (current()) setError(failureText(e));
    }
  }, [owner, turn]);
  const resolved = (left: Item[]) => {
    turn();
    setItems(left);
  };
  useOwnerChanges(owner, reload);

  if (error && configured === null) return <p role="alert">{error}</p>;
  if (configured === null) return <p className="os-muted">Opening Ostrel Messages…</p>;
  if (!configured) return <SetupForm owner={owner} onDone={() => void reload()} />;
  return (
    <div className="os-peer-stack" aria-label="Ostrel Messages">
      {lists ? (
        <p className="os-muted">
          {lists.status.handle} · {lists.status.connected ? "Connected" : "Not connected"}
          {lists.status.error ? ` · ${lists.status.error}` : ""}
        </p>
      ) : null}
      {error ? <p role="alert">{error}</p> : null}
      <NeedsYou owner={owner} items={items} onChanged={resolved} />
      <form
        aria-label="Start a chat"
        onSubmit={(e) => {
          e.preventDefault();
          setOpen(start.trim());
        }}
      >
        <input aria-label="Address" placeholder="name@their-relay" value={start} onChange={(e) => setStart(e.target.value)} />
        <Button type="submit" disabled={!canStartChat(start)}>Start chat</Button>
      </form>
      {lists && lists.requests.length > 0 ? (
        <ul aria-label="Message requests" className="os-plain-list">
          {lists.requests.map((r) => (
            <li key={r.peer}>
              <button type="button" onClick={() => setOpen(r.peer)}>
                {r.name}: {requestPreview(previews, r.preview, r.messages)}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <ul aria-label="Ostrel conversations" className="os-plain-list">
        {(lists?.conversations ?? []).map((c) => (
          <li key={c.peer}>
            <button type="button" onClick={() => setOpen(c.peer)}>
              {c.name}
              {c.unread > 0 ? ` (${c.unread})` : ""}
              {previews && c.preview ? `: ${c.preview}` : ""}
            </button>
          </li>
        ))}
      </ul>
      {open ? <ThreadPane key={open} owner={owner} peer={open} onChanged={() => void reload()} /> : null}
    </div>
  );
}
