// The update notice of one window: the report of the desktop program's update
// task, whether its dialog should be open, and whether the owner asked for it.
// "Later" puts a version off for a day in the window's session storage.

import { useEffect, useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, useBackendEvent } from "@/lib/events";
import { readStoredJson, removeStored, writeStored } from "@/lib/storage";

export interface UpdateNotice {
  version: string;
  currentVersion: string;
  notes: string | null;
  error: string | null;
  downloaded: boolean;
  preview?: boolean;
  [field: string]: unknown;
}

export interface UpdateNoticeState {
  notice: UpdateNotice | null;
  open: boolean;
  requested: boolean;
}

export const kUpdateLaterKey = "ostrel.update-later.v1";
export const kDeferralMs = 86_400_000;

const kInitial: UpdateNoticeState = { notice: null, open: false, requested: false };
let state: UpdateNoticeState = kInitial;
const subscribers = new Set<() => void>();

function setState(next: UpdateNoticeState): void {
  state = next;
  for (const notify of Array.from(subscribers)) notify();
}

export function updateNoticeState(): UpdateNoticeState {
  return state;
}

export function resetUpdateNotice(): void {
  setState(kInitial);
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function useUpdateNotice(): UpdateNoticeState {
  return useSyncExternalStore(subscribe, updateNoticeState, () => kInitial);
}

export function isDeferred(version: string, now = Date.now()): boolean {
  const stored = readStoredJson(kUpdateLaterKey, "session");
  if (stored === null || typeof stored !== "object") return false;
  const { version: deferred, until } = stored as { version?: unknown; until?: unknown };
  return deferred === version && typeof until === "number" && now < until;
}

// Takes a report from the back end; malformed reports are ignored.
export function acceptUpdateNotice(report: unknown): void {
  if (report === null || typeof report !== "object") return;
  const raw = report as Record<string, unknown>;
  if (typeof raw.version !== "string" || raw.version.length === 0 || typeof raw.currentVersion !== "string") return;
  const notice: UpdateNotice = {
    ...raw,
    version: raw.version,
    currentVersion: raw.currentVersion,
    notes: typeof raw.notes === "string" ? raw.notes : null,
    error: typeof raw.error === "string" ? raw.error : null,
    downloaded: raw.downloaded === true,
  };
  setState({ notice, open: !isDeferred(notice.version), requested: false });
}

export function deferUpdate(now = Date.now()): void {
  if (!state.notice) return;
  writeStored(kUpdateLaterKey, JSON.stringify({ version: state.notice.version, until: now + kDeferralMs }), "session");
  setState({ ...state, open: false, requested: false });
}

export function reopenUpdate(): void {
  removeStored(kUpdateLaterKey, "session");
  if (state.notice) setState({ ...state, open: true, requested: true });
}

// Reopens a notice whose deferral has run out when the window regains focus.
export function reopenIfDue(now = Date.now()): void {
  if (state.notice && !state.open && !isDeferred(state.notice.version, now)) setState({ ...state, open: true });
}

export async function installUpdate(version: string): Promise<unknown> {
  return invoke("app_update_install", { version });
}

export function previewUpdateNotice(currentVersion: string): void {
  removeStored(kUpdateLaterKey, "session");
  acceptUpdateNotice({
    version: "9.9.9",
    currentVersion,
    downloaded: true,
    error: null,
    preview: true,
    notes: [
      "- Ostrel-styled update card that shows what changed",
      "- Updates download in the background, so restarting takes seconds",
      "- Restart waits for a running reply to finish",
    ].join("\n"),
  });
}

// Connects this window's store to the back end while enabled.
export function useUpdateNoticeFeed(enabled: boolean): void {
  useBackendEvent(BackendEvents.update, (payload) => acceptUpdateNotice(payload), enabled);
  useEffect(() => {
    if (!enabled) return;
    let active = true;
    invoke("app_update_status").then(
      (report) => {
        if (active && report) acceptUpdateNotice(report);
      },
      () => undefined,
    );
    const onFocus = () => reopenIfDue();
    window.addEventListener("focus", onFocus);
    return () => {
      active = false;
      window.removeEventListener("focus", onFocus);
    };
  }, [enabled]);
}
