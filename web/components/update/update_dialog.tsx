"use client";

// The update dialog of the main window and its "Update ready" pill. A restart
// never interrupts a reply being written: a notice that arrives meanwhile
// waits behind the pill, and a restart asked for meanwhile starts by itself
// when the reply has finished.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { failureText } from "@/lib/errors";
import { useReplyRunning } from "@/lib/reply_running";
import { parseReleaseNotes } from "@/components/update/release_notes";
import {
  deferUpdate,
  installUpdate,
  reopenUpdate,
  useUpdateNotice,
  type UpdateNotice,
  type UpdateNoticeState,
} from "@/components/update/update_notice_store";

export type UpdatePhase = "idle" | "waiting" | "preview-done" | "installing";

const kInstallFailed = "Ostrel couldn’t install the update. Your current version is unchanged. Try again.";

// Whether the dialog is on screen, so that the pill stays away meanwhile.
let dialogVisible = false;
const visibilitySubscribers = new Set<() => void>();
function publishDialogVisible(next: boolean): void {
  if (dialogVisible === next) return;
  dialogVisible = next;
  for (const notify of Array.from(visibilitySubscribers)) notify();
}
function subscribeVisibility(notify: () => void): () => void {
  visibilitySubscribers.add(notify);
  return () => visibilitySubscribers.delete(notify);
}

export function updatePhase(pressed: boolean, replyRunning: boolean, notice: UpdateNotice | null): UpdatePhase {
  if (!pressed) return "idle";
  if (replyRunning) return "waiting";
  if (notice?.preview) return "preview-done";
  return "installing";
}

export function dialogShouldShow(
  store: UpdateNoticeState,
  replyRunning: boolean,
  alreadyVisible: boolean,
  pressed: boolean,
): boolean {
  return Boolean(store.notice) && store.open && (!replyRunning || store.requested || alreadyVisible || pressed);
}

function primaryLabel(phase: UpdatePhase, notice: UpdateNotice): string {
  if (phase === "installing") return "Restarting…";
  if (phase === "waiting") return "Will restart after this reply";
  return notice.downloaded ? "Restart to update" : "Download and restart";
}

export function UpdateDialog() {
  const store = useUpdateNotice();
  const replyRunning = useReplyRunning();
  const notice = store.notice;
  const [pressed, setPressed] = useState(false);
  const [localError, setLocalError] = useState("");
  const [noticeVersion, setNoticeVersion] = useState<string | null>(null);
  const installingVersion = useRef<string | null>(null);
  const wasVisible = useRef(false);
  const primary = useRef<HTMLButtonElement>(null);

  const version = notice?.version ?? null;
  if (version !== noticeVersion) {
    setNoticeVersion(version);
    setPressed(false);
    setLocalError("");
  }

  const visible = dialogShouldShow(store, replyRunning, wasVisible.current, pressed);
  wasVisible.current = visible;
  const phase = updatePhase(pressed, replyRunning, notice);

  useEffect(() => {
    publishDialogVisible(visible);
    if (visible) primary.current?.focus();
  }, [visible]);

  useEffect(() => () => publishDialogVisible(false), []);

  useEffect(() => {
    if (phase !== "installing" || !notice || installingVersion.current === notice.version) return;
    const target = notice.version;
    installingVersion.current = target;
    installUpdate(target).catch((error: unknown) => {
      if (installingVersion.current !== target) return;
      installingVersion.current = null;
      setPressed(false);
      const text = failureText(error).trim();
      setLocalError(text.length > 0 ? text : kInstallFailed);
    });
  }, [phase, notice]);

  if (!visible || !notice) return null;

  const entries = parseReleaseNotes(notice.notes);
  const alert = phase === "idle" ? localError || notice.error : null;
  return (
    <ModalDialog
      label="New update available"
      role="alertdialog"
      closeOnOutsidePress={false}
      closeOnEscape={phase !== "installing"}
      onClose={() => deferUpdate()}
      className="os-update-dialog"
    >
      <div className="os-update-eyebrow">
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img src="/ostrel-logo.svg" alt="" width={20} height={20} />
        <span>
          New update available{notice.preview ? " · Preview" : ""}
        </span>
      </div>
      <h2 className="os-update-title">
        Ostrel {notice.version} is {notice.downloaded ? "ready" : "available"}
      </h2>
      <p className="os-muted">
        You have {notice.currentVersion}.{" "}
        {notice.downloaded ? "It’s already downloaded, so restarting takes a few seconds." : "Ostrel downloads it when you restart."}
      </p>
      {entries.length > 0 && (
        <section className="os-update-notes custom-scrollbar" aria-label="What’s new">
          <h3>What’s new</h3>
          <ul>
            {entries.map((entry, index) => (
              <li key={index} className={entry.kind === "item" ? "os-update-item" : "os-update-text"}>
                {entry.text}
              </li>
            ))}
          </ul>
        </section>
      )}
      {phase === "waiting" && <p role="status">Will restart after this reply. Your conversation is saved.</p>}
      {phase === "preview-done" && <p role="status">Preview only. Nothing was downloaded or installed.</p>}
      {alert && (
        <p role="alert" className="os-alert">
          {alert}
        </p>
      )}
      <div className="os-dialog-buttons">
        <Button variant="outline" disabled={phase === "installing"} onClick={() => deferUpdate()}>
          Later
        </Button>
        <Button ref={primary} data-autofocus disabled={pressed} onClick={() => setPressed(true)}>
          {primaryLabel(phase, notice)}
        </Button>
      </div>
    </ModalDialog>
  );
}

export function UpdatePill() {
  const store = useUpdateNotice();
  const replyRunning = useReplyRunning();
  const visible = useSyncExternalStore(subscribeVisibility, () => dialogVisible, () => false);
  const notice = store.notice;
  if (!notice || visible) return null;
  if (store.open && !(replyRunning && !store.requested)) return null;
  return (
    <button type="button" className="os-update-pill" onClick={reopenUpdate}>
      <span className="os-update-pill-dot" aria-hidden />
      Update ready <span className="os-muted">{notice.version}</span>
    </button>
  );
}
