"use client";

// Sends the changes queued on this computer: at start, every minute, on window
// focus and on coming online, never two at once. Views of queued changes
// reload when the revision grows.

import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";

const RevisionContext = createContext<{ revision: number; sync(): Promise<void> }>({ revision: 0, sync: async () => undefined });

export function useOfflineEditsRevision() {
  return useContext(RevisionContext);
}

export function OfflineEditsSync({ owner, everyMs = 60_000, children }: { owner: string | null; everyMs?: number; children: ReactNode }) {
  const [revision, setRevision] = useState(0);
  const running = useRef(false);
  const sync = useCallback(async () => {
    if (!owner || running.current) return;
    running.current = true;
    try {
      const answer = await invoke<{ owner?: string } | null>("sync_offline_edits", { expectedOwner: owner });
      if (answer?.owner === owner) setRevision((n) => n + 1);
    } catch {
      // Changes stay queued; the next round tries again.
    } finally {
      running.current = false;
    }
  }, [owner]);
  useEffect(() => {
    if (!owner) return;
    void sync();
    const timer = window.setInterval(() => void sync(), everyMs);
    const again = () => void sync();
    window.addEventListener("focus", again);
    window.addEventListener("online", again);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", again);
      window.removeEventListener("online", again);
    };
  }, [owner, sync, everyMs]);
  useBackendEvent(BackendEvents.offlineEditsChanged, (payload) => {
    if (isForOwner(payload, owner)) setRevision((n) => n + 1);
  }, Boolean(owner));
  return <RevisionContext.Provider value={{ revision, sync }}>{children}</RevisionContext.Provider>;
}
