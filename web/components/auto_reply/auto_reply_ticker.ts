// The main window's auto-reply tick loop: while the owner's status shows
// anything that may act, the back end is ticked 2 seconds after that began,
// then every 30 seconds and at once on a local change. A tick never starts
// while the previous one runs, so the change that a tick announces itself
// starts no second tick.

import { useEffect, useRef } from "react";
import { invoke } from "@/lib/bridge";
import { PageEvents } from "@/lib/events";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { tickChanged, tickerActive, type TickAnswer } from "@/components/auto_reply/auto_reply_rules";
import { notifyAutoReplyChanged, watchAutoReplyStatus } from "@/components/auto_reply/auto_reply_status";
import { notifyRepliesChanged } from "@/components/replies/replies_watch";

export const kFirstTickMs = 2_000;
export const kTickIntervalMs = 30_000;

export function autoReplyTicker(owner: string | null, enabled = true): void {
  const { status } = watchAutoReplyStatus(owner, enabled);
  const active = Boolean(owner) && enabled && tickerActive(status);
  const running = useRef(false);

  useEffect(() => {
    if (!active || !owner) return;
    let stopped = false;
    const tick = () => {
      if (running.current || stopped) return;
      running.current = true;
      invoke<TickAnswer | null>("auto_reply_tick", { expectedOwner: owner, ...runtimeArgs(loadRuntimeChoice(owner)) })
        .then((answer) => {
          if (!stopped && tickChanged(answer, owner)) {
            notifyAutoReplyChanged();
            notifyRepliesChanged();
          }
        })
        .catch(() => undefined)
        .finally(() => {
          running.current = false;
        });
    };
    let repeat: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      tick();
      repeat = setInterval(tick, kTickIntervalMs);
    }, kFirstTickMs);
    window.addEventListener(PageEvents.autoReplyLocalChanged, tick);
    return () => {
      stopped = true;
      clearTimeout(first);
      clearInterval(repeat);
      window.removeEventListener(PageEvents.autoReplyLocalChanged, tick);
    };
  }, [active, owner]);
}
