// What the readers read besides their own lists: the app pictures of the
// avatar store, the owed reply of a conversation and the access mode of a
// source.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { effectiveAccessMode, readPermissionSettings, type AccessMode, type LocalApp } from "@/components/permissions/permission_settings";
import { imageData } from "@/components/readers/reader_kit";
import type { RepliesOwed, ReplyItem } from "@/components/replies/replies_owed";

export const kAvatarRefreshMs = 60_000;
const lastAvatarRefresh = new Map<string, number>();

export function forgetAvatarRefreshes(): void {
  lastAvatarRefresh.clear();
}

// Refreshes the avatar store at most once a minute per owner (a forced
// refresh always runs), then looks the keys up; pictures of `source` only.
export async function appPictures(
  owner: string,
  keys: readonly string[],
  source: string,
  nowMs: number = Date.now(),
  force = false,
): Promise<Record<string, string>> {
  if (keys.length === 0) return {};
  const last = lastAvatarRefresh.get(owner);
  if (force || last === undefined || nowMs - last >= kAvatarRefreshMs) {
    lastAvatarRefresh.set(owner, nowMs);
    await invoke("source_avatars_refresh", { expectedOwner: owner, force });
  }
  const answer = await invoke<{ owner?: unknown; photos?: unknown } | null>("source_avatars_lookup", { expectedOwner: owner, keys: [...keys] });
  if (!answer || answer.owner !== owner || !answer.photos || typeof answer.photos !== "object") return {};
  const out: Record<string, string> = {};
  for (const [key, list] of Object.entries(answer.photos as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    for (const entry of list) {
      const photo = entry as { source?: unknown; image?: unknown };
      const image = imageData(photo?.image);
      if (photo?.source === source && image) {
        out[key] = image;
        break;
      }
    }
  }
  return out;
}

export function owedItem(list: RepliesOwed | null, source: string, peer: string): ReplyItem | null {
  return list?.items.find((item) => item.source === source && item.peer === peer) ?? null;
}

// The effective access mode of an app, as the provider (or page storage) has it.
export function useAccessMode(app: LocalApp): { mode: AccessMode; setMode(mode: AccessMode): void } {
  const permissions = usePermissionsOptional();
  const settings = permissions?.settings ?? readPermissionSettings();
  return {
    mode: effectiveAccessMode(settings, app),
    setMode: (mode) => permissions?.setAppAccess(app, mode),
  };
}

// True while the component is mounted; answers that arrive later are dropped.
export function useAlive() {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// A counter that grows by `bump`.
export function useCounter(): [number, () => void] {
  const [n, setN] = useState(0);
  return [n, () => setN((value) => value + 1)];
}
