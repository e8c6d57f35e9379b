"use client";

// The elements every reader is built from: the two-pane frame, the list
// header, search field, section label, chat and hit rows, empty and error
// panels, conversation header, and the avatars.

import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { ArrowLeft, User } from "lucide-react";
import "@/components/readers/readers.css";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import {
  acceptedLocalPicture,
  acceptedWebPicture,
  imageData,
  initialsOf,
  letterInitials,
  rowTime,
  type ReaderTheme,
  type SearchState,
} from "@/components/readers/reader_kit";

export function TwoPane({
  label,
  theme,
  list,
  conversation,
  showingConversation,
  fill = false,
}: {
  label: string;
  theme: ReaderTheme;
  list: ReactNode;
  conversation: ReactNode;
  showingConversation: boolean;
  fill?: boolean;
}) {
  const style: CSSProperties = fill ? { height: "100%" } : { height: "max(480px, min(760px, 78vh))" };
  return (
    <section
      aria-label={label}
      className={`ostrel-reader ostrel-reader-${theme.name}`}
      data-open={showingConversation ? "conversation" : "list"}
      style={{ ...style, ["--ostrel-reader-list" as string]: `${theme.listWidth}px`, ["--ostrel-reader-accent" as string]: theme.accent }}
    >
      <div className="ostrel-reader-list">{list}</div>
      <div className="ostrel-reader-conversation">{conversation}</div>
    </section>
  );
}

export function ListHeader({ title, action }: { title: string; action?: ReactNode }) {
  return (
    <header className="ostrel-reader-list-header">
      <h2>{title}</h2>
      {action}
    </header>
  );
}

export function SearchField({ label, placeholder, value, onChange }: { label: string; placeholder: string; value: string; onChange(value: string): void }) {
  return (
    <div className="ostrel-reader-search">
      <input type="search" aria-label={label} placeholder={placeholder} maxLength={100} value={value} onChange={(event) => onChange(event.target.value.slice(0, 100))} />
      {value && (
        <Button variant="ghost" size="sm" onClick={() => onChange("")}>
          Clear search
        </Button>
      )}
    </div>
  );
}

export function SectionLabel({ children }: { children: ReactNode }) {
  return <h3 className="ostrel-reader-section">{children}</h3>;
}

// The top of a reader's list: its title with the Refresh button, the search
// field and, while searching, the label over the matching conversations.
export function ListTop({
  title,
  searchLabel,
  placeholder,
  sectionLabel,
  reading,
  onRefresh,
  query,
  onQuery,
}: {
  title: string;
  searchLabel: string;
  placeholder: string;
  sectionLabel: string;
  reading: boolean;
  onRefresh(): void;
  query: string;
  onQuery(value: string): void;
}) {
  return (
    <>
      <ListHeader
        title={title}
        action={
          <Button variant="ghost" size="sm" disabled={reading} onClick={onRefresh}>
            {reading ? "Reading…" : "Refresh"}
          </Button>
        }
      />
      <SearchField label={searchLabel} placeholder={placeholder} value={query} onChange={onQuery} />
      {query.trim().length > 0 && <SectionLabel>{sectionLabel}</SectionLabel>}
    </>
  );
}

export function ChatRow({
  lead,
  avatar,
  name,
  time,
  preview,
  badge,
  attention,
  active,
  theme,
  onSelect,
}: {
  lead?: ReactNode;
  avatar: ReactNode;
  name: string;
  time: string;
  preview: ReactNode;
  badge?: ReactNode;
  attention: boolean;
  active: boolean;
  theme: ReaderTheme;
  onSelect(): void;
}) {
  return (
    <li>
      <button type="button" className={`ostrel-chat-row${active ? " ostrel-active" : ""}`} aria-current={active ? "true" : undefined} onClick={onSelect}>
        {lead}
        {avatar}
        <span className="ostrel-chat-row-body">
          <span className="ostrel-chat-row-top">
            <span className="ostrel-chat-row-name">{name}</span>
            <span className="ostrel-chat-row-time" style={attention ? { color: theme.accent } : undefined}>
              {time}
            </span>
          </span>
          <span className="ostrel-chat-row-preview">{preview}</span>
        </span>
        {badge}
      </button>
    </li>
  );
}

export function HitRow({ name, time, snippet, onSelect }: { name: string; time: string; snippet: string; onSelect(): void }) {
  return (
    <li>
      <button type="button" className="ostrel-hit-row" onClick={onSelect}>
        <span className="ostrel-chat-row-top">
          <span className="ostrel-chat-row-name">{name}</span>
          <span className="ostrel-chat-row-time">{time}</span>
        </span>
        <span className="ostrel-chat-row-preview">{snippet}</span>
      </button>
    </li>
  );
}

export function EmptyPanel({ title, text }: { title: string; text: string }) {
  return (
    <div className="ostrel-reader-empty">
      <h3>{title}</h3>
      <p className="os-muted">{text}</p>
    </div>
  );
}

// A text with a line-break chance after each "/" and "." of a long folder
// name, which would otherwise break at any letter.
export function withPathBreaks(text: string): ReactNode[] {
  return text.split(/(?<=[/.](?=\S))/).flatMap((part, i) => (i === 0 ? [part] : [<wbr key={i} />, part]));
}

export function ErrorPanel({ error, onRetry }: { error: string; onRetry(): void }) {
  return (
    <div className="ostrel-reader-error">
      <p role="alert">{withPathBreaks(error)}</p>
      <Button variant="outline" size="sm" onClick={onRetry}>
        Try again
      </Button>
    </div>
  );
}

export function ConversationHeader({
  backLabel = "Back to chats",
  onBack,
  avatar,
  title,
  subtitle,
  actions,
}: {
  backLabel?: string;
  onBack?(): void;
  avatar: ReactNode;
  title: string;
  subtitle: ReactNode;
  actions?: ReactNode;
}) {
  return (
    <header className="ostrel-conversation-header">
      {onBack && (
        <Button variant="ghost" size="icon" className="ostrel-reader-back" aria-label={backLabel} onClick={onBack}>
          <ArrowLeft size={16} aria-hidden />
        </Button>
      )}
      {avatar}
      <div className="ostrel-conversation-title">
        <h2 title={title}>{title}</h2>
        <p className="os-muted" title={typeof subtitle === "string" ? subtitle : undefined}>
          {subtitle}
        </p>
      </div>
      <div className="ostrel-conversation-actions">{actions}</div>
    </header>
  );
}

export function Separator({ label, sticky }: { label: string; sticky: boolean }) {
  if (!label) return null;
  return (
    <div className={sticky ? "ostrel-separator ostrel-separator-pill" : "ostrel-separator"} role="separator" aria-label={label}>
      <span>{label}</span>
    </div>
  );
}

export function InitialsAvatar({ name, image, size = 48, label }: { name: string; image?: string | null; size?: number; label?: string }) {
  const picture = imageData(image);
  const [failed, setFailed] = useState<string | null>(null);
  const shows = picture !== null && failed !== picture;
  return (
    <span className="os-avatar ostrel-initials-avatar" role="img" aria-label={label ?? `${name} profile photo`} style={{ width: size, height: size }}>
      {shows ? (
        // eslint-disable-next-line @next/next/no-img-element
        <img src={picture} alt="" width={size} height={size} onError={() => setFailed(picture)} />
      ) : (
        <span aria-hidden>{initialsOf(name)}</span>
      )}
    </span>
  );
}

// The first picture that works: a web address, the Instagram picture fetched
// through the back end, the local picture; else initials.
export function ContactAvatar(props: {
  owner: string | null;
  name: string;
  webPicture?: string | null;
  instagramPicture?: string | null;
  localPicture?: string | null;
  size?: number;
  label?: string;
}) {
  const key = [props.owner, props.name, props.webPicture, props.instagramPicture, props.localPicture].join("\u0000");
  return <ContactAvatarFor key={key} {...props} />;
}

function ContactAvatarFor({
  owner,
  name,
  webPicture,
  instagramPicture,
  localPicture,
  size = 40,
  label,
}: {
  owner: string | null;
  name: string;
  webPicture?: string | null;
  instagramPicture?: string | null;
  localPicture?: string | null;
  size?: number;
  label?: string;
}) {
  const web = owner ? acceptedWebPicture(webPicture) : null;
  const local = owner ? acceptedLocalPicture(localPicture) : null;
  const [webFailed, setWebFailed] = useState(false);
  const [instagram, setInstagram] = useState<string | null>(null);
  const [instagramFailed, setInstagramFailed] = useState(false);
  const [localFailed, setLocalFailed] = useState(false);
  const wantInstagram = Boolean(owner && instagramPicture && (!web || webFailed));
  useEffect(() => {
    if (!wantInstagram || !owner || !instagramPicture) return;
    let gone = false;
    invoke<{ image?: unknown } | string | null>("instagram_image", { expectedOwner: owner, url: instagramPicture, purpose: "avatar" }).then(
      (answer) => {
        if (gone) return;
        const image = imageData(typeof answer === "string" ? answer : answer?.image);
        if (image) setInstagram(image);
        else setInstagramFailed(true);
      },
      () => {
        if (!gone) setInstagramFailed(true);
      },
    );
    return () => {
      gone = true;
    };
  }, [wantInstagram, owner, instagramPicture]);
  let source: string | null = null;
  let onError = () => undefined as void;
  if (web && !webFailed) {
    source = web;
    onError = () => setWebFailed(true);
  } else if (instagram && !instagramFailed) {
    source = instagram;
    onError = () => setInstagramFailed(true);
  } else if (local && !localFailed && (!wantInstagram || instagramFailed)) {
    source = local;
    onError = () => setLocalFailed(true);
  }
  const initials = letterInitials(name);
  return (
    <span className="os-avatar ostrel-contact-avatar" role="img" aria-label={label ?? `${name} profile photo`} style={{ width: size, height: size }}>
      {source ? (
        // eslint-disable-next-line @next/next/no-img-element
        <img src={source} alt="" width={size} height={size} referrerPolicy="no-referrer" onError={onError} />
      ) : initials ? (
        <span aria-hidden>{initials}</span>
      ) : (
        <User size={size / 2} aria-hidden />
      )}
    </span>
  );
}

// A reader's conversation list: its reading line, its empty line, or the
// rows.
export function ChatListBody({
  reading,
  empty,
  emptyText,
  children,
}: {
  reading: boolean;
  empty: boolean;
  emptyText: { reading: string; none: string };
  children: ReactNode;
}) {
  if (reading) return <p className="os-muted">{emptyText.reading}</p>;
  if (empty) return <p className="os-muted">{emptyText.none}</p>;
  return <ul className="ostrel-chat-list">{children}</ul>;
}

export interface MessageHit {
  peer: string;
  id: string;
  at: number;
  sent: boolean;
  snippet: string;
}

// The messages matching a search of two characters or more, below the
// conversations; answers for another owner are not shown.
export function MessageResults({
  query,
  owner,
  search,
  nameOf,
  onSelect,
}: {
  query: string;
  owner: string;
  search: SearchState<{ owner?: unknown; hits?: MessageHit[]; partial?: boolean } | null>;
  nameOf: (hit: MessageHit) => string;
  onSelect: (hit: MessageHit) => void;
}) {
  if (query.trim().length < 2) return null;
  return (
    <section aria-label="Message results">
      <SectionLabel>Messages</SectionLabel>
      {search.kind === "error" && <p role="alert">{search.text}</p>}
      {search.kind === "searching" && <p className="os-muted">Searching on this computer…</p>}
      {search.kind === "answer" && search.value?.owner === owner && (
        <>
          {(search.value.hits ?? []).length === 0 ? (
            <p className="os-muted">No messages match.</p>
          ) : (
            <ul>
              {(search.value.hits ?? []).map((hit) => (
                <HitRow
                  key={`${hit.peer}:${hit.id}`}
                  name={nameOf(hit)}
                  time={rowTime(hit.at, Date.now())}
                  snippet={hit.sent ? `You: ${hit.snippet}` : hit.snippet}
                  onSelect={() => onSelect(hit)}
                />
              ))}
            </ul>
          )}
          {search.value.partial && <p className="os-muted">Showing the newest matches.</p>}
        </>
      )}
    </section>
  );
}
