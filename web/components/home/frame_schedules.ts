// The background work that the main window keeps running while it is open.
// Every schedule ignores its own failures and tries again at its next tick;
// a tick never starts while the previous one of the same schedule runs.

import { useEffect } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { autoReplyTicker } from "@/components/auto_reply/auto_reply_ticker";

const SECOND = 1_000;
const MINUTE = 60 * SECOND;

// Runs `tick` after `firstDelay` and then every `interval`, one at a time.
function repeat(firstDelay: number, interval: number, tick: () => Promise<unknown>): () => void {
  let running = false;
  let stopped = false;
  let repeatTimer: ReturnType<typeof setInterval> | undefined;
  const run = () => {
    if (running || stopped) return;
    running = true;
    tick()
      .catch(() => undefined)
      .finally(() => {
        running = false;
      });
  };
  const firstTimer = setTimeout(() => {
    run();
    repeatTimer = setInterval(run, interval);
  }, firstDelay);
  return () => {
    stopped = true;
    clearTimeout(firstTimer);
    clearInterval(repeatTimer);
  };
}

interface ScheduleInputs {
  desktop: boolean;
  owner: string | null;
  permissionsLoaded: boolean;
  photosReadOnly: boolean;
  photosReadable: boolean;
}

export function useFrameSchedules({ desktop, owner, permissionsLoaded, photosReadOnly, photosReadable }: ScheduleInputs) {
  autoReplyTicker(owner, desktop);
  useEffect(() => {
    if (!desktop || !owner) return;
    const stops = [
      repeat(4 * SECOND, 30 * SECOND, async () => {
        const answer = await invoke<{ owner?: unknown; drafted?: unknown } | null>("clone_face_tick", {
          expectedOwner: owner,
          ...runtimeArgs(loadRuntimeChoice(owner)),
        });
        if (answer && answer.drafted === true && answer.owner === owner) {
          dispatchPageEvent(PageEvents.faceActivityChanged, owner);
        }
      }),
      repeat(MINUTE, 15 * MINUTE, () => invoke("ostrel_ai_usage_sync", { expectedOwner: owner })),
      repeat(MINUTE, 30 * MINUTE, () => invoke("reply_nudge_check", { expectedOwner: owner })),
    ];
    return () => stops.forEach((stop) => stop());
  }, [desktop, owner]);

  useEffect(() => {
    if (!desktop || !photosReadOnly) return;
    const timer = setTimeout(() => {
      invoke("photo_index_operation", { operation: "launch", accessMode: "read_only" }).catch(() => undefined);
    }, MINUTE);
    return () => clearTimeout(timer);
  }, [desktop, photosReadOnly]);

  useEffect(() => {
    if (!desktop || !owner || !permissionsLoaded) return;
    invoke("overnight_page_ready", { expectedOwner: owner, photos: photosReadable }).catch(() => undefined);
  }, [desktop, owner, permissionsLoaded, photosReadable]);
}
