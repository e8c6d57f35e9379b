"use client";

// A preview frame: the built document given inline to a frame sandboxed to
// scripts only (never the interface's origin). It listens for the document's
// reports from its own window with its own id, counts silence past 6 seconds
// as a failure, and passes the artifact theme on.

import { useEffect, useRef, useState } from "react";
import { artifactTheme, isThemeStorageKey, type ArtifactTheme } from "@/components/artifacts/artifact_preview";
import { PageEvents } from "@/lib/events";

export type PreviewStatus = "loading" | "ready" | "error";

const kReportMs = 6000;

// The artifact theme, following changes in this and other windows.
export function useArtifactTheme(): ArtifactTheme {
  const [theme, setTheme] = useState<ArtifactTheme>(() => artifactTheme());
  useEffect(() => {
    const update = () => setTheme(artifactTheme());
    const onStorage = (event: StorageEvent) => {
      if (isThemeStorageKey(event.key)) update();
    };
    window.addEventListener(PageEvents.artifactTheme, update);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(PageEvents.artifactTheme, update);
      window.removeEventListener("storage", onStorage);
    };
  }, []);
  return theme;
}

export interface ArtifactMessage {
  status: "ready" | "error" | "snapshot";
  html: string;
}

// True for a report of the preview `id` coming from `frame`'s own window.
export function isPreviewReport(event: MessageEvent, frame: HTMLIFrameElement | null, id: string): boolean {
  const data = event.data as { type?: unknown; id?: unknown; status?: unknown } | null;
  return (
    frame !== null &&
    event.source !== null &&
    event.source === frame.contentWindow &&
    data !== null &&
    typeof data === "object" &&
    data.type === "ostrel-artifact" &&
    data.id === id &&
    (data.status === "ready" || data.status === "error" || data.status === "snapshot")
  );
}

export interface PreviewFrameProps {
  id: string;
  document: string;
  title: string;
  theme: ArtifactTheme;
  className?: string;
  hidden?: boolean;
  width?: number;
  height?: number;
  onStatus?: (status: PreviewStatus) => void;
  onSnapshot?: (html: string) => void;
}

export function PreviewFrame({ id, document: srcDoc, title, theme, className, hidden, width, height, onStatus, onSnapshot }: PreviewFrameProps) {
  const frame = useRef<HTMLIFrameElement>(null);
  const statusRef = useRef(onStatus);
  const snapshotRef = useRef(onSnapshot);
  statusRef.current = onStatus;
  snapshotRef.current = onSnapshot;
  const themeRef = useRef(theme);
  themeRef.current = theme;

  useEffect(() => {
    let reported = false;
    statusRef.current?.("loading");
    const timer = setTimeout(() => {
      if (!reported) statusRef.current?.("error");
    }, kReportMs);
    const onMessage = (event: MessageEvent) => {
      if (!isPreviewReport(event, frame.current, id)) return;
      const data = event.data as ArtifactMessage;
      if (data.status === "snapshot") {
        snapshotRef.current?.(typeof data.html === "string" ? data.html : "");
        return;
      }
      if (!reported) {
        reported = true;
        clearTimeout(timer);
        statusRef.current?.(data.status);
      }
    };
    window.addEventListener("message", onMessage);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("message", onMessage);
    };
  }, [id, srcDoc]);

  useEffect(() => {
    frame.current?.contentWindow?.postMessage({ type: "ostrel-artifact-theme", theme }, "*");
  }, [theme]);

  return (
    <iframe
      ref={frame}
      title={title}
      className={className}
      sandbox="allow-scripts"
      referrerPolicy="no-referrer"
      srcDoc={srcDoc}
      hidden={hidden}
      width={width}
      height={height}
      onLoad={() => frame.current?.contentWindow?.postMessage({ type: "ostrel-artifact-theme", theme: themeRef.current }, "*")}
    />
  );
}

// A snapshot: no scripts at all.
export function SnapshotFrame({ document: srcDoc, title, scale }: { document: string; title: string; scale: number }) {
  return (
    <iframe
      title={title}
      sandbox=""
      referrerPolicy="no-referrer"
      srcDoc={srcDoc}
      width={800}
      height={500}
      tabIndex={-1}
      style={{ transform: `scale(${scale})`, transformOrigin: "0 0", pointerEvents: "none", border: 0 }}
    />
  );
}
