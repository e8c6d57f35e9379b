"use client";

// One Messages conversation: header with contact status and actions, the
// messages grouped by time, tapbacks and photos, and a footer that drafts a
// reply or writes one for review.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { File, Image as ImageIcon, Mic, Video } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import type { ReplyItem, ReplySettings } from "@/components/replies/replies_owed";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import { ReplyWaitBadge } from "@/components/replies/reply_wait_badge";
import { PeerContactLinkDialog } from "@/components/people/peer_link_dialog";
import { CONTACT_STATUS_TEXT, contactStatus } from "@/components/people/people_names";
import { clockTime, groupMessages, imageData, THEMES, useScrollPinning, type MessagesChat, type ResolvedPeer } from "@/components/readers/reader_kit";
import { ContactAvatar, ConversationHeader, ErrorPanel, InitialsAvatar, Separator } from "@/components/readers/reader_parts";
import { useAlive } from "@/components/readers/reader_data";
import { MessagesComposer } from "@/components/readers/messages_composer";
import { kPhotoUnreadableText, photoGapText } from "@/components/readers/source_files";

export interface Tapback {
  kind: string;
  emoji?: string | null;
  fromMe?: boolean;
}

export interface Attachment {
  id: string;
  kind: "image" | "video" | "audio" | "file" | string;
  name?: string | null;
  thumbnail?: boolean;
  missing?: string;
}

export interface MessagesMessage {
  id: string;
  // Null when the copy lost the message's time.
  at: number | null;
  sent: boolean;
  text?: string | null;
  service?: string | null;
  tapbacks?: Tapback[];
  attachments?: Attachment[];
  edited?: boolean;
  status?: "delivered" | "read" | string | null;
}

interface ConversationAnswer {
  owner?: unknown;
  messages?: MessagesMessage[];
  more?: boolean;
  service?: string | null;
}

const TAPBACKS: Record<string, [string, string]> = {
  love: ["❤️", "Loved"],
  like: ["👍", "Liked"],
  dislike: ["👎", "Disliked"],
  laugh: ["😂", "Laughed at"],
  emphasize: ["‼️", "Emphasized"],
  question: ["❓", "Questioned"],
};

// What a tapback chip shows and how it is described.
export function tapbackChip(tapback: Tapback): { shown: string; described: string } {
  const who = tapback.fromMe ? "by you" : "by them";
  if (tapback.kind === "emoji") {
    const emoji = tapback.emoji ?? "";
    return { shown: emoji, described: `Reacted ${emoji} by ${tapback.fromMe ? "you" : "them"}` };
  }
  const known = TAPBACKS[tapback.kind];
  if (known) return { shown: known[0], described: `${known[1]} ${who}` };
  return { shown: "•", described: `Reacted ${who}` };
}

const ATTACHMENT_LABELS: Record<string, string> = { image: "Photo", video: "Video", audio: "Audio message" };

export function attachmentLabel(kind: string): string {
  return ATTACHMENT_LABELS[kind] ?? "Attachment";
}

export function serviceLabel(service: string | null | undefined): string {
  return service === "SMS" || service === "RCS" ? "Text Message" : "iMessage";
}

function AttachmentIcon({ kind }: { kind: string }) {
  if (kind === "video") return <Video size={14} aria-hidden />;
  if (kind === "audio") return <Mic size={14} aria-hidden />;
  if (kind === "image") return <ImageIcon size={14} aria-hidden />;
  return <File size={14} aria-hidden />;
}

function LazyPhoto({ owner, peer, attachment, onLoad }: { owner: string; peer: string; attachment: Attachment; onLoad(): void }) {
  const alive = useAlive();
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(false);
  const [state, setState] = useState<{ image: string | null; loading: boolean; ended: boolean }>({ image: null, loading: false, ended: false });
  const [broken, setBroken] = useState(false);
  const [enlarged, setEnlarged] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const name = attachment.name?.trim() || "Photo";

  useEffect(() => {
    if (!attachment.thumbnail) return;
    const element = box.current;
    if (!element || typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver((entries) => entries.some((entry) => entry.isIntersecting) && setNear(true), { rootMargin: "200px" });
    observer.observe(element);
    return () => observer.disconnect();
  }, [attachment.thumbnail]);

  useEffect(() => {
    if (!near || !attachment.thumbnail) return;
    setState({ image: null, loading: true, ended: false });
    setBroken(false);
    invoke<{ owner?: unknown; image?: unknown } | null>("imessage_local_attachment", { expectedOwner: owner, peer, id: attachment.id }).then(
      (answer) => {
        if (!alive.current) return;
        setState({ image: answer?.owner === owner ? imageData(answer.image) : null, loading: false, ended: true });
      },
      () => alive.current && setState({ image: null, loading: false, ended: true }),
    );
  }, [near, attempt, owner, peer, attachment.id, attachment.thumbnail, alive]);

  if (state.image && !broken) {
    return (
      <>
        <button type="button" className="ostrel-photo" aria-label={`Enlarge ${name}`} onClick={() => setEnlarged(true)}>
          {/* eslint-disable-next-line @next/next/no-img-element */}
          <img src={state.image} alt={name} onLoad={onLoad} onError={() => setBroken(true)} />
        </button>
        {enlarged && (
          <ModalDialog label={name} onClose={() => setEnlarged(false)}>
            <h2 className="os-card-title">{name}</h2>
            <p className="os-muted">Photo preview from the Messages files copied to this computer.</p>
            {/* eslint-disable-next-line @next/next/no-img-element */}
            <img src={state.image} alt={name} />
          </ModalDialog>
        )}
      </>
    );
  }
  return (
    <div ref={box} className="ostrel-photo-missing">
      <span>{name}</span>
      {attachment.thumbnail && !state.ended ? (
        <span className="os-muted">Loading photo…</span>
      ) : (
        <span className="os-muted">{attachment.thumbnail ? kPhotoUnreadableText : photoGapText(attachment.missing)}</span>
      )}
      {attachment.thumbnail && state.ended && (!state.image || broken) && (
        <Button variant="ghost" size="sm" onClick={() => setAttempt((n) => n + 1)}>
          Retry photo
        </Button>
      )}
    </div>
  );
}

function Bubble({
  owner,
  peer,
  message,
  service,
  focused,
  packed,
  onMediaLoad,
}: {
  owner: string;
  peer: string;
  message: MessagesMessage;
  service: string;
  focused: boolean;
  packed: boolean;
  onMediaLoad(): void;
}) {
  const text = message.service === "SMS" || message.service === "RCS" || (!message.service && (service === "SMS" || service === "RCS"));
  const tone = message.sent ? (text ? "ostrel-bubble-green" : "ostrel-bubble-blue") : "ostrel-bubble-grey";
  const notes = [message.edited ? "Edited" : "", message.status === "read" ? "Read" : message.status === "delivered" ? "Delivered" : ""].filter(Boolean);
  return (
    <div
      data-message-id={message.id}
      className={`ostrel-bubble-row ${message.sent ? "ostrel-sent" : "ostrel-received"}${packed ? " ostrel-packed" : ""}${focused ? " ostrel-focused" : ""}`}
    >
      {(message.tapbacks ?? []).length > 0 && (
        <div className="ostrel-tapbacks">
          {(message.tapbacks ?? []).map((tapback, index) => {
            const chip = tapbackChip(tapback);
            return (
              <span key={index} className={tapback.fromMe ? "ostrel-tapback-mine" : "ostrel-tapback"} aria-label={chip.described} title={chip.described}>
                {chip.shown}
              </span>
            );
          })}
        </div>
      )}
      <div className={`ostrel-bubble ${tone}`} title={message.at === null ? undefined : clockTime(message.at)} style={focused ? { outline: "2px solid currentColor" } : undefined}>
        {(message.attachments ?? []).map((attachment) =>
          attachment.kind === "image" ? (
            <LazyPhoto key={attachment.id} owner={owner} peer={peer} attachment={attachment} onLoad={onMediaLoad} />
          ) : (
            <span key={attachment.id} className="ostrel-attachment-chip">
              <AttachmentIcon kind={attachment.kind} /> {attachment.name?.trim() || attachmentLabel(attachment.kind)}
            </span>
          ),
        )}
        {message.text && <p>{message.text}</p>}
      </div>
      {notes.length > 0 && <p className="ostrel-bubble-note">{notes.join(" · ")}</p>}
    </div>
  );
}

export interface MessagesConversationProps {
  owner: string;
  peer: string;
  chat: MessagesChat | null;
  who: ResolvedPeer;
  picture?: string;
  replyItem: ReplyItem | null;
  settings: ReplySettings | null;
  focusedId: string | null;
  revision?: number;
  waitingStart?: number;
  tabs?: ReactNode;
  onLinked?(): void;
  onBack?(): void;
  now?: () => number;
}

export function MessagesConversation(props: MessagesConversationProps) {
  const { owner, peer, chat, who, picture, replyItem, settings, focusedId, revision = 0, waitingStart, tabs, onLinked, onBack } = props;
  const now = props.now ?? Date.now;
  const alive = useAlive();
  const [answer, setAnswer] = useState<ConversationAnswer | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const [reloads, setReloads] = useState(0);
  const [panel, setPanel] = useState(false);
  const ticket = useRef(0);

  const load = useCallback(() => setReloads((n) => n + 1), []);
  useEffect(() => {
    const mine = ++ticket.current;
    setLoading(true);
    invoke<ConversationAnswer | null>("imessage_local_conversation", { expectedOwner: owner, peer }).then(
      (value) => {
        if (!alive.current || mine !== ticket.current) return;
        setLoading(false);
        if (!value || value.owner !== owner) return;
        setError("");
        setAnswer(value);
      },
      (failure) => {
        if (!alive.current || mine !== ticket.current) return;
        setLoading(false);
        setError(failureText(failure).trim() || "This conversation could not open.");
      },
    );
  }, [owner, peer, revision, reloads, alive]);

  const messages = (Array.isArray(answer?.messages) ? answer.messages : []).filter(
    (message) => !!message && typeof message.id === "string" && (typeof message.at === "number" || message.at === null),
  );
  const last = messages[messages.length - 1];
  const pin = useScrollPinning(answer !== null, focusedId, last?.id ?? null);
  const service = answer?.service || chat?.service || "iMessage";
  const status = contactStatus(who, who.macName);
  const title = who.name ?? peer;
  const canLink = who.key !== null && (who.name === null || who.linked);
  const since = answer ? (last && !last.sent ? last.at : null) : (waitingStart ?? replyItem?.receivedAt ?? null);

  return (
    <section className="ostrel-conversation" aria-label={`Conversation with ${title}`}>
      <ConversationHeader
        backLabel="Back to conversations"
        onBack={onBack}
        avatar={
          who.picture || picture ? (
            <ContactAvatar owner={owner} name={title} webPicture={who.picture} localPicture={picture} size={40} />
          ) : (
            <InitialsAvatar name={title} size={40} label={`${title} avatar`} />
          )
        }
        title={title}
        subtitle={`${CONTACT_STATUS_TEXT[status]} · ${peer} · ${serviceLabel(service)}`}
        actions={
          <>
            <Button variant="ghost" size="sm" aria-label="Refresh conversation" disabled={loading} onClick={load}>
              Refresh
            </Button>
            {canLink && <PeerContactLinkDialog owner={owner} source="messages" peer={peer} name={title} onChanged={() => onLinked?.()} />}
            <Button variant="outline" size="sm" onClick={() => setPanel((open) => !open)}>
              {replyItem?.draft?.trim() ? "Open draft" : "Draft reply"}
            </Button>
          </>
        }
      />
      {tabs}
      {since ? <ReplyWaitBadge since={since} detail /> : null}
      <div ref={pin.list} onScroll={pin.onScroll} className="ostrel-message-list custom-scrollbar">
        {error ? (
          <ErrorPanel error={error} onRetry={load} />
        ) : answer === null ? (
          <p className="os-muted">Reading this conversation on this computer…</p>
        ) : messages.length === 0 ? (
          <p className="os-muted">No messages available for this conversation on this computer.</p>
        ) : (
          <>
            {answer.more && <p className="os-muted">Showing the latest 200 messages. Older messages in the copied chat.db are not shown here.</p>}
            {groupMessages(messages, "time", now()).map((group, index) => (
              <div key={`${index}:${group.messages[0]?.id}`} className="ostrel-message-group">
                <Separator label={group.label} sticky={THEMES.messages.stickySeparators} />
                {group.messages.map((message, i) => (
                  <Bubble
                    key={message.id}
                    owner={owner}
                    peer={peer}
                    message={message}
                    service={service}
                    focused={message.id === focusedId}
                    packed={i > 0 && group.messages[i - 1].sent === message.sent}
                    onMediaLoad={pin.onMediaLoad}
                  />
                ))}
              </div>
            ))}
          </>
        )}
      </div>
      <footer className="ostrel-conversation-footer">
        {panel ? (
          <ReplyDraftPanel owner={owner} source="messages" peer={peer} name={title} item={replyItem} settings={settings} onClose={() => setPanel(false)} />
        ) : (
          <MessagesComposer owner={owner} peer={peer} service={service} name={title} />
        )}
      </footer>
    </section>
  );
}
