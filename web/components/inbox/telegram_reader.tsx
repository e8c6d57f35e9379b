"use client";

// A Telegram chat read live through the Telegram connection: the contact
// suggestion, the messages page by page, and attachments loaded only when
// shown. Files are saved through the page's download, which the shell keeps
// under a cleaned name next to, never over, an existing file.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { downloadFile } from "@/lib/downloads";
import { Button } from "@/components/shell/button";
import { useTelegramHelperBuilt } from "@/components/send/send_rules";

export interface TelegramMedia {
  kind?: string; // photo, sticker, video, video_note, animation, voice, audio, document
  mime?: string;
  name?: string;
  size?: number;
  duration?: number;
  width?: number;
  height?: number;
}

export interface TelegramMessage {
  id: string;
  outgoing?: boolean;
  text?: string;
  at?: number;
  edited?: boolean;
  notice?: string;
  media?: TelegramMedia | null;
}

const STATE_TEXTS: Record<string, string> = {
  not_running: "Telegram’s live connection is not running. Turn it on in Settings → Local app access → Telegram to read this chat here.",
  not_connected: "Telegram is reconnecting. Try again in a moment.",
  busy: "Telegram is busy with other requests. Try again in a moment.",
  unknown_chat: "Ostrel does not read this chat (groups, bots and chats with disappearing messages are not supported).",
};
const kNoAnswer = "Telegram did not answer. Try again in a moment.";
// Without the helper there is no live connection to turn on.
export const kNotRunningWithoutHelper =
  "Reading Telegram chats here needs the Telegram live connection, whose helper is not installed on this computer.";

const NOTICES: Record<string, string> = {
  disappearing: "Disappearing message · not shown or saved by Ostrel",
  protected: "Protected content · open Telegram to view it",
  service: "Telegram service message",
  unsupported: "Message type Ostrel does not show · open Telegram to view it",
};

const KIND_NAMES: Record<string, string> = {
  photo: "Photo",
  video: "Video",
  video_note: "Video message",
  voice: "Voice message",
  audio: "Audio",
  document: "File",
  sticker: "Sticker",
  animation: "GIF",
};

export function durationText(seconds: number): string {
  const s = Math.max(1, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${rest}` : `${m}:${rest}`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1000) return `${bytes}B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)}${units[unit]}`;
}

export function mediaDescription(media: TelegramMedia): string {
  const parts = [media.name || KIND_NAMES[media.kind ?? ""] || "File"];
  if (typeof media.duration === "number" && media.duration > 0) parts.push(durationText(media.duration));
  if (typeof media.size === "number" && media.size >= 0) parts.push(sizeText(media.size));
  if ((media.kind === "photo" || media.kind?.startsWith("video")) && media.width && media.height) parts.push(`${media.width}×${media.height}`);
  return parts.join(" · ");
}

type MediaForm = "image" | "video" | "audio" | "file";

export function mediaForm(media: TelegramMedia): MediaForm {
  const mime = (media.mime ?? "").toLowerCase();
  if ((media.kind === "photo" || media.kind === "sticker") && /^image\/(jpeg|png|gif|webp)$/.test(mime)) return "image";
  if ((media.kind === "video" || media.kind === "video_note" || media.kind === "animation") && /^video\/(mp4|quicktime|webm)$/.test(mime)) return "video";
  if ((media.kind === "voice" || media.kind === "audio") && mime.startsWith("audio/")) return "audio";
  return "file";
}

function bytesOf(answer: unknown): Uint8Array | null {
  if (answer instanceof Uint8Array) return answer;
  if (Array.isArray(answer)) return Uint8Array.from(answer as number[]);
  const data = answer && typeof answer === "object" ? (answer as { data?: unknown; bytes?: unknown }).data ?? (answer as { bytes?: unknown }).bytes : answer;
  if (typeof data === "string") {
    try {
      const binary = atob(data);
      return Uint8Array.from(binary, (c) => c.charCodeAt(0));
    } catch {
      return null;
    }
  }
  if (Array.isArray(data)) return Uint8Array.from(data as number[]);
  return null;
}

interface LiveMatch {
  status?: string;
  basis?: string;
  people?: Array<{ id: string; name: string }>;
}

// The contact suggestion of a live chat: one person with the same name, or
// several people sharing its number, user name or name.
function MatchSuggestion({ owner, peer, match, onLinked }: { owner: string; peer: string; match: LiveMatch; onLinked(): void }) {
  const people = (match.people ?? []).slice(0, 10);
  const [choice, setChoice] = useState<string | null>(match.status === "suggested" ? people[0]?.id ?? null : null);
  const [hidden, setHidden] = useState(false);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState("");
  if (hidden || people.length === 0) return null;
  const chosen = people.find((p) => p.id === choice) ?? null;
  const what = match.basis === "phone" ? "phone number" : match.basis === "username" ? "Telegram username" : "name";
  return (
    <section aria-label="Possible contacts" className="os-inline-dialog">
      <p>
        {match.status === "suggested"
          ? `This Telegram chat has the same name as ${people[0].name}. Is it them?`
          : `More than one Ostrel contact has this ${what}. Choose the right one, or leave it unlinked.`}
      </p>
      {match.status !== "suggested"
        ? people.map((p) => (
            <label key={p.id} className="os-field-row">
              <input type="radio" name={`match-${peer}`} checked={choice === p.id} onChange={() => setChoice(p.id)} /> {p.name}
            </label>
          ))
        : null}
      <Button variant="ghost" size="sm" onClick={() => setHidden(true)}>
        Not now
      </Button>
      <Button
        size="sm"
        disabled={!chosen || busy}
        onClick={async () => {
          if (!chosen) return;
          setBusy(true);
          try {
            await invoke("sync_peer_contact_link", { expectedOwner: owner, source: "telegram", peer, operation: "save", personId: chosen.id });
            setNote(`Linked to ${chosen.name}.`);
            onLinked();
          } catch (failure) {
            setNote(failureText(failure).trim() || "The link did not save. Try again.");
          } finally {
            setBusy(false);
          }
        }}
      >
        {busy ? "Saving…" : chosen ? `Link to ${chosen.name}` : "Choose a contact"}
      </Button>
      {note ? <p role="status">{note}</p> : null}
    </section>
  );
}

export function TelegramReader({ owner, peer, name, match, onLinked }: { owner: string; peer: string; name: string; match?: unknown; onLinked?(): void }) {
  const [messages, setMessages] = useState<TelegramMessage[]>([]);
  const [state, setState] = useState<"reading" | "ok" | "failed">("reading");
  const [stateText, setStateText] = useState("");
  const helper = useTelegramHelperBuilt(owner);
  const [more, setMore] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const urls = useRef<string[]>([]);
  useEffect(
    () => () => {
      for (const url of urls.current) URL.revokeObjectURL(url);
    },
    [],
  );

  const page = useCallback(
    async (before: string | null) => {
      const answer = await invoke<{ owner?: string; state?: string; messages?: TelegramMessage[]; more?: boolean } | null>("telegram_live_messages", {
        expectedOwner: owner,
        peer,
        before,
      });
      if (answer?.owner !== owner) throw new Error("");
      if (answer.state !== "ok") {
        setState("failed");
        setStateText(STATE_TEXTS[answer.state ?? ""] ?? kNoAnswer);
        return;
      }
      const incoming = (answer.messages ?? []).filter((m) => m && typeof m.id === "string");
      setMessages((shown) => {
        const seen = new Set(shown.map((m) => m.id));
        return [...incoming.filter((m) => !seen.has(m.id)), ...shown].sort((a, b) => (a.at ?? 0) - (b.at ?? 0));
      });
      setMore(answer.more === true);
      setState("ok");
    },
    [owner, peer],
  );
  useEffect(() => {
    setMessages([]);
    setState("reading");
    page(null).catch(() => {
      setState("failed");
      setStateText(kNoAnswer);
    });
  }, [page]);

  const keep = (url: string) => {
    urls.current.push(url);
    return url;
  };
  return (
    <section aria-label={`Telegram messages with ${name}`} className="os-telegram-reader">
      {match && typeof match === "object" && ((match as LiveMatch).status === "suggested" || (match as LiveMatch).status === "ambiguous") ? (
        <MatchSuggestion owner={owner} peer={peer} match={match as LiveMatch} onLinked={() => onLinked?.()} />
      ) : null}
      {state === "reading" ? <p className="os-muted">Reading this chat from Telegram…</p> : null}
      {state === "failed" ? (
        <p role="alert" className="os-alert">
          {stateText === STATE_TEXTS.not_running && !helper ? kNotRunningWithoutHelper : stateText}
        </p>
      ) : null}
      {state === "ok" && more ? (
        <Button
          variant="ghost"
          size="sm"
          disabled={loadingMore}
          onClick={() => {
            setLoadingMore(true);
            page(messages[0]?.id ?? null)
              .catch(() => setStateText(kNoAnswer))
              .finally(() => setLoadingMore(false));
          }}
        >
          {loadingMore ? "Loading…" : "Show earlier messages"}
        </Button>
      ) : null}
      {state === "ok" && messages.length === 0 ? <p className="os-muted">No messages in this chat yet.</p> : null}
      {messages.map((m) => (
        <div key={m.id} className={m.outgoing ? "os-bubble os-bubble-out" : "os-bubble"} title={m.at ? new Date(m.at * 1000).toLocaleString() : undefined}>
          {m.notice ? (
            <p className="os-muted">{NOTICES[m.notice] ?? NOTICES.unsupported}</p>
          ) : (
            <>
              {m.media ? <TelegramAttachment owner={owner} peer={peer} message={m} keep={keep} /> : null}
              {m.text ? <p>{m.text}</p> : null}
            </>
          )}
          {m.edited ? <p className="os-muted os-small">Edited</p> : null}
        </div>
      ))}
      <p className="os-muted os-small">
        Read live from Telegram. Ostrel keeps no message text on this computer for this view; attachments download only when shown, or when message sync needs them.
      </p>
    </section>
  );
}

function TelegramAttachment({ owner, peer, message, keep }: { owner: string; peer: string; message: TelegramMessage; keep(url: string): string }) {
  const media = message.media!;
  const form = mediaForm(media);
  const description = mediaDescription(media);
  const [url, setUrl] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const box = useRef<HTMLDivElement>(null);
  const load = useCallback(async () => {
    if (busy || url) return;
    setBusy(true);
    setError("");
    try {
      const bytes = bytesOf(await invoke("telegram_live_media", { expectedOwner: owner, peer, messageId: message.id }));
      if (!bytes) throw new Error("");
      setUrl(keep(URL.createObjectURL(new Blob([bytes as BlobPart], { type: media.mime || "application/octet-stream" }))));
    } catch (failure) {
      setError(failureText(failure).trim() || "This file could not load. Open Telegram to see it.");
    } finally {
      setBusy(false);
    }
  }, [busy, url, owner, peer, message.id, media.mime, keep]);
  // Images load when they scroll into view.
  useEffect(() => {
    if (form !== "image" || url || !box.current) return;
    if (typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) {
        observer.disconnect();
        void load();
      }
    });
    observer.observe(box.current);
    return () => observer.disconnect();
  }, [form, url, load]);
  return (
    <div ref={box} className="os-telegram-media">
      {form === "image" ? (
        url ? (
          // eslint-disable-next-line @next/next/no-img-element
          <img src={url} alt={description} />
        ) : (
          <p className="os-muted">Loading {description}…</p>
        )
      ) : form === "video" || form === "audio" ? (
        url ? (
          form === "video" ? <video src={url} controls aria-label={description} /> : <audio src={url} controls aria-label={description} />
        ) : (
          <Button variant="outline" size="sm" disabled={busy} onClick={() => void load()}>
            {busy ? "Loading…" : form === "video" ? "Play video" : "Play audio"}
          </Button>
        )
      ) : url ? (
        <Button variant="outline" size="sm" onClick={() => downloadFile(url, media.name || "telegram-file")}>
          Save {media.name || "file"}
        </Button>
      ) : (
        <Button variant="outline" size="sm" disabled={busy} onClick={() => void load()}>
          {busy ? "Loading…" : "Load file"}
        </Button>
      )}
      <p className="os-muted os-small">{description}</p>
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
    </div>
  );
}
