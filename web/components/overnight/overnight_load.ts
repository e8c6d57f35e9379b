// The one way the Overnight hooks load: nothing without an owner or outside
// the desktop program, a load queued on mount and again on every
// `ostrel-overnight-changed` for the owner; only the latest load's answer
// counts, and only when it belongs to the owner.

import { useCallback, useEffect, useRef } from "react";
import { invoke, type Args } from "@/lib/bridge";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";

export function useOvernightLoad<T extends { owner?: string }>(
  owner: string | null,
  desktop: boolean,
  command: string,
  args: Args,
  taken: (answer: T) => void,
  failed: (failure: unknown) => void,
  reset: () => void,
) {
  const generation = useRef(0);
  const handlers = useRef({ taken, failed, reset });
  handlers.current = { taken, failed, reset };
  const argsText = JSON.stringify(args);
  const reload = useCallback(() => {
    const ticket = ++generation.current;
    if (!owner || !desktop) return;
    invoke<T>(command, { expectedOwner: owner, ...(JSON.parse(argsText) as Args) }).then(
      (answer) => {
        if (ticket === generation.current && answer?.owner === owner) handlers.current.taken(answer);
      },
      (failure) => {
        if (ticket === generation.current) handlers.current.failed(failure);
      },
    );
  }, [owner, desktop, command, argsText]);
  useEffect(() => {
    handlers.current.reset();
    queueMicrotask(reload);
    return () => {
      generation.current += 1;
    };
  }, [reload]);
  useBackendEvent(BackendEvents.overnightChanged, (payload) => {
    if (isForOwner(payload, owner)) reload();
  }, Boolean(owner) && desktop);
  // A newer answer taken elsewhere (a save) outdates a load still running.
  const outdate = useCallback(() => {
    generation.current += 1;
  }, []);
  return { reload, outdate };
}
