"use client";

// One photo of the grid at a time: the sharpest preview held for it, next
// and previous by buttons or arrow keys, zoom steps, playing a video, and
// the Info panel with its capture details, place, camera and albums.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import {
  cameraMissingText,
  cameraName,
  cameraSettings,
  coordinatesLabel,
  fullDateLabel,
  needsPreview,
  sizeTarget,
  stepIndex,
  typeLine,
  viewerTier,
  viewerTitle,
  readDetails,
  type PhotoDetails,
  type PhotoItem,
} from "@/components/photos/photo_layout";

export interface HeldPreview {
  display: string;
  pixels: number;
}

interface PreviewAnswer {
  display?: string | null;
  displayPixels?: number | null;
  previewStatus?: string | null;
  thumbnail?: string | null;
  previewPixels?: number | null;
  cacheError?: string | null;
}

const kZoomSteps = [50, 75, 100, 125, 150, 200, 300, 400];

// Places are named from the list of towns kept on this computer (GeoNames,
// CC BY 4.0): no location leaves it.
export const kPlaceLookupNote =
  "Named from GeoNames' list of towns kept on this computer (CC BY 4.0); the location does not leave it. The name is saved privately on this computer.";
export const kPlaceLookupFailed = "This place could not be named from the list of towns on this computer. Retry.";
export const kNoTownNear = "No town within 50 km of this place is in the list on this computer.";
const kHeldPreviews = 12;

// Viewer previews are kept for the most recent items, replaced only by sharper ones.
export function holdPreview(held: Map<string, HeldPreview>, id: string, next: HeldPreview): void {
  const old = held.get(id);
  if (old && old.pixels >= next.pixels) return;
  held.delete(id);
  held.set(id, next);
  while (held.size > kHeldPreviews) held.delete(held.keys().next().value as string);
}

interface ViewerProps {
  items: PhotoItem[];
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
  onItem: (item: PhotoItem) => void;
  held: Map<string, HeldPreview>;
  details: Map<string, PhotoDetails | "unavailable">;
  placeNames: Map<string, string>;
  // Whether the item shown is among those selected for a moment.
  selected: boolean;
  onToggleSelected: () => void;
  onAlbum: (album: { id: string; title: string; kind?: string }) => void;
}

function sharpest(item: PhotoItem, held: HeldPreview | undefined): { src: string | null; pixels: number } {
  const thumb = item.previewPixels ?? 0;
  if (held && held.pixels >= thumb) return { src: held.display, pixels: held.pixels };
  return { src: item.thumbnail ?? null, pixels: item.thumbnail ? thumb : 0 };
}

function previewFailure(answer: PreviewAnswer): string {
  if (answer.previewStatus === "timeout")
    return "Photos did not finish fetching this preview. Check that the file in your picture folder can be read, then retry.";
  return "Photos could not provide a sharper preview for this item. Your previous preview is preserved.";
}

export function PhotoViewer({ items, index, onIndex, onClose, onItem, held, details, placeNames, selected, onToggleSelected, onAlbum }: ViewerProps) {
  const item = items[index];
  const [, redraw] = useState(0);
  const [notice, setNotice] = useState("");
  const [fetching, setFetching] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [zoom, setZoom] = useState(100);
  const [info, setInfo] = useState(false);
  const [lookingUp, setLookingUp] = useState(false);
  const [placeError, setPlaceError] = useState("");
  const generation = useRef(0);

  const ratio = typeof window !== "undefined" ? window.devicePixelRatio : 1;
  const tier = viewerTier(window.innerWidth || 0, window.innerHeight || 0, ratio);
  const shown = item ? sharpest(item, held.get(item.id)) : { src: null, pixels: 0 };
  const belowTier = item ? needsPreview(item, shown.pixels, tier) : false;

  const fetchPreview = async (target: PhotoItem) => {
    const mine = ++generation.current;
    setFetching(true);
    setNotice("");
    try {
      const answer = await invoke<PreviewAnswer>("photos_operation", {
        operation: "preview",
        offset: 0,
        accessMode: "read_only",
        assetId: target.id,
        ...sizeTarget(tier, true),
      });
      if (answer.display) holdPreview(held, target.id, { display: answer.display, pixels: answer.displayPixels ?? 0 });
      if (answer.thumbnail && (answer.previewPixels ?? 0) > (target.previewPixels ?? 0))
        onItem({ ...target, thumbnail: answer.thumbnail, previewPixels: answer.previewPixels, previewStatus: answer.previewStatus ?? target.previewStatus });
      if (mine !== generation.current) return;
      if (answer.cacheError) setNotice(answer.cacheError);
      else if (!answer.display && answer.previewStatus !== "ready") setNotice(previewFailure(answer));
      redraw((n) => n + 1);
    } catch {
      if (mine === generation.current) setNotice("The sharp preview could not load. The existing preview is preserved.");
    } finally {
      if (mine === generation.current) setFetching(false);
    }
  };

  // Opening an item asks for a sharper preview when the held one is below the tier.
  const id = item?.id;
  useEffect(() => {
    setZoom(100);
    setPlaying(false);
    setPlaceError("");
    if (item && needsPreview(item, sharpest(item, held.get(item.id)).pixels, tier)) void fetchPreview(item);
    // Once per opened item.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);

  // Details are read once per item while the view lives.
  useEffect(() => {
    if (!info || !item || details.has(item.id)) return;
    const asked = item.id;
    invoke<unknown>("photos_operation", { operation: "details", offset: 0, accessMode: "read_only", assetId: asked })
      .then((answer) => details.set(asked, readDetails(answer) ?? "unavailable"))
      .catch(() => details.set(asked, "unavailable"))
      .finally(() => redraw((n) => n + 1));
  }, [info, item, details]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "ArrowLeft") onIndex(stepIndex(index, -1, items.length));
      if (event.key === "ArrowRight") onIndex(stepIndex(index, 1, items.length));
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [index, items.length, onIndex]);

  if (!item) return null;

  const play = async () => {
    setPlaying(true);
    setNotice("");
    try {
      const answer = await invoke<{ playing?: boolean }>("photos_operation", { operation: "play_video", offset: 0, accessMode: "read_only", assetId: item.id });
      if (answer?.playing !== true) setNotice("Video playback is unavailable. Check Photos access and retry.");
    } catch {
      setNotice("Video could not load. Check that the file in your picture folder can be read, then retry.");
    } finally {
      setPlaying(false);
    }
  };

  const lookUp = async () => {
    setLookingUp(true);
    setPlaceError("");
    try {
      const answer = await invoke<{ name?: string | null; nearby?: boolean }>("photos_operation", {
        operation: "lookup_place",
        offset: 0,
        accessMode: "read_only",
        assetId: item.id,
      });
      if (typeof answer?.name === "string" && answer.name) placeNames.set(item.id, answer.name);
      else if (answer?.nearby === false) setPlaceError(kNoTownNear);
      else setPlaceError(kPlaceLookupFailed);
    } catch {
      setPlaceError(kPlaceLookupFailed);
    } finally {
      setLookingUp(false);
    }
  };

  const zoomTo = (step: -1 | 1) => {
    const at = kZoomSteps.indexOf(zoom);
    setZoom(kZoomSteps[stepIndex(at < 0 ? 2 : at, step, kZoomSteps.length)]);
  };

  const record = details.get(item.id);
  const facts = record && record !== "unavailable" ? record : null;
  const placeName = placeNames.get(item.id) ?? facts?.placeName ?? null;

  return (
    <ModalDialog label={viewerTitle(item)} onClose={onClose} className="os-photos-viewer">
      <header className="os-photos-viewer-head">
        <h2 className="os-section-heading">{viewerTitle(item)}</h2>
        <p className="os-photos-hidden">Photo viewer. Use left and right arrow keys to browse. Open Photo information for capture details.</p>
        <Button variant="ghost" size="sm" aria-label="Previous photo" disabled={index === 0} onClick={() => onIndex(stepIndex(index, -1, items.length))}>
          ‹
        </Button>
        <Button variant="ghost" size="sm" aria-label="Next photo" disabled={index >= items.length - 1} onClick={() => onIndex(stepIndex(index, 1, items.length))}>
          ›
        </Button>
        <Button variant="ghost" size="sm" aria-label="Zoom out photo" onClick={() => zoomTo(-1)}>
          −
        </Button>
        <span aria-label="Photo zoom level" aria-live="polite">{zoom}%</span>
        <Button variant="ghost" size="sm" aria-label="Zoom in photo" onClick={() => zoomTo(1)}>
          +
        </Button>
        <Button variant="ghost" size="sm" onClick={() => setZoom(100)}>
          Fit
        </Button>
        <Button variant={info ? "outline" : "ghost"} size="sm" aria-pressed={info} onClick={() => setInfo((v) => !v)}>
          Photo information
        </Button>
        <Button variant="ghost" size="sm" onClick={onClose}>
          Close
        </Button>
      </header>
      <div className="os-photos-viewer-body">
        <div className="os-photos-stage">
          {shown.src ? (
            <img src={shown.src} alt={viewerTitle(item)} className="os-photos-fit" style={{ transform: `scale(${zoom / 100})` }} />
          ) : (
            <span className="os-photos-missing">Preview unavailable locally</span>
          )}
        </div>
        {info && (
          <aside className="os-photos-info" aria-label="Info">
            <h3>Info</h3>
            <dl>
              <dt>Captured</dt>
              <dd>{fullDateLabel(item.createdAt)}</dd>
              {typeof item.modifiedAt === "number" && (
                <>
                  <dt>Last modified</dt>
                  <dd>{fullDateLabel(item.modifiedAt)}</dd>
                </>
              )}
              <dt>Dimensions</dt>
              <dd>
                {item.width ?? 0} × {item.height ?? 0} pixels
              </dd>
              <dt>Type</dt>
              <dd>{typeLine(item, facts?.traits ?? [])}</dd>
              <dt>Place</dt>
              <dd>
                {placeName && <span>{placeName}</span>}
                {item.location ? <span> {coordinatesLabel(item.location)}</span> : <span>No recorded location</span>}
                {item.location && !placeName && (
                  <>
                    <Button variant="outline" size="sm" disabled={lookingUp} onClick={lookUp}>
                      {lookingUp ? "Looking up…" : "Look up place name"}
                    </Button>
                    <span className="os-muted">{kPlaceLookupNote}</span>
                    {placeError && <span className="os-notice">{placeError}</span>}
                  </>
                )}
              </dd>
              <dt>People</dt>
              <dd>Your picture folder holds no People names. Add people when you create a moment.</dd>
              <dt>Camera</dt>
              <dd>
                {record === undefined
                  ? "Loading details…"
                  : facts?.camera && cameraName(facts.camera)
                    ? [cameraName(facts.camera), facts.camera.lens, cameraSettings(facts.camera)].filter(Boolean).join(" · ")
                    : cameraMissingText(facts?.cameraStatus, record === "unavailable")}
              </dd>
              <dt>Albums</dt>
              <dd>
                {record === undefined
                  ? "Loading albums…"
                  : record === "unavailable"
                    ? "Albums unavailable"
                    : (facts?.albums ?? []).length === 0
                      ? "Not in any album"
                      : (facts?.albums ?? []).map((album) => (
                          <button key={album.id} type="button" className="os-photos-chip" onClick={() => onAlbum(album)}>
                            {album.title}
                            {album.kind === "shared" ? " · Shared" : ""}
                          </button>
                        ))}
              </dd>
            </dl>
          </aside>
        )}
      </div>
      <footer className="os-photos-footer os-muted">
        <span>
          {index + 1} of {items.length} · {item.width ?? 0} × {item.height ?? 0} pixels
        </span>
        {shown.pixels > 0 && <span>Preview {shown.pixels}px</span>}
        {item.kind === "video" && (
          <Button variant="outline" size="sm" disabled={playing} onClick={play}>
            {playing ? "Loading video…" : "Play video"}
          </Button>
        )}
        {belowTier && (
          <Button variant="outline" size="sm" disabled={fetching} onClick={() => fetchPreview(item)}>
            {fetching ? "Fetching preview…" : "Load sharp preview"}
          </Button>
        )}
        <Button variant="outline" size="sm" aria-pressed={selected} onClick={onToggleSelected}>
          {selected ? "Remove from selection" : "Select for moment review"}
        </Button>
        {notice && <span className="os-notice">{notice}</span>}
      </footer>
    </ModalDialog>
  );
}
