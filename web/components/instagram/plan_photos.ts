// The plan editor's photo chooser: which library items it offers, how a
// chosen photo's preview is sized and checked, and how choosing toggles a
// photo in the plan's frames (at most ten).

import type { PlanMedia } from "@/components/instagram/plan_days";

export const kMaxPlanPhotos = 10;
export const kPreviewSide = 360;
export const kPreviewQuality = 0.7;
export const kMaxPreviewChars = 90_000;

export interface LibraryPhoto {
  id: string;
  filename?: string | null;
  thumbnail?: string | null;
}

// The photos of a library page (videos are never offered), each id once,
// after those already shown.
export function choosablePhotos(shown: readonly LibraryPhoto[], items: unknown): LibraryPhoto[] {
  const out = [...shown];
  const seen = new Set(shown.map((item) => item.id));
  if (!Array.isArray(items)) return out;
  for (const value of items) {
    if (!value || typeof value !== "object") continue;
    const item = value as { id?: unknown; kind?: unknown; filename?: unknown; thumbnail?: unknown };
    if (typeof item.id !== "string" || !item.id || item.kind !== "photo" || seen.has(item.id)) continue;
    seen.add(item.id);
    out.push({
      id: item.id,
      ...(typeof item.filename === "string" ? { filename: item.filename } : {}),
      ...(typeof item.thumbnail === "string" && item.thumbnail.startsWith("data:image/") ? { thumbnail: item.thumbnail } : {}),
    });
  }
  return out;
}

// A picture drawn at most `side` pixels on its longer side, never larger
// than it is.
export function previewSize(width: number, height: number, side = kPreviewSide): { width: number; height: number } {
  if (!(width > 0) || !(height > 0)) return { width: 0, height: 0 };
  const scale = Math.min(1, side / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

// A prepared preview is kept only as a JPEG data address of at most 90,000 characters.
export function acceptedPreview(preview: unknown): preview is string {
  return typeof preview === "string" && preview.startsWith("data:image/jpeg;base64,") && preview.length <= kMaxPreviewChars;
}

export function isChosen(media: readonly PlanMedia[], id: string): boolean {
  return media.some((m) => m.assetId === id);
}

// The frames with the photo taken out, or added at the end with its
// prepared preview; a full plan takes no more.
export function toggledMedia(media: readonly PlanMedia[], photo: LibraryPhoto, preview: string | null): PlanMedia[] {
  if (isChosen(media, photo.id)) return media.filter((m) => m.assetId !== photo.id);
  if (media.length >= kMaxPlanPhotos || preview === null) return [...media];
  return [...media, { assetId: photo.id, filename: photo.filename?.trim() || "Photo", thumbnail: preview }];
}

// Whether Photos connected while this window is open. The editor makes the
// chooser afresh each time it is shown, so the connection is kept here; it
// is forgotten when Photos may no longer be read.
let connectedThisSession = false;

export function photosConnected(): boolean {
  return connectedThisSession;
}

export function rememberPhotosConnected(connected: boolean): void {
  connectedThisSession = connected;
}
