"use client";

// Reads and changes the owner's Linear connection. The back end first tries
// to reuse the owner's Codex connection to Linear and otherwise runs Linear's
// own authorisation in the browser; an attempt left pending when its view
// goes away is cancelled.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, isBareOwner, useBackendEvent } from "@/lib/events";

export interface LinearStatus {
  connected: boolean;
  label: string | null;
  source: string | null;
}

export type LinearSource = "auto" | "direct";

export const LinearTexts = {
  connectFailed: "Linear did not connect. Retry, or connect directly in your browser. Your request is preserved.",
  cancelFailed: "Cancellation could not be confirmed. Try again.",
  disconnectFailed: "Linear could not disconnect. Try again.",
} as const;

// A status answer, or null when it carries no boolean `connected`.
export function readLinearStatus(answer: unknown): LinearStatus | null {
  if (!answer || typeof answer !== "object") return null;
  const raw = answer as Record<string, unknown>;
  if (typeof raw.connected !== "boolean") return null;
  return {
    connected: raw.connected,
    label: typeof raw.label === "string" && raw.label !== "" ? raw.label : null,
    source: typeof raw.source === "string" && raw.source !== "" ? raw.source : null,
  };
}

export interface LinearConnection {
  status: LinearStatus | null;
  busy: boolean;
  error: string;
  connect(source?: LinearSource): Promise<boolean>;
  cancel(): Promise<void>;
  disconnect(): Promise<void>;
}

export function useLinearConnection(owner: string | null, desktop: boolean): LinearConnection {
  const [status, setStatus] = useState<LinearStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const inFlight = useRef(false);
  const busyRef = useRef(false);
  const mounted = useRef(true);
  const reads = useRef(0);
  const ownerRef = useRef(owner);
  ownerRef.current = owner;

  const markBusy = (on: boolean) => {
    busyRef.current = on;
    setBusy(on);
  };

  const read = useCallback(async () => {
    if (!owner || !desktop) return;
    const mine = ++reads.current;
    try {
      const answer = readLinearStatus(await invoke("linear_status", { expectedOwner: owner }));
      if (answer && mounted.current && mine === reads.current && ownerRef.current === owner) setStatus(answer);
    } catch {
      // A failed read keeps the last known status.
    }
  }, [owner, desktop]);

  useEffect(() => {
    mounted.current = true;
    setStatus(null);
    void read();
    return () => {
      mounted.current = false;
      reads.current++;
    };
  }, [read]);

  // An attempt still pending when the view goes away is cancelled.
  useEffect(
    () => () => {
      if (inFlight.current && ownerRef.current) {
        invoke("cancel_linear_connection", { expectedOwner: ownerRef.current }).catch(() => undefined);
      }
    },
    [],
  );

  useBackendEvent(
    BackendEvents.linearConnectionChanged,
    (payload) => {
      if (isBareOwner(payload, ownerRef.current)) void read();
    },
    Boolean(owner) && desktop,
  );

  const connect = useCallback(
    async (source: LinearSource = "auto"): Promise<boolean> => {
      if (!owner || !desktop || inFlight.current) return false;
      inFlight.current = true;
      markBusy(true);
      setError("");
      try {
        const answer = await invoke("connect_linear", { expectedOwner: owner, source });
        if (!mounted.current) return false;
        const connected = readLinearStatus(answer);
        if (!connected?.connected) throw new Error("not connected");
        setStatus(connected);
        return true;
      } catch {
        if (mounted.current) setError(LinearTexts.connectFailed);
        return false;
      } finally {
        inFlight.current = false;
        if (mounted.current) markBusy(false);
      }
    },
    [owner, desktop],
  );

  const cancel = useCallback(async () => {
    if (!owner) return;
    try {
      await invoke("cancel_linear_connection", { expectedOwner: owner });
    } catch {
      if (mounted.current) setError(LinearTexts.cancelFailed);
    }
  }, [owner]);

  const disconnect = useCallback(async () => {
    if (!owner || busyRef.current) return;
    markBusy(true);
    setError("");
    try {
      await invoke("disconnect_linear", { expectedOwner: owner });
      await read();
    } catch {
      if (mounted.current) setError(LinearTexts.disconnectFailed);
    } finally {
      if (mounted.current) markBusy(false);
    }
  }, [owner, read]);

  return { status, busy, error, connect, cancel, disconnect };
}
