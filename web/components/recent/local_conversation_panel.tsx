"use client";

// The plain text of one Messages or WhatsApp conversation, read on this computer,
// with the reviewed-send composer and the saved message attempts.

import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import type { AccessMode } from "@/components/permissions/permission_settings";
import { MessageComposer } from "@/components/send/message_composer";
import { sendOutcomeText, sendRules, useWhatsAppHelperBuilt } from "@/components/send/send_rules";
import { peerDisplayName } from "@/components/people/people_names";
import { imageData, useScrollPinning } from "@/components/readers/reader_kit";
import { useAccessMode, useAlive } from "@/components/readers/reader_data";
import { timeText } from "@/components/recent/recent_rules";

export interface ThreadMessage {
  id: string;
  // Null when the app's store holds no time for the message.
  at: number | null;
  sent: boolean;
  text?: string | null;
  kind?: string | null;
  title?: string | null;
  photo?: "photo" | "not_downloaded" | "unconfirmed" | "hidden" | null;
  disappearing?: boolean;
}

interface Thread {
  name?: string | null;
  coverage?: string | null;
  messages?: ThreadMessage[];
}

// `local_message_thread` answers the thread under `thread`;
// `whatsapp_local_conversation` answers the conversation itself.
type MessagesThreadAnswer = { owner?: unknown; thread?: Thread | null };
type WhatsAppThreadAnswer = Thread & { owner?: unknown };

interface Attempt {
  draft: { id: string; peer?: string; created_at?: number; text?: string; source?: string };
  state: string;
}

// What the WhatsApp panel adds to its reader's coverage sentence, which
// already gives the rule for photos; the sentence on syncing photos names
// the live connection only in a build that has the WhatsApp helper.
export const kWhatsAppPanelNote = "Videos, voice notes and files aren’t shown here.";
export const kWhatsAppPanelNoteWithHelper = `${kWhatsAppPanelNote} With the WhatsApp live connection and message sync on (Settings → Local app access → WhatsApp), photos sync to your Ostrel account.`;

const NON_TEXT_LABELS: Record<string, string> = {
  video: "Video",
  audio: "Voice message",
  document: "Document",
  location: "Location",
  contact: "Contact card",
  sticker: "Sticker",
  link: "Link",
  gif: "GIF",
};

// The messages the panel lists: disappearing ones and hidden photos are left out.
export function shownThreadMessages(messages: readonly ThreadMessage[]): ThreadMessage[] {
  return messages.filter((message) => message.disappearing !== true && message.photo !== "hidden");
}

// Who wrote a message and when, in the lists' form: the clock time today,
// else the day; a message without a stored time names its writer alone.
export function messageByline(message: Pick<ThreadMessage, "sent" | "at">, title: string, nowMs: number): string {
  const who = message.sent ? "You" : title;
  const when = message.at === null ? "" : timeText(message.at, nowMs);
  return when ? `${who} · ${when}` : who;
}

export type PanelContent =
  | { kind: "photo" }
  | { kind: "not_downloaded" }
  | { kind: "unconfirmed" }
  | { kind: "text"; text: string }
  | { kind: "other"; label: string }
  | { kind: "none" };

export function threadContent(message: ThreadMessage): PanelContent {
  if (message.photo === "photo") return { kind: "photo" };
  if (message.photo === "not_downloaded") return { kind: "not_downloaded" };
  if (message.photo === "unconfirmed") return { kind: "unconfirmed" };
  if (message.text) return { kind: "text", text: message.text };
  if (message.kind && message.kind !== "text") return { kind: "other", label: NON_TEXT_LABELS[message.kind] ?? "Attachment" };
  return { kind: "none" };
}

function Thumbnail({ owner, peer, id }: { owner: string; peer: string; id: string }) {
  const alive = useAlive();
  const [state, setState] = useState<"loading" | "failed" | string>("loading");
  useEffect(() => {
    invoke<{ owner?: unknown; image?: unknown } | null>("whatsapp_local_media_thumbnail", { expectedOwner: owner, peer, id }).then(
      (answer) => alive.current && setState((answer?.owner === owner ? imageData(answer.image) : null) ?? "failed"),
      () => alive.current && setState("failed"),
    );
  }, [owner, peer, id, alive]);
  if (state === "loading") return <p className="os-muted">Loading photo…</p>;
  if (state === "failed") return <p className="os-muted">Photo · couldn’t be shown here</p>;
  // eslint-disable-next-line @next/next/no-img-element
  return <img src={state} alt="Photo" className="ostrel-thread-photo" onError={() => setState("failed")} />;
}

export function LocalConversationPanel({
  owner,
  source,
  peer,
  name,
  mode,
  onClose,
  fill = false,
}: {
  owner: string;
  source: "messages" | "whatsapp";
  peer: string;
  name?: string | null;
  mode: AccessMode;
  onClose(): void;
  fill?: boolean;
}) {
  const alive = useAlive();
  const { setMode } = useAccessMode(source);
  const whatsAppHelper = useWhatsAppHelperBuilt(owner);
  const [thread, setThread] = useState<Thread | null>(null);
  const [error, setError] = useState("");
  const [attempts, setAttempts] = useState<Attempt[] | null>(null);
  const [attemptsLoading, setAttemptsLoading] = useState(false);
  const [attemptsError, setAttemptsError] = useState("");

  useEffect(() => {
    if (mode === "off") return;
    let gone = false;
    const read: Promise<{ owner?: unknown; thread: Thread | null } | null> =
      source === "messages"
        ? invoke<MessagesThreadAnswer | null>("local_message_thread", { expectedOwner: owner, source, peer }).then(
            (answer) => answer && { owner: answer.owner, thread: answer.thread ?? null },
          )
        : invoke<WhatsAppThreadAnswer | null>("whatsapp_local_conversation", { expectedOwner: owner, peer }).then(
            (answer) => answer && { owner: answer.owner, thread: answer },
          );
    read.then(
      (answer) => {
        if (gone || !answer?.thread || (answer.owner !== undefined && answer.owner !== owner)) return;
        setError("");
        setThread(answer.thread);
      },
      (failure) => {
        if (!gone) setError(failureText(failure).trim() || "Message text unavailable");
      },
    );
    return () => {
      gone = true;
    };
  }, [owner, source, peer, mode]);

  const title = peerDisplayName(peer, name?.trim() || thread?.name);
  const messages = shownThreadMessages(
    (Array.isArray(thread?.messages) ? thread.messages : []).filter((m) => !!m && typeof m.id === "string" && (typeof m.at === "number" || m.at === null)),
  );
  const last = messages[messages.length - 1];
  const pin = useScrollPinning(thread !== null, null, last?.id ?? null);
  const now = Date.now();

  const showAttempts = async () => {
    if (attemptsLoading) return;
    setAttemptsLoading(true);
    setAttemptsError("");
    try {
      const answer = await invoke<{ items?: unknown } | null>("local_message_history", { expectedOwner: owner, source });
      if (!alive.current) return;
      const items = Array.isArray(answer?.items) ? (answer.items as Attempt[]).filter((item) => item && item.draft && typeof item.draft.id === "string") : [];
      setAttempts(items);
    } catch {
      if (alive.current) setAttemptsError("Saved message attempts could not open");
    } finally {
      if (alive.current) setAttemptsLoading(false);
    }
  };

  return (
    <section aria-label={`Messages with ${title}`} className={`ostrel-local-thread${fill ? " ostrel-fill" : ""}`}>
      <header className="ostrel-local-thread-header">
        <h3>{title}</h3>
        <Button variant="ghost" size="sm" disabled={attemptsLoading} onClick={onClose}>
          Close conversation
        </Button>
      </header>
      <p className="os-muted">{thread?.coverage?.trim() || "Reading available plain-text messages…"}</p>
      {source === "whatsapp" && (
        <p className="os-muted">
          {whatsAppHelper ? kWhatsAppPanelNoteWithHelper : kWhatsAppPanelNote}
        </p>
      )}
      {error && <p role="alert">{error}</p>}
      <div ref={pin.list} onScroll={pin.onScroll} className="ostrel-message-list custom-scrollbar">
        {thread && messages.length === 0 && <p className="os-muted">No supported plain-text messages available.</p>}
        {messages.map((message) => {
          const content = threadContent(message);
          return (
            <div key={message.id} data-message-id={message.id} className={`ostrel-thread-message ${message.sent ? "ostrel-sent" : "ostrel-received"}`}>
              <p className="os-muted">{messageByline(message, title, now)}</p>
              {content.kind === "photo" && (
                <>
                  <Thumbnail owner={owner} peer={peer} id={message.id} />
                  {message.text && <p>{message.text}</p>}
                </>
              )}
              {content.kind === "not_downloaded" && (
                <>
                  <p className="os-muted">Photo · Not downloaded in the copied WhatsApp files</p>
                  {message.text && <p>{message.text}</p>}
                </>
              )}
              {content.kind === "unconfirmed" && <p className="os-muted">Photo · On this computer, but not shown because Ostrel can’t confirm it isn’t view-once</p>}
              {content.kind === "text" && <p>{content.text}</p>}
              {content.kind === "other" && <p className="os-muted">{content.label} · not shown here</p>}
              {content.kind === "none" && <p className="os-muted">Plain text unavailable for this message</p>}
            </div>
          );
        })}
      </div>
      <footer className="ostrel-local-thread-footer" style={fill ? { maxHeight: "45%", overflowY: "auto" } : undefined}>
        {mode === "interact" ? (
          <MessageComposer owner={owner} source={source} peer={peer} name={title} />
        ) : (
          <div>
            <p className="os-muted">{sendRules(source, whatsAppHelper)?.cannotSend}</p>
            {source !== "messages" && whatsAppHelper && (
              <Button variant="outline" size="sm" onClick={() => setMode("interact")}>
                Enable reviewed interaction
              </Button>
            )}
          </div>
        )}
        <Button variant="ghost" size="sm" disabled={attemptsLoading} onClick={() => void showAttempts()}>
          Show saved message attempts
        </Button>
        {attemptsError && <p role="alert">{attemptsError}</p>}
        {attempts && (
          <ul className="ostrel-attempts">
            {attempts.map((attempt) => {
              const attemptPeer = attempt.draft.peer ?? "";
              return (
                <li key={attempt.draft.id}>
                  <strong>{peerDisplayName(attemptPeer, attemptPeer === peer ? name : null)}</strong>{" "}
                  <span className="os-muted">{timeText(attempt.draft.created_at)}</span>
                  <p>{attempt.draft.text}</p>
                  <p className="os-muted">{sendOutcomeText(attempt.state, source, whatsAppHelper)}</p>
                </li>
              );
            })}
          </ul>
        )}
      </footer>
    </section>
  );
}
