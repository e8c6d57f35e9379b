// The status lines under the two mirror switches: Stories shown on the
// owner's phone and followers synced to the owner's account.

export const kStoriesMirrorErrors: Record<string, string> = {
  paused: "Stories sync is paused on Ostrel. Nothing new is uploading.",
  unavailable: "Stories sync isn’t available for this account right now.",
  reconnect: "Reconnect Stories sync to keep uploading.",
  quota: "Your Stories storage is full. Turn sync off to delete synced Stories and free space.",
  network: "Ostrel couldn’t be reached. Uploads will retry.",
  verify: "Some uploads couldn’t be verified. They will retry.",
  media: "Some Story media had expired on Instagram before it could sync.",
  rejected: "Ostrel declined some items. They will not be retried.",
  instagram_changed: "A different Instagram account is connected. Turn sync off to delete what was synced.",
  purge_failed: "Synced Stories could not be deleted yet. Retry to finish.",
  purge_reconnect: "Reconnect to finish deleting synced Stories.",
};

export const kFollowersMirrorErrors: Record<string, string> = {
  not_deployed: "Ostrel isn’t ready to receive followers yet. Your lists stay on this computer and upload later.",
  paused: "Followers sync is paused on Ostrel. Your lists stay on this computer and upload later.",
  busy: "Ostrel asked Desktop to slow down. Uploads resume in a few minutes.",
  unavailable: "Followers sync isn’t available for this account right now.",
  reconnect: "Reconnect the Instagram upload permission to keep syncing.",
  network: "Ostrel couldn’t be reached. Uploads will retry.",
  incomplete: "Part of a list didn’t arrive. It will be sent again.",
  local: "A saved list on this computer couldn’t be read. The next complete scan will try again.",
  rejected: "Ostrel declined part of a list. It will not be retried; the next complete scan replaces it.",
  purge_failed: "Synced followers could not be deleted yet. Retry to finish.",
  purge_reconnect: "Reconnect to finish deleting synced followers.",
};

export interface StoriesMirrorStatus {
  owner?: string;
  enabled?: boolean;
  permission?: boolean;
  purgePending?: boolean;
  lastError?: string | null;
  syncedStories?: number;
  lastUploadAt?: number | null; // seconds
  server?: { enabled?: boolean; allowed?: boolean; usage?: { bytes?: number }; quotaBytes?: number } | null;
}

export interface FollowersMirrorStatus {
  owner?: string;
  enabled?: boolean;
  permission?: boolean;
  purgePending?: boolean;
  lastError?: string | null;
  followers?: number | null;
  following?: number | null;
  syncedChanges?: number | null;
  lastUploadAt?: number | null;
  pending?: boolean;
  server?: { enabled?: boolean; allowed?: boolean } | null;
}

const kMiB = 1_048_576;
const kGiB = 1_073_741_824;

export function storageSize(bytes: number): string {
  return bytes >= kGiB ? `${(bytes / kGiB).toFixed(1)} GB` : `${Math.round(bytes / kMiB)} MB`;
}

function clock(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export function storiesMirrorShown(s: StoriesMirrorStatus | null): boolean {
  if (!s) return false;
  return Boolean((s.server?.enabled && s.server.allowed) || s.enabled || s.purgePending);
}

export function followersMirrorShown(s: FollowersMirrorStatus | null): boolean {
  if (!s) return false;
  return Boolean((s.server?.enabled && s.server.allowed) || s.purgePending);
}

export function storiesMirrorLine(s: StoriesMirrorStatus): string {
  const error = s.lastError ? kStoriesMirrorErrors[s.lastError] : undefined;
  if (error) return error;
  if (!s.enabled) return "";
  const n = s.syncedStories ?? 0;
  let line = `Synced ${n.toLocaleString("en-US")} ${n === 1 ? "Story" : "Stories"}`;
  if (typeof s.lastUploadAt === "number") line += ` · last upload ${clock(s.lastUploadAt)}`;
  const used = s.server?.usage?.bytes;
  const quota = s.server?.quotaBytes;
  if (typeof used === "number" && typeof quota === "number") line += ` · ${storageSize(used)} of ${storageSize(quota)} used`;
  return line;
}

export function followersMirrorLine(s: FollowersMirrorStatus): string {
  const error = s.lastError ? kFollowersMirrorErrors[s.lastError] : undefined;
  if (error) return error;
  if (!s.enabled) return "";
  if (!s.permission) return "Allow Ostrel to receive uploads from this computer to start syncing.";
  const parts: string[] = [];
  if (typeof s.followers === "number") parts.push(`${s.followers.toLocaleString("en-US")} followers`);
  if (typeof s.following === "number") parts.push(`${s.following.toLocaleString("en-US")} following`);
  if (parts.length === 0) return s.pending ? "Uploading your last complete scan…" : "Waiting for a complete followers scan on this computer.";
  let line = `Synced ${parts.join(" and ")}`;
  if (typeof s.syncedChanges === "number") line += ` · ${s.syncedChanges.toLocaleString("en-US")} ${s.syncedChanges === 1 ? "change" : "changes"}`;
  if (typeof s.lastUploadAt === "number") line += ` · last upload ${clock(s.lastUploadAt)}`;
  if (s.pending) line += " · more to upload";
  return line;
}
