// The owner's Overnight status as the back end reports it: loaded on mount
// and on every change event for the owner; only the latest load counts, and
// an answer for another owner is never taken.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import type { OvernightSettingsValue, OvernightStatus } from "@/components/overnight/overnight_texts";

export function useOvernightStatus(owner: string | null, desktop: boolean) {
  const [status, setStatus] = useState<OvernightStatus | null>(null);
  const [error, setError] = useState("");
  const generation = useRef(0);
  const live = Boolean(owner) && desktop;

  const reload = useCallback(() => {
    const ticket = ++generation.current;
    if (!owner || !desktop) return;
    invoke<OvernightStatus>("overnight_status", { expectedOwner: owner }).then(
      (answer) => {
        if (ticket !== generation.current || answer?.owner !== owner) return;
        setStatus(answer);
        setError("");
      },
      (failure) => {
        if (ticket === generation.current) setError(shownFailure(failure, "Overnight status is unavailable"));
      },
    );
  }, [owner, desktop]);

  useEffect(() => {
    setStatus(null);
    queueMicrotask(reload);
    return () => {
      generation.current += 1;
    };
  }, [reload]);

  useBackendEvent(BackendEvents.overnightChanged, (payload) => {
    if (isForOwner(payload, owner)) reload();
  }, live);

  // Saves the changed fields only; failures go to the caller.
  const save = useCallback(
    async (update: Partial<OvernightSettingsValue>) => {
      if (!owner || !desktop) return;
      const answer = await invoke<OvernightStatus>("overnight_save_settings", { expectedOwner: owner, update });
      if (answer?.owner === owner) {
        generation.current += 1;
        setStatus(answer);
      }
    },
    [owner, desktop],
  );

  return { status: status?.owner === owner ? status : null, error, reload, save, setError };
}
