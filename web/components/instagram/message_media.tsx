"use client";

// The media of an Instagram direct message. Pictures load when they come
// into view; videos and voice play from bytes the program fetches when
// asked, on object addresses freed when replaced or gone. Disappearing
// content is never opened.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { openOutsideLink } from "@/components/home/outside_links";
import { InstagramPicture } from "@/components/instagram/pictures";
import { bytesAddress, mediaBytes } from "@/components/instagram/media";

export interface MessageMedia {
  kind?: string;
  label?: string;
  imageUrl?: string;
  videoUrl?: string;
  posterUrl?: string;
  audioUrl?: string;
  durationMs?: number;
  shareType?: string;
  author?: string;
  caption?: string;
  sourceUrl?: string;
  url?: string;
  title?: string;
  summary?: string;
}

const kLinkFailed = "Could not open this link. Copy it to your browser.";

function Chip({ text }: { text: string }) {
  return <span className="os-chip">{text} — open Instagram to view</span>;
}

function useInView(): [(element: HTMLElement | null) => void, boolean] {
  const [element, setElement] = useState<HTMLElement | null>(null);
  const [seen, setSeen] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    if (!element || seen || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting)) setSeen(true);
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [element, seen]);
  return [setElement, seen];
}

function LazyPicture({ owner, url, alt, className }: { owner: string; url: string; alt: string; className?: string }) {
  const [ref, seen] = useInView();
  return (
    <span ref={ref}>
      {seen ? (
        <InstagramPicture url={url} alt={alt} className={className} extra={{ expectedOwner: owner }} failedText="Image expired or unavailable. Read the conversation again." />
      ) : (
        <span className="os-muted">Loading image…</span>
      )}
    </span>
  );
}

function Played({ owner, url, kind, duration }: { owner: string; url: string; kind: "video" | "audio"; duration?: number }) {
  const [address, setAddress] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const made = useRef<string | null>(null);
  useEffect(
    () => () => {
      if (made.current) URL.revokeObjectURL(made.current);
    },
    [],
  );
  const loadFailed = kind === "video" ? "Video could not load. Open Instagram to play it." : "Voice message could not load. Open Instagram to play it.";
  const play = async () => {
    setLoading(true);
    setError(null);
    try {
      const bytes = mediaBytes(await invoke<unknown>("instagram_dm_media", { expectedOwner: owner, url, kind }));
      if (!bytes) throw new Error("");
      if (made.current) URL.revokeObjectURL(made.current);
      made.current = bytesAddress(bytes, kind === "video" ? "video/mp4" : "audio/mp4");
      setAddress(made.current);
    } catch (e) {
      setError(shownFailure(e, loadFailed));
    } finally {
      setLoading(false);
    }
  };
  const playFailed = kind === "video" ? "This video could not play here. Open Instagram to view it." : "This voice message could not play here. Open Instagram to play it.";
  return (
    <div>
      {kind === "audio" ? (
        <span>
          Voice message{typeof duration === "number" ? ` · ${Math.max(1, Math.round(duration / 1000))}s` : ""}
        </span>
      ) : null}
      {address ? (
        kind === "video" ? (
          <video src={address} controls autoPlay onError={() => setError(playFailed)} />
        ) : (
          <audio src={address} controls autoPlay onError={() => setError(playFailed)} />
        )
      ) : (
        <button type="button" disabled={loading} onClick={() => void play()}>
          {loading ? "Loading…" : kind === "video" ? "Play video" : "Play voice message"}
        </button>
      )}
      {error ? <p className="os-alert">{error}</p> : null}
    </div>
  );
}

function OpenLink({ url, children }: { url: string; children: string }) {
  const [failed, setFailed] = useState(false);
  return (
    <>
      <button type="button" className="os-link-button" onClick={() => openOutsideLink(url).then(() => setFailed(false), () => setFailed(true))}>
        {children}
      </button>
      {failed ? <p className="os-alert">{kLinkFailed}</p> : null}
    </>
  );
}

export function MessageMediaView({ owner, media }: { owner: string | null; media: MessageMedia }) {
  if (!owner) return <Chip text="Media" />;
  switch (media.kind) {
    case "disappearing":
    case "notice":
      return <Chip text={media.label || "Media"} />;
    case "photo":
    case "gif":
      return media.imageUrl ? (
        <LazyPicture owner={owner} url={media.imageUrl} alt={media.kind === "gif" ? "GIF or sticker" : "Instagram message photo"} className={media.kind === "gif" ? "os-ig-gif" : "os-ig-dm-photo"} />
      ) : (
        <Chip text={media.kind === "gif" ? "GIF" : "Photo"} />
      );
    case "video":
      return media.videoUrl ? (
        <div>
          {media.posterUrl ? <LazyPicture owner={owner} url={media.posterUrl} alt="Video preview" /> : null}
          <Played owner={owner} url={media.videoUrl} kind="video" />
        </div>
      ) : (
        <Chip text="Video" />
      );
    case "voice":
      return media.audioUrl ? <Played owner={owner} url={media.audioUrl} kind="audio" duration={media.durationMs} /> : <Chip text="Voice message" />;
    case "share":
      return (
        <div className="os-ig-share">
          <p>
            {media.shareType === "reel" ? "Shared reel" : "Shared post"}
            {media.author ? ` from @${media.author}` : ""}
          </p>
          {media.imageUrl ? <LazyPicture owner={owner} url={media.imageUrl} alt="Shared preview" /> : null}
          {media.caption ? <p className="os-clamp-4">{media.caption}</p> : null}
          {media.sourceUrl ? <OpenLink url={media.sourceUrl}>Open on Instagram</OpenLink> : <span className="os-muted">Open Instagram to view</span>}
        </div>
      );
    case "link":
      return (
        <div className="os-ig-link">
          {media.imageUrl ? <LazyPicture owner={owner} url={media.imageUrl} alt="Link preview" /> : null}
          {media.title ? <p>{media.title}</p> : null}
          {media.summary ? <p className="os-clamp-3">{media.summary}</p> : null}
          {media.url ? <OpenLink url={media.url}>{media.url.length > 80 ? `${media.url.slice(0, 80)}…` : media.url}</OpenLink> : null}
        </div>
      );
    default:
      return <Chip text="Media" />;
  }
}
