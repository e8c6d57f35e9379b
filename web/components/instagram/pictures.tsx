"use client";

// Instagram pictures shown through the program, with their loading and
// failure words.

import { useInstagramImage } from "@/components/instagram/media";

const kImageFailed = "Image expired or unavailable. Read updates again to refresh it.";

export function InstagramPicture({
  url,
  avatar = false,
  alt,
  className,
  failedText = kImageFailed,
  extra,
}: {
  url: string | null | undefined;
  avatar?: boolean;
  alt: string;
  className?: string;
  failedText?: string;
  extra?: Record<string, unknown>;
}) {
  const image = useInstagramImage(url, { ...(avatar ? { purpose: "avatar" } : {}), ...(extra ?? {}) });
  if (image.state === "shown") {
    // eslint-disable-next-line @next/next/no-img-element
    return <img src={image.url} alt={alt} className={className ?? (avatar ? "os-ig-avatar" : "os-ig-image")} />;
  }
  if (avatar) return <span className="os-ig-avatar os-ig-avatar-empty" aria-hidden="true" />;
  return <span className="os-muted">{image.state === "loading" ? "Loading image…" : failedText}</span>;
}
