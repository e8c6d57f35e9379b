"use client";

// Library card thumbnails. A card near the visible area asks for a slot (at
// most four render at once, the rest wait in order), runs its artifact once
// in a hidden scripts-only frame in snapshot mode, and shows the static copy
// it reports in a frame with no permissions at all. Snapshots are kept per
// owner, artifact, version, update time and theme.

import { useEffect, useRef, useState } from "react";
import { Code2, FileCode } from "lucide-react";
import { PreviewFrame, SnapshotFrame } from "@/components/artifacts/artifact_frame";
import { freshId } from "@/components/artifacts/artifact_dialog";
import { buildPreviewDocument, buildSnapshotDocument, prepareSource, previewNonce, type ArtifactTheme } from "@/components/artifacts/artifact_preview";
import { libraryCall, artifactOf, type ArtifactSummary } from "@/components/artifacts/artifact_library_data";

export type ThumbnailState = "waiting" | "rendering" | "snapshot" | "fallback";

export const kMaxRendering = 4;
export const kMaxSnapshotChars = 600_000;
export const kSnapshotWaitMs = 12_000;
const kNearPx = 160;
const kCacheSize = 120;
const kWidth = 800;

// Hands out at most `capacity` slots; the others wait in request order.
export class SlotQueue {
  private running = 0;
  private readonly waiting: (() => void)[] = [];
  constructor(private readonly capacity: number) {}

  // Calls `start` once a slot is free; the returned function gives the slot
  // back (or leaves the queue when not yet started).
  take(start: () => void): () => void {
    let state: "waiting" | "running" | "done" = "waiting";
    const run = () => {
      state = "running";
      this.running++;
      start();
    };
    if (this.running < this.capacity) run();
    else this.waiting.push(run);
    return () => {
      if (state === "waiting") {
        const at = this.waiting.indexOf(run);
        if (at >= 0) this.waiting.splice(at, 1);
      } else if (state === "running") {
        this.running--;
        const next = this.waiting.shift();
        if (next) next();
      }
      state = "done";
    };
  }

  get active(): number {
    return this.running;
  }
}

const slots = new SlotQueue(kMaxRendering);
const snapshots = new Map<string, string>();

function remember(key: string, snapshot: string): void {
  snapshots.delete(key);
  snapshots.set(key, snapshot);
  while (snapshots.size > kCacheSize) snapshots.delete(snapshots.keys().next().value as string);
}

export function forgetThumbnails(): void {
  snapshots.clear();
}

function useNearView(element: React.RefObject<HTMLElement | null>): boolean {
  const [near, setNear] = useState(false);
  useEffect(() => {
    const target = element.current;
    if (!target || near) return;
    if (typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setNear(true);
      },
      { rootMargin: `${kNearPx}px` },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [element, near]);
  return near;
}

interface Render {
  id: string;
  document: string;
}

export interface ArtifactThumbnailProps {
  owner: string;
  item: ArtifactSummary;
  theme: ArtifactTheme;
}

export function ArtifactThumbnail({ owner, item, theme }: ArtifactThumbnailProps) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNearView(box);
  const key = `${owner}\u0000${item.id}\u0000${item.latestVersion}\u0000${item.updatedAt}\u0000${theme}`;
  const [state, setState] = useState<ThumbnailState>(() => (snapshots.has(key) ? "snapshot" : "waiting"));
  const [render, setRender] = useState<Render | null>(null);
  const [width, setWidth] = useState(240);
  const release = useRef<() => void>(() => undefined);
  const finishRef = useRef<(next: ThumbnailState) => void>(() => undefined);

  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setWidth(element.clientWidth || 240);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (snapshots.has(key)) {
      setState("snapshot");
      return;
    }
    setState("waiting");
    if (!near) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (next: ThumbnailState) => {
      if (!live) return;
      live = false;
      clearTimeout(timer);
      setRender(null);
      setState(next);
      release.current();
    };
    finishRef.current = finish;
    release.current = slots.take(() => {
      if (!live) return;
      setState("rendering");
      timer = setTimeout(() => finish("fallback"), kSnapshotWaitMs);
      void (async () => {
        try {
          const nonce = previewNonce();
          if ("error" in nonce) throw new Error(nonce.error);
          let source = item.kind === "html" ? item.thumbnail : null;
          if (source === null) {
            const artifact = artifactOf(await libraryCall(owner, "get", { id: item.id }));
            if (!artifact) throw new Error("missing");
            source = artifact.source;
          }
          const prepared = await prepareSource(owner, item.kind, source);
          if (!live) return;
          const id = freshId();
          setRender({ id, document: buildPreviewDocument({ prepared, kind: item.kind, nonce: nonce.nonce, id, snapshot: true, theme }) });
        } catch {
          finish("fallback");
        }
      })();
    });
    return () => {
      if (live) {
        live = false;
        clearTimeout(timer);
        release.current();
      }
    };
    // The item's id, kind and thumbnail are part of the key or read here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, near, owner, item.kind, item.thumbnail, theme]);

  const snapshot = state === "snapshot" ? snapshots.get(key) : undefined;
  return (
    <div ref={box} className="os-artifact-thumb" data-thumbnail={state}>
      {snapshot !== undefined ? (
        <SnapshotFrame document={buildSnapshotDocument(snapshot, theme)} title={`${item.title} thumbnail`} scale={width / kWidth} />
      ) : state === "fallback" || state === "waiting" ? (
        <span className="os-artifact-thumb-icon" aria-hidden>
          {item.kind === "react" ? <Code2 size={28} /> : <FileCode size={28} />}
        </span>
      ) : null}
      {render ? (
        <PreviewFrame
          id={render.id}
          document={render.document}
          title="Artifact thumbnail"
          theme={theme}
          hidden
          width={kWidth}
          height={500}
          onStatus={(status) => {
            if (status === "error") finishRef.current("fallback");
          }}
          onSnapshot={(html) => {
            if (!html || html.length > kMaxSnapshotChars) {
              finishRef.current("fallback");
              return;
            }
            remember(key, html);
            finishRef.current("snapshot");
          }}
        />
      ) : null}
    </div>
  );
}
