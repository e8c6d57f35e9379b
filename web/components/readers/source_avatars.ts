// The pictures the apps on this computer hold for a handle (Messages, WhatsApp,
// Contacts), as the avatar store serves them: refreshed at most once a
// minute per owner, then looked up 200 keys at a time. Answers are kept per
// owner until the next refresh or a contact change, so a list that redraws
// asks only for keys it has not asked for yet.

import { useEffect, useMemo, useState } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { communicationKey } from "@/components/replies/replies_owed";
import { acceptedLocalPicture, imageData } from "@/components/readers/reader_kit";

export interface SourcePicture {
  source: string;
  image: string;
}

export const kAvatarRefreshMs = 60_000;
export const kLookupBatch = 200;

const lastRefresh = new Map<string, number>();
// Per owner: the refresh the answers belong to and each asked key's pictures.
const answered = new Map<string, { refreshedAt: number; pictures: Map<string, SourcePicture[]> }>();

export function forgetAvatarRefreshes(): void {
  lastRefresh.clear();
  answered.clear();
}

// Drops the kept answers of one owner; the next lookup asks again.
export function forgetSourcePictures(owner: string): void {
  answered.delete(owner);
}

// The keys the avatar store can answer for: phone numbers and e-mail
// addresses only.
export function pictureKey(handle: string | null | undefined): string | null {
  if (!handle) return null;
  const key = handle.startsWith("phone:") || handle.startsWith("email:") ? handle : communicationKey(handle);
  return key && (key.startsWith("phone:+") || key.startsWith("email:")) ? key : null;
}

function readPictures(list: unknown): SourcePicture[] {
  if (!Array.isArray(list)) return [];
  const out: SourcePicture[] = [];
  for (const entry of list) {
    const photo = entry as { source?: unknown; image?: unknown } | null;
    const image = imageData(photo?.image);
    if (image && typeof photo?.source === "string") out.push({ source: photo.source, image });
  }
  return out;
}

// The pictures of each key (keys without any are left out). A failed refresh
// or lookup gives no pictures; an answer for another owner is dropped.
export async function sourcePictures(
  owner: string,
  keys: readonly string[],
  nowMs: number = Date.now(),
  force = false,
): Promise<Record<string, SourcePicture[]>> {
  const wanted = Array.from(new Set(keys));
  if (wanted.length === 0) return {};
  const last = lastRefresh.get(owner);
  if (force || last === undefined || nowMs - last >= kAvatarRefreshMs) {
    lastRefresh.set(owner, nowMs);
    answered.delete(owner);
    await invoke("source_avatars_refresh", { expectedOwner: owner, force });
  }
  const refreshedAt = lastRefresh.get(owner) ?? nowMs;
  let kept = answered.get(owner);
  if (!kept || kept.refreshedAt !== refreshedAt) {
    kept = { refreshedAt, pictures: new Map() };
    answered.set(owner, kept);
  }
  const missing = wanted.filter((key) => !kept!.pictures.has(key));
  for (let i = 0; i < missing.length; i += kLookupBatch) {
    const batch = missing.slice(i, i + kLookupBatch);
    const answer = await invoke<{ owner?: unknown; photos?: unknown } | null>("source_avatars_lookup", { expectedOwner: owner, keys: batch });
    if (!answer || answer.owner !== owner) return {};
    const photos = answer.photos && typeof answer.photos === "object" ? (answer.photos as Record<string, unknown>) : {};
    for (const key of batch) kept.pictures.set(key, readPictures(photos[key]));
  }
  const out: Record<string, SourcePicture[]> = {};
  for (const key of wanted) {
    const list = kept.pictures.get(key);
    if (list && list.length > 0) out[key] = list;
  }
  return out;
}

// The picture a row shows for a key: the one of `prefer` when there is one,
// else the first the store holds. Only JPEG data of the accepted size.
export function choosePicture(list: readonly SourcePicture[] | undefined, prefer?: string): string | null {
  if (!list) return null;
  const ordered = prefer ? [...list.filter((p) => p.source === prefer), ...list.filter((p) => p.source !== prefer)] : list;
  for (const picture of ordered) {
    const accepted = acceptedLocalPicture(picture.image);
    if (accepted) return accepted;
  }
  return null;
}

// The app a reply or conversation source keeps its pictures under.
export function pictureSourceOf(app: string): string | undefined {
  if (app === "messages") return "imessage";
  if (app === "whatsapp") return "whatsapp";
  return undefined;
}

// The pictures of `keys` for a view; asked again after a contact change.
export function useSourcePictures(owner: string | null, keys: readonly string[]): Record<string, SourcePicture[]> {
  const joined = useMemo(() => Array.from(new Set(keys)).sort().join("\n"), [keys]);
  const [pictures, setPictures] = useState<{ owner: string; found: Record<string, SourcePicture[]> } | null>(null);
  const [changes, setChanges] = useState(0);
  useBackendEvent(
    BackendEvents.contactsChanged,
    (payload) => {
      if (!owner || !isForOwner(payload, owner)) return;
      forgetSourcePictures(owner);
      setChanges((n) => n + 1);
    },
    owner !== null,
  );
  useEffect(() => {
    if (!owner || !joined) return;
    let gone = false;
    sourcePictures(owner, joined.split("\n")).then(
      (found) => {
        if (!gone) setPictures({ owner, found });
      },
      () => {
        if (!gone) setPictures({ owner, found: {} });
      },
    );
    return () => {
      gone = true;
    };
  }, [owner, joined, changes]);
  // Pictures of another owner are never shown, not even until the next answer.
  return pictures && owner && pictures.owner === owner ? pictures.found : kNone;
}

const kNone: Record<string, SourcePicture[]> = {};
