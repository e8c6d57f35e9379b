"use client";

// One saved artifact: its versions, an inline preview and its code, and the
// owner's actions on it (rename, full screen, open in chat, copy, export,
// pin, duplicate, delete). Every change runs one at a time and announces
// itself so the library and the answer cards reload.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { ArrowLeft } from "lucide-react";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { shownFailure } from "@/lib/errors";
import { downloadText } from "@/lib/downloads";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { LoadingMark } from "@/components/shell/loading_mark";
import { copyText } from "@/components/shell/copy_button";
import { PreviewFrame, useArtifactTheme, type PreviewStatus } from "@/components/artifacts/artifact_frame";
import { freshId, PreviewDialog, ThemeToggle, type PreparedPreview } from "@/components/artifacts/artifact_dialog";
import {
  buildPreviewDocument,
  exportFileName,
  exportType,
  kindLabel,
  prepareSource,
  previewNonce,
} from "@/components/artifacts/artifact_preview";
import {
  artifactDate,
  artifactOf,
  deleteText,
  kMaxTitleChars,
  libraryCall,
  sizeLine,
  versionLabel,
  type Artifact,
} from "@/components/artifacts/artifact_library_data";

export const kGone = "This artifact is no longer saved. It may have been deleted.";
export const kChangeFailed = "That change could not be saved.";
export const kNotLoaded = "That message is not in the loaded chat. Older history stays saved on this computer.";
export const kNoRun = "This copy was made in Artifacts, not in chat.";
export const kCopied = "Code copied.";
export const kCopyUnavailable = "Copy is unavailable here. Select the code in the Code tab instead.";
const kHighlightMs = 1600;

// Scrolls the chat to the answer of `run` and marks it for a moment; false
// when that answer is not in the loaded chat.
export function showRunInChat(run: string): boolean {
  const target = Array.from(document.querySelectorAll<HTMLElement>("[data-ostrel-run]")).find(
    (element) => element.getAttribute("data-ostrel-run") === run,
  );
  if (!target) return false;
  target.scrollIntoView?.({ behavior: "smooth", block: "center" });
  target.classList.add("ostrel-turn-highlight");
  setTimeout(() => target.classList.remove("ostrel-turn-highlight"), kHighlightMs);
  return true;
}

function InlinePreview({ owner, artifact }: { owner: string; artifact: Artifact }) {
  const theme = useArtifactTheme();
  const [prepared, setPrepared] = useState<{ id: string; document: string } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [status, setStatus] = useState<PreviewStatus>("loading");
  const openTheme = useRef(theme);

  useEffect(() => {
    let live = true;
    setPrepared(null);
    setFailure(null);
    setStatus("loading");
    void (async () => {
      try {
        const nonce = previewNonce();
        if ("error" in nonce) throw new Error(nonce.error);
        const script = await prepareSource(owner, artifact.kind, artifact.source);
        if (!live) return;
        const id = freshId();
        setPrepared({
          id,
          document: buildPreviewDocument({ prepared: script, kind: artifact.kind, nonce: nonce.nonce, id, snapshot: false, theme: openTheme.current }),
        });
      } catch (error) {
        if (live) setFailure(shownFailure(error, "This preview could not render."));
      }
    })();
    return () => {
      live = false;
    };
  }, [owner, artifact.kind, artifact.source]);

  const failed = failure !== null || status === "error";
  return (
    <div className={`os-artifact-inline os-artifact-inline-${theme}`}>
      {!failed && status === "loading" ? <div className="os-note">Rendering preview…</div> : null}
      {failed ? (
        <div className="os-alert" role="alert">
          {`${failure ?? "This preview could not render."} Open the Code tab to inspect the source, or ask Ostrel to repair the artifact.`}
        </div>
      ) : null}
      {prepared && failure === null ? (
        <PreviewFrame id={prepared.id} document={prepared.document} title="Artifact preview" theme={theme} className="os-artifact-frame" onStatus={setStatus} />
      ) : null}
    </div>
  );
}

// A button whose work runs as the page's one change at a time.
function ChangeButton({ name, busy, act, work, children }: {
  name: string;
  busy: string | null;
  act(name: string, work: () => Promise<void>): Promise<void>;
  work(): Promise<void>;
  children: React.ReactNode;
}) {
  return (
    <Button size="sm" variant="secondary" disabled={busy !== null} onClick={() => void act(name, work)}>
      {children}
    </Button>
  );
}

type Load = { state: "loading" } | { state: "gone" } | { state: "ready"; artifact: Artifact };

export interface ArtifactDetailProps {
  owner: string;
  id: string;
  onOpen(id: string | null): void;
}

export function ArtifactDetail({ owner, id, onOpen }: ArtifactDetailProps) {
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [tab, setTab] = useState<"preview" | "code">("preview");
  const [busy, setBusy] = useState<string | null>(null);
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [fullScreen, setFullScreen] = useState<PreparedPreview | null>(null);
  const request = useRef(0);
  const closed = useRef(false);
  const theme = useArtifactTheme();

  const loadVersion = useCallback(
    (version?: number) => {
      const mine = ++request.current;
      const args: Record<string, unknown> = { id };
      if (version !== undefined) args.version = version;
      libraryCall(owner, "get", args).then(
        (answer) => {
          if (request.current !== mine) return;
          const artifact = artifactOf(answer);
          setLoad(artifact ? { state: "ready", artifact } : { state: "gone" });
        },
        () => {
          if (request.current === mine) setLoad({ state: "gone" });
        },
      );
    },
    [owner, id],
  );

  useEffect(() => {
    closed.current = false;
    loadVersion();
    return () => {
      closed.current = true;
      request.current++;
    };
  }, [loadVersion]);

  const artifact = load.state === "ready" ? load.artifact : null;

  // Runs one change at a time; a failure shows its own text or the fixed one.
  const act = async (name: string, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(name);
    setNote(null);
    try {
      await work();
    } catch (error) {
      if (!closed.current) setNote({ text: shownFailure(error, kChangeFailed), error: true });
    } finally {
      if (!closed.current) setBusy(null);
    }
  };

  const changed = () => dispatchPageEvent(PageEvents.artifactsChanged);

  const onTabKey = (event: KeyboardEvent) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    setTab((current) => (current === "preview" ? "code" : "preview"));
  };

  if (load.state === "loading") return <LoadingMark label="Loading artifact" />;
  const back = (
    <Button variant="ghost" size="sm" onClick={() => onOpen(null)}>
      <ArrowLeft size={14} aria-hidden /> All artifacts
    </Button>
  );
  if (!artifact) {
    return (
      <section className="os-artifact-detail" aria-label="Artifact">
        {back}
        <p className="os-alert" role="alert">
          {kGone}
        </p>
      </section>
    );
  }

  const title = artifact.title;
  const older = artifact.version !== artifact.latestVersion;

  const saveTitle = () =>
    act("rename", async () => {
      const trimmed = (renaming ?? "").trim();
      if (!trimmed) return;
      await libraryCall(owner, "rename", { id, title: trimmed });
      setRenaming(null);
      changed();
      loadVersion(artifact.version);
    });

  return (
    <section className="os-artifact-detail" aria-label={title}>
      {back}
      <header className="os-artifact-detail-head">
        {renaming === null ? (
          <div className="os-row">
            <h2 className="os-section-heading">{title}</h2>
            <Button size="sm" variant="ghost" onClick={() => setRenaming(title)}>
              Rename artifact
            </Button>
          </div>
        ) : (
          <form
            className="os-row"
            onSubmit={(event) => {
              event.preventDefault();
              void saveTitle();
            }}
          >
            <input
              aria-label="Artifact title"
              value={renaming}
              maxLength={kMaxTitleChars}
              autoFocus
              onChange={(event) => setRenaming(event.target.value.slice(0, kMaxTitleChars))}
            />
            <Button size="sm" type="submit" disabled={busy !== null || renaming.trim() === ""}>
              Save
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setRenaming(null)}>
              Cancel
            </Button>
          </form>
        )}
        <p className="os-note">{`${kindLabel(artifact.kind)} · Updated ${artifactDate(artifact.updatedAt)} · Created ${artifactDate(artifact.createdAt)}`}</p>
        {artifact.versions.length > 0 ? (
          <label className="os-row">
            <span>Version</span>
            <select
              aria-label="Version"
              value={artifact.version}
              onChange={(event) => {
                setNote(null);
                loadVersion(Number(event.target.value));
              }}
            >
              {artifact.versions.map((entry) => (
                <option key={entry.version} value={entry.version}>
                  {versionLabel(entry, artifact.latestVersion)}
                </option>
              ))}
            </select>
          </label>
        ) : null}
      </header>
      <div className="os-button-row">
        <ChangeButton name="full" busy={busy} act={act} work={async () => {
          const nonce = previewNonce();
          if ("error" in nonce) throw new Error(nonce.error);
          const prepared = await prepareSource(owner, artifact.kind, artifact.source);
          if (!closed.current) setFullScreen({ title: `${title} · v${artifact.version}`, kind: artifact.kind, prepared, nonce: nonce.nonce });
        }}>
          {busy === "full" ? "Preparing preview…" : "Open full screen"}
        </ChangeButton>
        <Button
          size="sm"
          variant="secondary"
          onClick={() => {
            if (!artifact.runId) setNote({ text: kNoRun, error: false });
            else if (!showRunInChat(artifact.runId)) setNote({ text: kNotLoaded, error: false });
            else setNote(null);
          }}
        >
          Open in chat
        </Button>
        <Button
          size="sm"
          variant="secondary"
          onClick={() =>
            copyText(artifact.source).then(
              () => setNote({ text: kCopied, error: false }),
              () => setNote({ text: kCopyUnavailable, error: true }),
            )
          }
        >
          Copy code
        </Button>
        <Button size="sm" variant="secondary" onClick={() => downloadText(artifact.source, exportFileName(title, artifact.kind), exportType(artifact.kind))}>
          {artifact.kind === "react" ? "Export .tsx" : "Export .html"}
        </Button>
        <ChangeButton name="pin" busy={busy} act={act} work={async () => {
          await libraryCall(owner, "pin", { id, pinned: !artifact.pinned });
          changed();
          loadVersion(artifact.version);
        }}>
          {artifact.pinned ? "Unpin" : "Pin"}
        </ChangeButton>
        <ChangeButton name="duplicate" busy={busy} act={act} work={async () => {
          const copy = await libraryCall<{ id?: unknown }>(owner, "duplicate", { id });
          changed();
          if (typeof copy?.id === "string" && copy.id !== "" && !closed.current) onOpen(copy.id);
        }}>
          Duplicate
        </ChangeButton>
        <Button size="sm" variant="destructive" disabled={busy !== null} onClick={() => setConfirmDelete(true)}>
          Delete
        </Button>
      </div>
      {note ? (
        <p className={note.error ? "os-alert" : "os-status-line"} role={note.error ? "alert" : "status"}>
          {note.text}
        </p>
      ) : null}
      {older ? (
        <p className="os-notice">{`Viewing v${artifact.version}. Ask Ostrel to update this artifact to build on the latest version, v${artifact.latestVersion}.`}</p>
      ) : null}
      <div className="os-row">
        <div role="tablist" aria-label="Artifact view" className="os-tabs" onKeyDown={onTabKey}>
          {(["preview", "code"] as const).map((name) => (
            <button
              key={name}
              type="button"
              role="tab"
              aria-selected={tab === name}
              tabIndex={tab === name ? 0 : -1}
              onClick={() => setTab(name)}
            >
              {name === "preview" ? "Preview" : "Code"}
            </button>
          ))}
        </div>
        {tab === "preview" ? <ThemeToggle theme={theme} /> : null}
        <span className="os-note">{sizeLine(artifact)}</span>
      </div>
      <div role="tabpanel" className="os-artifact-pane">
        {tab === "preview" ? (
          <InlinePreview key={`${artifact.id}:${artifact.version}`} owner={owner} artifact={artifact} />
        ) : (
          <pre className="os-artifact-code" aria-label="Artifact code">
            {artifact.source}
          </pre>
        )}
      </div>
      {confirmDelete ? (
        <ModalDialog label={`Delete “${title}”?`} role="alertdialog" onClose={() => setConfirmDelete(false)}>
          <h3 className="os-card-title">{`Delete “${title}”?`}</h3>
          <p className="os-muted">{deleteText(artifact)}</p>
          <div className="os-button-row">
            <Button variant="ghost" onClick={() => setConfirmDelete(false)}>
              Cancel
            </Button>
            <Button
              variant="destructive"
              disabled={busy !== null}
              onClick={() =>
                void act("delete", async () => {
                  try {
                    await libraryCall(owner, "delete", { id });
                  } finally {
                    if (!closed.current) setConfirmDelete(false);
                  }
                  changed();
                  if (!closed.current) onOpen(null);
                })
              }
            >
              Delete artifact
            </Button>
          </div>
        </ModalDialog>
      ) : null}
      {fullScreen ? <PreviewDialog preview={fullScreen} fullScreen onClose={() => setFullScreen(null)} /> : null}
    </section>
  );
}
