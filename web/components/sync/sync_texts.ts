// The texts of the sync blocks on the Local app access page: relative times,
// the status lines of contact updates, message sync and contact photos, the
// error tables, and when Instagram's "Sync now" may run.

import { isFileSource, sourceMissingText, sourceUnreadableText } from "@/components/readers/source_files";

export function relativeTime(seconds: number, nowMs: number): string {
  const ago = Math.max(0, nowMs / 1000 - seconds);
  if (ago < 60) return "just now";
  if (ago < 3600) return `${Math.floor(ago / 60)} min ago`;
  if (ago < 86_400) return `${Math.round(ago / 3600)} h ago`;
  return `${Math.round(ago / 86_400)} d ago`;
}

function counted(n: number, one: string, many = `${one}s`): string {
  return `${n.toLocaleString()} ${n === 1 ? one : many}`;
}

export interface SavedSync {
  lastSuccessAt?: number | null;
  lastRows?: number;
  pending?: number;
  lastError?: string | null;
}

export interface LiveSync {
  state?: string;
  error?: string | null;
}

export function contactUpdateLine(saved: SavedSync | undefined, live: LiveSync | undefined, nowMs: number): string {
  let line: string;
  if (live?.state === "running") line = "Syncing…";
  else if (typeof saved?.lastSuccessAt === "number") line = `Last synced ${relativeTime(saved.lastSuccessAt, nowMs)} · ${counted(saved.lastRows ?? 0, "update")}`;
  else line = "Not synced yet";
  if ((saved?.pending ?? 0) > 0) line += ` · ${(saved!.pending as number).toLocaleString()} waiting`;
  return line;
}

const kContactUpdateErrors: Record<string, string> = {
  needs_consent: "Allow Ostrel to update last-interaction history to start.",
  offline: "Could not reach Ostrel. Retrying automatically.",
  rate_limited: "Ostrel asked to slow down. Retrying shortly.",
  server_unavailable: "Ostrel is temporarily unavailable. Retrying automatically.",
  rejected: "Ostrel did not accept some updates. Retrying later.",
  contacts_unavailable: "Contacts could not refresh. Retrying automatically.",
  source_unavailable: "This app could not be read. Check that the app has synced on this computer and that its files are readable.",
  source_missing: "This app has no chats on this computer yet. Open it, sign in and let it finish syncing. Ostrel checks again automatically.",
};

const kInstagramUpdateErrors: Record<string, string> = {
  ...kContactUpdateErrors,
  instagram_paused:
    "Instagram asked Ostrel to pause, or automatic Instagram scans are paused. Ostrel waits before trying again and never retries around a sign-in check.",
  inbox_disabled: "The Instagram inbox is off, so DM activity is not read.",
  instagram_disconnected: "Connect Instagram to update contacts from DMs.",
  source_unavailable: "Instagram DM activity could not be read. Retrying in a while.",
};

const kMessageSyncErrors: Record<string, string> = {
  needs_consent: "Allow Ostrel to sync your messages to start.",
  offline: "Could not reach Ostrel. Retrying automatically.",
  rate_limited: "Ostrel asked to slow down. Retrying shortly.",
  server_unavailable: "Message sync isn’t available on Ostrel yet. Your choice is saved and syncing starts automatically.",
  not_available: "Message sync isn’t available for your Ostrel account yet. Your choice is saved.",
  quota_exceeded: "Your Ostrel message storage is full. Syncing has paused.",
  rejected: "Ostrel did not accept some messages. Retrying later.",
  source_unavailable: "This app could not be read. Check that the app has synced on this computer and that its files are readable.",
  source_missing: "This app has no chats on this computer yet. Open it, sign in and let it finish syncing. Ostrel checks again automatically.",
  unsupported_schema: "This version of the app can’t be checked for disappearing messages, so nothing was synced.",
  instagram_paused: "Instagram asked Ostrel to pause. Syncing resumes automatically.",
  consent_fenced: "Ostrel is checking your message sync choice with your account. Syncing has paused and nothing was lost.",
  consent_revoked: "Message sync was turned off from your Ostrel account, so nothing waiting here was sent. Turn it on again to sync from now.",
  account_changed:
    "A different Instagram account is signed in on this computer. Nothing from it is synced, and messages already waiting stay with the earlier account. To sync the account signed in now, turn message sync off (this deletes what was synced from Instagram) and on again.",
};

function fromTable(table: Record<string, string>, key: string | null | undefined): string {
  if (!key) return "";
  return Object.hasOwn(table, key) ? table[key] : "Sync paused. Retrying automatically.";
}

export type ErrorTable = "contacts" | "instagram" | "messages";

// The text of a sync error; `source` names the app read, whose own files a
// missing or unreadable source names (Messages and WhatsApp).
export function syncErrorText(table: ErrorTable, key: string | null | undefined, source?: string): string {
  if (table !== "instagram" && isFileSource(source)) {
    if (key === "source_missing") return sourceMissingText(source);
    if (key === "source_unavailable") return sourceUnreadableText(source);
  }
  return fromTable(table === "contacts" ? kContactUpdateErrors : table === "instagram" ? kInstagramUpdateErrors : kMessageSyncErrors, key);
}

export interface ArchiveSource {
  live?: LiveSync;
  lastSuccessAt?: number | null;
  synced?: number;
  pending?: number;
  pendingDownloads?: number;
  unavailableMedia?: number;
  historyPartial?: boolean;
}

export function messageSyncLine(source: ArchiveSource, nowMs: number): string {
  const parts: string[] = [];
  if (source.live?.state === "running") parts.push("Syncing…");
  else if (typeof source.lastSuccessAt === "number") parts.push(`Last synced ${relativeTime(source.lastSuccessAt, nowMs)}`);
  else parts.push("Not synced yet");
  if ((source.synced ?? 0) > 0) parts.push(`${counted(source.synced!, "message")} synced`);
  if ((source.pending ?? 0) > 0) parts.push(`${source.pending!.toLocaleString()} waiting`);
  const downloads = source.pendingDownloads ?? 0;
  if (downloads > 0) parts.push(`${downloads.toLocaleString()} ${downloads === 1 ? "photo or video" : "photos or videos"} downloading`);
  if ((source.unavailableMedia ?? 0) > 0) parts.push(`${counted(source.unavailableMedia!, "attachment")} couldn’t be saved`);
  if (source.historyPartial) parts.push("Older messages are still being copied");
  return parts.join(" · ");
}

// The second line of Telegram's message sync, from the kinds the server
// keeps; without the Telegram helper there is no live connection to sync
// from, and the line says so instead.
export const kTelegramSyncWithoutHelper =
  "Telegram messages come only from the Telegram live connection, whose helper is not installed on this computer, so no Telegram messages sync. A Telegram Desktop JSON export you choose is never uploaded.";

export function telegramMediaText(mediaTypes: readonly string[] | undefined, reachable: boolean, helper: boolean): string {
  if (!helper) return kTelegramSyncWithoutHelper;
  const audio = (mediaTypes ?? []).includes("audio/ogg");
  const kinds = audio ? "Photos, videos, voice notes and files" : "Photos, videos and files";
  const others = reachable && !audio ? "others, such as voice notes," : "others";
  return `Telegram messages come only from the Telegram live connection below. A Telegram Desktop JSON export you choose is never uploaded. ${kinds} of the types Ostrel keeps are downloaded from Telegram one at a time and synced like other apps; ${others} are listed as not saved.`;
}

// Whole minutes up to `retryAt`, rounded up and at least 1.
export function waitText(retryAt: number, nowMs: number): string {
  const minutes = Math.max(1, Math.ceil((retryAt * 1000 - nowMs) / 60_000));
  return minutes < 60 ? `${minutes} min` : `${Math.round(minutes / 60)} h`;
}

const kPauseReasons: Record<string, string> = {
  challenge: "Instagram asked to verify your account.",
  rate_limit: "Instagram asked Ostrel to slow down.",
  login: "Instagram needs you to sign in again.",
  temporary: "Instagram could not be reached.",
};

export interface SyncNowAnswer {
  state?: string;
  reason?: string;
  retryAt?: number;
}

// Whether Instagram's "Sync now" may run, and the note beside it.
export function instagramSyncNow(syncNow: SyncNowAnswer | undefined, running: boolean, nowMs: number): { enabled: boolean; note: string } {
  if (running) return { enabled: false, note: "" };
  const state = syncNow?.state;
  const future = typeof syncNow?.retryAt === "number" && syncNow.retryAt * 1000 > nowMs;
  if (state === "started") return { enabled: false, note: "Checking Instagram now." };
  if (state === "paused" && future) {
    const reason = Object.hasOwn(kPauseReasons, syncNow?.reason ?? "") ? kPauseReasons[syncNow!.reason!] : "Instagram reads are paused.";
    return {
      enabled: false,
      note: `${reason} Ostrel is waiting before reading Instagram again (about ${waitText(syncNow!.retryAt!, nowMs)}) and never retries around it.`,
    };
  }
  if (state === "cooldown" && future) {
    return { enabled: false, note: `Checked Instagram recently. Sync now is available again in ${waitText(syncNow!.retryAt!, nowMs)}.` };
  }
  if (state === "scans_paused" || state === "off") return { enabled: false, note: "" };
  if (state === "inbox_disabled") return { enabled: false, note: "Turn on the Instagram inbox first (Instagram → Inbox)." };
  if (state === "disconnected") return { enabled: false, note: "Connect Instagram to sync now." };
  return { enabled: true, note: "" };
}

// When to read the status again while `retryAt` lies ahead: the remaining
// time and half a second, at most 15 minutes while more than an hour remains
// and at most a minute otherwise; none once it passed.
export function rereadDelayMs(retryAt: number | undefined, nowMs: number): number | null {
  if (typeof retryAt !== "number") return null;
  const remaining = retryAt * 1000 - nowMs;
  if (remaining <= 0) return null;
  const cap = remaining > 3_600_000 ? 900_000 : 60_000;
  return Math.min(remaining + 500, cap);
}

export function avatarLine(
  settings: { sync?: boolean; handles?: number; uploaded?: number; pending?: number; lastRunAt?: number | null },
  nowMs: number,
): string {
  let line = `${counted(settings.handles ?? 0, "photo")} on this computer`;
  if (settings.sync) {
    line += ` · ${(settings.uploaded ?? 0).toLocaleString()} copied to Ostrel`;
    if ((settings.pending ?? 0) > 0) line += ` · ${settings.pending!.toLocaleString()} waiting`;
    if (typeof settings.lastRunAt === "number") line += ` · checked ${relativeTime(settings.lastRunAt, nowMs)}`;
  }
  return line;
}

export function avatarErrorText(key: string | null | undefined): string {
  if (!key) return "";
  if (key === "unavailable") return "Your Ostrel account cannot keep these photos yet. They stay on this computer and Ostrel retries automatically.";
  if (key === "offline") return "Could not reach Ostrel. Retrying automatically.";
  if (key === "grant_required") return "Allow Ostrel to keep contact photos to start.";
  return "Copying paused. Retrying automatically.";
}
