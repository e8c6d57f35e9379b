// Asks the account service for a scoped grant in the browser while showing
// the progress that the back end reports. Views that ask for the same grant of
// the same owner at once share one browser authorisation: the first starts
// it, the others wait for it.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, listen, type Unlisten } from "@/lib/bridge";
import { BackendEvents, dispatchPageEvent, PageEvents } from "@/lib/events";

export type GrantKind = "tools" | "interactions" | "messages" | "avatars" | "social" | "mail";

export type ConnectPhase = "preparing" | "waiting" | "verifying" | "saving" | "connected" | "stopping";

export const CONNECT_PHASE_TEXT: Record<ConnectPhase, string> = {
  preparing: "Opening Ostrel authorization…",
  waiting: "Approve Ostrel sync in your browser, then return here.",
  verifying: "Approval received. Finishing your Ostrel connection…",
  saving: "Saving your Ostrel connection…",
  connected: "Ostrel sync connected.",
  stopping: "Stopping the connection…",
};

interface ProgressPayload {
  requestId?: unknown;
  owner?: unknown;
  kind?: unknown;
  phase?: unknown;
}

interface RunningAttempt {
  requestId: string;
  completion: Promise<unknown>;
}

interface Attempt {
  requestId: string;
  started: boolean;
}

// Attempts that are running in this page, by owner and kind.
const runningAttempts = new Map<string, RunningAttempt>();

function attemptKey(owner: string, kind: GrantKind): string {
  return `${owner}\u0000${kind}`;
}

function isPhase(value: unknown): value is ConnectPhase {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(CONNECT_PHASE_TEXT, value);
}

function newRequestId(): string {
  return globalThis.crypto.randomUUID();
}

export interface PermissionConnect {
  // Resolves to true when the grant was made; false when the attempt was
  // dropped; fails with the back end's failure otherwise.
  connect(): Promise<boolean>;
  // Resolves to false only when the back end could not confirm that the
  // running attempt was cancelled.
  cancel(): Promise<boolean>;
  connecting: boolean;
  message: string;
}

export function usePermissionConnect(owner: string | null | undefined, kind: GrantKind): PermissionConnect {
  const [phase, setPhase] = useState<ConnectPhase | null>(null);
  const current = useRef<Attempt | null>(null);
  const mounted = useRef(true);

  const connect = useCallback(async (): Promise<boolean> => {
    if (!owner || current.current) return false;
    const key = attemptKey(owner, kind);
    const running = runningAttempts.get(key);
    const attempt: Attempt = { requestId: running?.requestId ?? newRequestId(), started: false };
    current.current = attempt;
    setPhase(running ? "waiting" : "preparing");
    const stillCurrent = () => mounted.current && current.current === attempt;
    let unlisten: Unlisten | null = null;
    try {
      const release = await listen<ProgressPayload>(BackendEvents.permissionProgress, ({ payload }) => {
        if (!stillCurrent() || !payload || typeof payload !== "object") return;
        if (payload.requestId !== attempt.requestId || payload.owner !== owner || payload.kind !== kind) return;
        if (isPhase(payload.phase)) setPhase(payload.phase);
      });
      unlisten = release;
      if (!stillCurrent()) return false;

      const joined = runningAttempts.get(key);
      if (joined) {
        attempt.requestId = joined.requestId;
        await joined.completion;
      } else {
        attempt.started = true;
        const completion = invoke("connect_ostrel_permission", {
          kind,
          expectedOwner: owner,
          requestId: attempt.requestId,
        });
        const entry: RunningAttempt = { requestId: attempt.requestId, completion };
        runningAttempts.set(key, entry);
        try {
          await completion;
        } finally {
          if (runningAttempts.get(key) === entry) runningAttempts.delete(key);
        }
      }
      if (!stillCurrent()) return false;
      if (attempt.started) dispatchPageEvent(PageEvents.actionPermissionChanged);
      return true;
    } catch (error) {
      if (!stillCurrent()) return false;
      throw error;
    } finally {
      unlisten?.();
      if (current.current === attempt) {
        current.current = null;
        if (mounted.current) setPhase(null);
      }
    }
  }, [owner, kind]);

  const stop = useCallback(
    async (showProgress: boolean): Promise<boolean> => {
      const attempt = current.current;
      if (!attempt) return true;
      current.current = null;
      if (showProgress) setPhase("stopping");
      let confirmed = true;
      if (attempt.started && owner) {
        try {
          await invoke("cancel_ostrel_permission", { requestId: attempt.requestId, expectedOwner: owner });
        } catch {
          // The browser attempt ends on its own; the view is already released.
          confirmed = false;
        }
      }
      if (current.current === null) setPhase(null);
      return confirmed;
    },
    [owner],
  );

  const cancel = useCallback(() => stop(true), [stop]);

  useEffect(() => {
    mounted.current = true;
    return () => {
      void stop(false);
    };
  }, [stop]);

  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  return { connect, cancel, connecting: phase !== null, message: phase ? CONNECT_PHASE_TEXT[phase] : "" };
}
