// The owner's Overnight status as the back end reports it: loaded on mount
// and on every change event for the owner; only the latest load counts, and
// an answer for another owner is never taken.

import { useCallback, useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { useOvernightLoad } from "@/components/overnight/overnight_load";
import type { OvernightSettingsValue, OvernightStatus } from "@/components/overnight/overnight_texts";

export function useOvernightStatus(owner: string | null, desktop: boolean) {
  const [status, setStatus] = useState<OvernightStatus | null>(null);
  const [error, setError] = useState("");
  const { reload, outdate } = useOvernightLoad<OvernightStatus>(
    owner,
    desktop,
    "overnight_status",
    {},
    (answer) => {
      setStatus(answer);
      setError("");
    },
    (failure) => setError(shownFailure(failure, "Overnight status is unavailable")),
    () => setStatus(null),
  );

  // Saves the changed fields only; failures go to the caller.
  const save = useCallback(
    async (update: Partial<OvernightSettingsValue>) => {
      if (!owner || !desktop) return;
      const answer = await invoke<OvernightStatus>("overnight_save_settings", { expectedOwner: owner, update });
      if (answer?.owner === owner) {
        outdate();
        setStatus(answer);
      }
    },
    [owner, desktop, outdate],
  );

  // Sets or removes the wake; the answer is the status after the change
  // (no change event follows it). Failures go to the caller.
  const setWake = useCallback(
    async (enabled: boolean) => {
      if (!owner || !desktop) return;
      const answer = await invoke<OvernightStatus>("overnight_set_wake", { expectedOwner: owner, enabled });
      if (answer?.owner === owner) {
        outdate();
        setStatus(answer);
      }
    },
    [owner, desktop, outdate],
  );

  return { status: status?.owner === owner ? status : null, error, reload, save, setWake, setError };
}
