"use client";

// The preview of one artifact over the page: the frame, its appearance
// toggle and its state.

import { useMemo, useRef, useState } from "react";
import { X } from "lucide-react";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { PreviewFrame, useArtifactTheme, type PreviewStatus } from "@/components/artifacts/artifact_frame";
import { buildPreviewDocument, setArtifactTheme, type ArtifactKind, type ArtifactTheme } from "@/components/artifacts/artifact_preview";

export const kPreviewFailed = "This preview could not render. Close it to inspect the source, or ask Ostrel to repair the artifact.";

export function ThemeToggle({ theme }: { theme: ArtifactTheme }) {
  return (
    <div role="group" aria-label="Artifact appearance" className="os-artifact-theme">
      {(["light", "dark"] as const).map((choice) => (
        <button key={choice} type="button" aria-pressed={theme === choice} onClick={() => setArtifactTheme(choice)}>
          {choice === "light" ? "Light" : "Dark"}
        </button>
      ))}
    </div>
  );
}

export interface PreparedPreview {
  title: string;
  kind: ArtifactKind;
  prepared: string;
  nonce: string | null;
}

export interface PreviewDialogProps {
  preview: PreparedPreview;
  fullScreen?: boolean;
  onClose(): void;
}

export function freshId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function" ? crypto.randomUUID() : `p${Math.random().toString(36).slice(2)}`;
}

export function PreviewDialog({ preview, fullScreen, onClose }: PreviewDialogProps) {
  const theme = useArtifactTheme();
  const [status, setStatus] = useState<PreviewStatus>("loading");
  const id = useMemo(freshId, [preview]);
  const openTheme = useRef(theme).current;
  // Built once per preview: a theme change is posted to the frame, never a reload.
  const document = useMemo(
    () => buildPreviewDocument({ prepared: preview.prepared, kind: preview.kind, nonce: preview.nonce, id, snapshot: false, theme: openTheme }),
    [preview, id, openTheme],
  );
  const title = preview.title || "Ostrel artifact";
  return (
    <ModalDialog label={title} onClose={onClose} className={`os-artifact-dialog${fullScreen ? " os-artifact-dialog-full" : ""}`}>
      <div className="os-artifact-dialog-head">
        <div className="os-grow">
          <div className="os-card-title">{title}</div>
          <div className="os-note">{`Generated preview · close to return${fullScreen ? "" : " to chat"}.`}</div>
        </div>
        <ThemeToggle theme={theme} />
        <button type="button" className="os-icon-button" aria-label="Close" onClick={onClose}>
          <X size={16} aria-hidden />
        </button>
      </div>
      {status === "loading" ? <div className="os-note">Rendering preview…</div> : null}
      {status === "error" ? <div className="os-alert">{kPreviewFailed}</div> : null}
      <PreviewFrame id={id} document={document} title="Ostrel artifact preview" theme={theme} className="os-artifact-frame" onStatus={setStatus} />
    </ModalDialog>
  );
}
