"use client";

// One WhatsApp chat read from the Mac app: day separators, photo thumbnails
// for the newest media, and a footer that opens the reply panel.

import { useEffect, useRef, useState } from "react";
import { File, Image as ImageIcon, MapPin, Mic, Smile, User, Video, Link as LinkIcon } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import type { ReplyItem, ReplySettings } from "@/components/replies/replies_owed";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import { ReplyWaitBadge } from "@/components/replies/reply_wait_badge";
import { PeerContactLinkDialog } from "@/components/people/peer_link_dialog";
import { CONTACT_STATUS_TEXT, contactStatus } from "@/components/people/people_names";
import { clockTime, groupMessages, imageData, THEMES, useScrollPinning, type LinkControl, type WhatsAppChat, type WhatsAppWho } from "@/components/readers/reader_kit";
import { ConversationHeader, ErrorPanel, InitialsAvatar, Separator } from "@/components/readers/reader_parts";
import { useAlive } from "@/components/readers/reader_data";
import { whatsAppSendsText } from "@/components/readers/source_files";
import { useWhatsAppHelperBuilt } from "@/components/send/send_rules";

export interface WhatsAppMessage {
  id: string;
  // Null when the copy lost the message's time.
  at: number | null;
  sent: boolean;
  kind: string;
  text?: string | null;
  title?: string | null;
  thumbnail?: boolean;
}

interface ConversationAnswer {
  owner?: unknown;
  messages?: WhatsAppMessage[];
  more?: boolean;
  name?: string | null;
  number?: string | null;
  about?: string | null;
  hasAvatar?: boolean;
}

export const KIND_LABELS: Record<string, string> = {
  image: "Photo",
  gif: "GIF",
  video: "Video",
  audio: "Voice message",
  document: "Document",
  location: "Location",
  contact: "Contact card",
  sticker: "Sticker",
  link: "Link",
};

export function isMediaKind(kind: string): boolean {
  return kind !== "text" && kind !== "link";
}

// What a media chip without a picture says.
export function mediaChipText(message: Pick<WhatsAppMessage, "kind" | "title">): string {
  return message.title?.trim() || KIND_LABELS[message.kind] || "Attachment";
}

export const kMaxThumbnails = 30;

// The messages whose thumbnails are asked for: the newest 30 with the flag, newest first.
export function thumbnailOrder(messages: readonly WhatsAppMessage[]): WhatsAppMessage[] {
  return messages
    .filter((message) => message.thumbnail === true)
    .slice(-kMaxThumbnails)
    .reverse();
}

function KindIcon({ kind }: { kind: string }) {
  const Icon =
    kind === "video" ? Video : kind === "audio" ? Mic : kind === "location" ? MapPin : kind === "contact" ? User : kind === "sticker" ? Smile : kind === "link" ? LinkIcon : kind === "image" || kind === "gif" ? ImageIcon : File;
  return <Icon size={14} aria-hidden />;
}

export interface WhatsAppConversationProps {
  owner: string;
  chat: WhatsAppChat;
  who: WhatsAppWho;
  picture: string | null;
  onPicture?(image: string): void;
  replyItem: ReplyItem | null;
  settings: ReplySettings | null;
  waitingStart: number | null;
  focusedId: string | null;
  linkControl?: LinkControl;
  onLinked?(): void;
  onBack?(): void;
  now?: () => number;
}

export function WhatsAppConversation(props: WhatsAppConversationProps) {
  const { owner, chat, who, picture, onPicture, replyItem, settings, waitingStart, focusedId, linkControl, onLinked, onBack } = props;
  const now = props.now ?? Date.now;
  const alive = useAlive();
  const whatsAppHelper = useWhatsAppHelperBuilt(owner);
  const [answer, setAnswer] = useState<ConversationAnswer | null>(null);
  const [error, setError] = useState("");
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  const [panel, setPanel] = useState(false);
  const [reloads, setReloads] = useState(0);
  const pictureRef = useRef(picture);
  pictureRef.current = picture;
  const peer = chat.peer;

  useEffect(() => {
    let stopped = false;
    invoke<ConversationAnswer | null>("whatsapp_local_conversation", { expectedOwner: owner, peer }).then(
      async (value) => {
        if (stopped || !alive.current || !value || value.owner !== owner) return;
        setError("");
        setAnswer(value);
        if (value.hasAvatar && !pictureRef.current) {
          try {
            const found = await invoke<{ owner?: unknown; image?: unknown } | null>("whatsapp_local_avatar", { expectedOwner: owner, peer });
            const image = found?.owner === owner ? imageData(found.image) : null;
            if (image && !stopped) onPicture?.(image);
          } catch {
            // No picture: initials stay.
          }
        }
        for (const message of thumbnailOrder(Array.isArray(value.messages) ? value.messages.filter((m) => !!m && typeof m.id === "string") : [])) {
          if (stopped) return;
          try {
            const found = await invoke<{ owner?: unknown; image?: unknown } | null>("whatsapp_local_media_thumbnail", {
              expectedOwner: owner,
              peer,
              id: message.id,
            });
            const image = found?.owner === owner ? imageData(found.image) : null;
            if (image && !stopped) setThumbs((current) => ({ ...current, [message.id]: image }));
          } catch {
            // A thumbnail that cannot be read leaves the chip.
          }
        }
      },
      (failure) => {
        if (!stopped && alive.current) setError(failureText(failure).trim() || "This conversation could not open.");
      },
    );
    return () => {
      stopped = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner, peer, reloads]);

  const messages = (Array.isArray(answer?.messages) ? answer.messages : []).filter(
    (message) => !!message && typeof message.id === "string" && (typeof message.at === "number" || message.at === null) && typeof message.kind === "string",
  );
  const last = messages[messages.length - 1];
  const pin = useScrollPinning(answer !== null, focusedId, last?.id ?? null);
  const title = who.name ?? (answer?.name?.trim() || chat.name?.trim() || peer);
  const number = answer?.number || chat.number || peer;
  const about = answer?.about || chat.about || "";
  const status = contactStatus(who);
  const since = answer ? (last && !last.sent ? last.at : null) : waitingStart;
  const canLink = who.key !== null && (who.name === null || who.linked);

  return (
    <section className="ostrel-conversation" aria-label={`Chat with ${title}`}>
      <ConversationHeader
        onBack={onBack}
        avatar={<InitialsAvatar name={title} image={picture} size={40} />}
        title={title}
        subtitle={`${CONTACT_STATUS_TEXT[status]} · ${number}`}
        actions={
          <>
            {linkControl
              ? linkControl({ source: "whatsapp", peer, name: title, number })
              : canLink && <PeerContactLinkDialog owner={owner} source="whatsapp" peer={peer} name={title} onChanged={() => onLinked?.()} />}
            <Button variant="outline" size="sm" onClick={() => setPanel((open) => !open)}>
              {replyItem?.draft?.trim() ? "Open draft" : "Draft reply"}
            </Button>
          </>
        }
      />
      {since ? <ReplyWaitBadge since={since} detail /> : null}
      {about && <p className="os-muted">About · {about}</p>}
      <div ref={pin.list} onScroll={pin.onScroll} className="ostrel-message-list custom-scrollbar">
        {error ? (
          <ErrorPanel error={error} onRetry={() => setReloads((n) => n + 1)} />
        ) : answer === null ? (
          <p className="os-muted">Reading this chat on this computer…</p>
        ) : messages.length === 0 ? (
          <p className="os-muted">No messages available for this chat on this computer.</p>
        ) : (
          <>
            {answer.more && <p className="os-muted">Showing the latest 200 messages. Older messages in the copied WhatsApp files are not shown here.</p>}
            {groupMessages(messages, "day", now()).map((group, index) => (
              <div key={`${index}:${group.messages[0]?.id}`} className="ostrel-message-group">
                <Separator label={group.label} sticky={THEMES.whatsapp.stickySeparators} />
                {group.messages.map((message) => {
                  const media = isMediaKind(message.kind);
                  const thumb = thumbs[message.id];
                  return (
                    <div
                      key={message.id}
                      data-message-id={message.id}
                      className={`ostrel-bubble-row ${message.sent ? "ostrel-sent" : "ostrel-received"}${message.id === focusedId ? " ostrel-focused" : ""}`}
                    >
                      <div className="ostrel-bubble" style={message.id === focusedId ? { outline: "2px solid currentColor" } : undefined}>
                        {media && thumb ? (
                          <span className="ostrel-photo">
                            {/* eslint-disable-next-line @next/next/no-img-element */}
                            <img src={thumb} alt={message.title?.trim() || KIND_LABELS[message.kind] || "Photo"} onLoad={pin.onMediaLoad} />
                            {message.kind === "video" && <span className="ostrel-pill">Video</span>}
                          </span>
                        ) : media ? (
                          <span className="ostrel-attachment-chip">
                            <KindIcon kind={message.kind} /> {mediaChipText(message)}
                          </span>
                        ) : null}
                        {message.text ? <p>{message.text}</p> : !media ? <p className="os-muted">Message text unavailable</p> : null}
                        {message.at !== null && <span className="ostrel-bubble-time">{clockTime(message.at)}</span>}
                      </div>
                    </div>
                  );
                })}
              </div>
            ))}
          </>
        )}
      </div>
      <footer className="ostrel-conversation-footer">
        {panel ? (
          <ReplyDraftPanel owner={owner} source="whatsapp" peer={peer} name={title} item={replyItem} settings={settings} onClose={() => setPanel(false)} />
        ) : (
          <button type="button" className="ostrel-pill ostrel-reply-pill" onClick={() => setPanel(true)}>
            {replyItem ? `Reply to ${title}…` : "Type a reply…"}
          </button>
        )}
        <p className="os-muted">{whatsAppSendsText(whatsAppHelper)}</p>
      </footer>
    </section>
  );
}
