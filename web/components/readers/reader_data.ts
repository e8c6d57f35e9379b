// What the readers read besides their own lists: the app pictures of the
// avatar store, the owed reply of a conversation and the access mode of a
// source.

import { useEffect, useRef, useState } from "react";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { effectiveAccessMode, readPermissionSettings, type AccessMode, type LocalApp } from "@/components/permissions/permission_settings";
import { sourcePictures } from "@/components/readers/source_avatars";
import type { RepliesOwed, ReplyItem } from "@/components/replies/replies_owed";

export { forgetAvatarRefreshes, kAvatarRefreshMs } from "@/components/readers/source_avatars";

// The app pictures of the keys, of `source` only, through the avatar store's
// once-a-minute refresh and its lookup.
export async function appPictures(
  owner: string,
  keys: readonly string[],
  source: string,
  nowMs: number = Date.now(),
  force = false,
): Promise<Record<string, string>> {
  const found = await sourcePictures(owner, keys, nowMs, force);
  const out: Record<string, string> = {};
  for (const [key, list] of Object.entries(found)) {
    const picture = list.find((entry) => entry.source === source);
    if (picture) out[key] = picture.image;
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
