"use client";

// The plan editor's chooser over the photo library: connect it, browse its
// photos four across, load a photo the library holds no preview of, and
// choose up to ten, each kept in the plan as a small JPEG preview. The
// originals never leave the library.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { effectiveAccessMode, readPermissionSettings, savePermissionSettings, withAppAccess, withReadAccess } from "@/components/permissions/permission_settings";
import type { PlanMedia } from "@/components/instagram/plan_days";
import {
  acceptedPreview,
  choosablePhotos,
  isChosen,
  kMaxPlanPhotos,
  kPreviewQuality,
  photosConnected,
  previewSize,
  rememberPhotosConnected,
  toggledMedia,
  type LibraryPhoto,
} from "@/components/instagram/plan_photos";

const kNotAllowed = "Ostrel could not read your picture folder. Check that it can be read, then try again.";
const kPhotosOff = "Photos is off in Ostrel permissions.";
const kCouldNotLoad = "Photos could not load. Try connecting again.";
const kNoPreview = "Photos could not prepare this image. Check that the file in your picture folder can be read and try again.";
const kPreviewFailed = "This photo preview could not be prepared. Choose another photo or load it again.";

// Redraws a library preview at most 360 pixels on its longer side as a JPEG.
export function prepareJpeg(source: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => {
      const size = previewSize(image.naturalWidth, image.naturalHeight);
      const canvas = document.createElement("canvas");
      canvas.width = size.width;
      canvas.height = size.height;
      const context = size.width > 0 ? canvas.getContext("2d") : null;
      if (!context) {
        reject(new Error(""));
        return;
      }
      context.drawImage(image, 0, 0, size.width, size.height);
      resolve(canvas.toDataURL("image/jpeg", kPreviewQuality));
    };
    image.onerror = () => reject(new Error(""));
    image.src = source;
  });
}

interface PageAnswer {
  connected?: boolean;
  items?: unknown;
  nextOffset?: number | null;
}

export function PlanPhotoChooser({
  media,
  onChange,
  onDone,
  prepare = prepareJpeg,
}: {
  media: readonly PlanMedia[];
  onChange(media: PlanMedia[]): void;
  onDone(): void;
  prepare?: (source: string) => Promise<string>;
}) {
  const permissions = usePermissionsOptional();
  const mode = effectiveAccessMode(permissions?.settings ?? readPermissionSettings(), "photos");
  const [connected, setConnected] = useState(() => mode === "read_only" && photosConnected());
  const [photos, setPhotos] = useState<LibraryPhoto[]>([]);
  const [nextOffset, setNextOffset] = useState<number | null>(null);
  const [working, setWorking] = useState(false);
  const [text, setText] = useState<string | null>(null);
  const ticket = useRef(0);
  const mediaRef = useRef(media);
  mediaRef.current = media;

  // Photos that may no longer be read are not shown.
  useEffect(() => {
    if (mode === "read_only") return;
    ticket.current += 1;
    rememberPhotosConnected(false);
    setConnected(false);
    setPhotos([]);
    setNextOffset(null);
    setWorking(false);
  }, [mode]);

  // Runs one request; only the latest one's answer is applied.
  const run = async <T,>(request: () => Promise<T | undefined>, apply: (answer: T) => void) => {
    const mine = ++ticket.current;
    setWorking(true);
    setText(null);
    try {
      const answer = await request();
      if (mine !== ticket.current) return;
      if (answer === undefined) setText(kPhotosOff);
      else apply(answer);
    } catch (e) {
      if (mine === ticket.current) setText(failureText(e).trim() || kCouldNotLoad);
    } finally {
      if (mine === ticket.current) setWorking(false);
    }
  };

  const guarded = <T,>(operation: () => Promise<T>) => withReadAccess(readPermissionSettings(), "photos", operation);

  const connect = () =>
    run(
      () => invoke<PageAnswer | null>("photos_operation", { operation: "connect", offset: null, accessMode: "read_only" }).then((a) => a ?? {}),
      (answer) => {
        if (!answer.connected) {
          setText(kNotAllowed);
          return;
        }
        if (permissions) permissions.setAppAccess("photos", "read_only");
        else {
          const next = withAppAccess(readPermissionSettings(), "photos", "read_only");
          if (next) savePermissionSettings(next);
        }
        rememberPhotosConnected(true);
        setConnected(true);
      },
    );

  const browse = (offset: number) =>
    run(
      () => guarded(() => invoke<PageAnswer | null>("photos_operation", { operation: "list", offset, assetId: null, accessMode: "read_only" })),
      (answer) => {
        setPhotos((shown) => choosablePhotos(offset === 0 ? [] : shown, answer?.items));
        setNextOffset(typeof answer?.nextOffset === "number" ? answer.nextOffset : null);
      },
    );

  const loadPreview = (photo: LibraryPhoto) =>
    run(
      () => guarded(() => invoke<{ thumbnail?: unknown } | null>("photos_operation", { operation: "preview", offset: 0, assetId: photo.id, accessMode: "read_only" })),
      (answer) => {
        const thumbnail = answer?.thumbnail;
        if (typeof thumbnail !== "string" || !thumbnail.startsWith("data:image/")) {
          setText(kNoPreview);
          return;
        }
        setPhotos((shown) => shown.map((p) => (p.id === photo.id ? { ...p, thumbnail } : p)));
      },
    );

  const choose = async (photo: LibraryPhoto) => {
    setText(null);
    if (isChosen(mediaRef.current, photo.id)) {
      onChange(toggledMedia(mediaRef.current, photo, null));
      return;
    }
    if (mediaRef.current.length >= kMaxPlanPhotos || !photo.thumbnail) return;
    let preview: string | null = null;
    try {
      preview = await prepare(photo.thumbnail);
    } catch {
      preview = null;
    }
    if (!acceptedPreview(preview)) {
      setText(kPreviewFailed);
      return;
    }
    onChange(toggledMedia(mediaRef.current, photo, preview));
  };

  const usable = connected && mode === "read_only";
  return (
    <div className="os-notice os-ig-chooser" role="group" aria-label="Choose from Photos">
      <p className="os-row-title">Choose from Photos</p>
      <p className="os-muted">Up to 10 photos. Originals stay in Photos; only selected previews are saved in your plan.</p>
      <div className="os-row">
        <Button variant="outline" size="sm" disabled={working} onClick={() => void connect()}>
          {connected ? "Reconnect Photos" : "Connect Photos"}
        </Button>
        {usable ? (
          <Button variant="outline" size="sm" disabled={working} onClick={() => void browse(0)}>
            Browse library
          </Button>
        ) : null}
      </div>
      {working ? <p className="os-muted">Preparing photos…</p> : null}
      {text ? <p className="os-alert">{text}</p> : null}
      {usable && photos.length > 0 ? (
        <ul className="os-ig-library" aria-label="Library photos">
          {photos.map((photo) => {
            const chosen = isChosen(media, photo.id);
            const name = photo.filename?.trim() || "Photo";
            return (
              <li key={photo.id}>
                {photo.thumbnail ? (
                  <button
                    type="button"
                    className="os-ig-library-photo"
                    aria-pressed={chosen}
                    aria-label={chosen ? `Remove ${name} from the plan` : `Choose ${name}`}
                    disabled={!chosen && media.length >= kMaxPlanPhotos}
                    onClick={() => void choose(photo)}
                  >
                    {/* eslint-disable-next-line @next/next/no-img-element */}
                    <img src={photo.thumbnail} alt="" />
                  </button>
                ) : (
                  <Button variant="ghost" size="sm" disabled={working} onClick={() => void loadPreview(photo)}>
                    Load photo
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      ) : null}
      {usable && nextOffset !== null ? (
        <Button variant="ghost" size="sm" disabled={working} onClick={() => void browse(nextOffset)}>
          More photos
        </Button>
      ) : null}
      <Button size="sm" onClick={onDone}>
        Done choosing
      </Button>
    </div>
  );
}
