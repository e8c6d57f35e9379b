// The page's auto-reply status: views watch it (one load at a time counts,
// answers for older requests or other owners are dropped), the last loaded
// status is shared with views that do not load their own, and every command
// from the interface goes through one runner that tells all of them to reload.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, dispatchPageEvent, isForOwner, PageEvents, useBackendEvent } from "@/lib/events";
import { statusFor, type AutoReplyStatus } from "@/components/auto_reply/auto_reply_rules";

let lastStatus: AutoReplyStatus | null = null;
const lastListeners = new Set<() => void>();

function remember(status: AutoReplyStatus): void {
  lastStatus = status;
  for (const listener of Array.from(lastListeners)) listener();
}

export function lastAutoReplyStatus(owner: string | null): AutoReplyStatus | null {
  return owner && lastStatus?.owner === owner ? lastStatus : null;
}

// The last known status of `owner`, following every change.
export function useLastAutoReplyStatus(owner: string | null): AutoReplyStatus | null {
  const status = useSyncExternalStore(
    (listener) => {
      lastListeners.add(listener);
      return () => lastListeners.delete(listener);
    },
    () => lastStatus,
    () => null,
  );
  return owner && status?.owner === owner ? status : null;
}

export function notifyAutoReplyChanged(): void {
  dispatchPageEvent(PageEvents.autoReplyLocalChanged);
}

// Runs an auto-reply command; every view of the status reloads afterwards,
// also when the command failed, since it may have changed something.
export async function runAutoReplyCommand<T = unknown>(command: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } finally {
    notifyAutoReplyChanged();
  }
}

export function watchAutoReplyStatus(owner: string | null, enabled = true): { status: AutoReplyStatus | null; reload: () => void } {
  const [status, setStatus] = useState<AutoReplyStatus | null>(null);
  const request = useRef(0);
  const live = Boolean(owner) && enabled;

  const reload = useCallback(() => {
    const ticket = ++request.current;
    queueMicrotask(() => {
      if (ticket !== request.current) return;
      if (!owner || !enabled) {
        setStatus(null);
        return;
      }
      invoke<unknown>("auto_reply_status", { expectedOwner: owner }).then(
        (answer) => {
          if (ticket !== request.current) return;
          const taken = statusFor(answer, owner);
          if (!taken) return;
          remember(taken);
          setStatus(taken);
        },
        () => {
          if (ticket === request.current) setStatus(null);
        },
      );
    });
  }, [owner, enabled]);

  useEffect(() => {
    reload();
    if (!live) return;
    window.addEventListener(PageEvents.autoReplyLocalChanged, reload);
    return () => {
      window.removeEventListener(PageEvents.autoReplyLocalChanged, reload);
      request.current += 1;
    };
  }, [reload, live]);

  useBackendEvent(
    BackendEvents.autoReplyChanged,
    (payload) => {
      if (isForOwner(payload, owner, { absentMatches: true })) reload();
    },
    live,
  );

  return { status: status && status.owner === owner ? status : null, reload };
}

// The time in seconds, ticking every second while `active`.
export function secondClock(active: boolean, nowOverride?: number): number {
  const [now, setNow] = useState(() => Date.now() / 1000);
  useEffect(() => {
    if (!active || nowOverride !== undefined) return;
    setNow(Date.now() / 1000);
    const timer = setInterval(() => setNow(Date.now() / 1000), 1_000);
    return () => clearInterval(timer);
  }, [active, nowOverride]);
  return nowOverride ?? now;
}
