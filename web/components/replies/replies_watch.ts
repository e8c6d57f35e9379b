// Keeping the replies-owed list current for the signed-in owner, and the
// page's background drafting of replies.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, dispatchPageEvent, isForOwner, PageEvents, useBackendEvent } from "@/lib/events";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { isSnoozed, type RepliesOwed } from "@/components/replies/replies_owed";

export function notifyRepliesChanged(): void {
  dispatchPageEvent(PageEvents.repliesChanged);
}

export function watchRepliesOwed(owner: string | null, enabled = true): { list: RepliesOwed | null; reload: () => void } {
  const [list, setList] = useState<RepliesOwed | null>(null);
  const request = useRef(0);
  const live = Boolean(owner) && enabled;

  const reload = useCallback(() => {
    const ticket = ++request.current;
    if (!owner || !enabled) {
      queueMicrotask(() => {
        if (ticket === request.current) setList(null);
      });
      return;
    }
    queueMicrotask(() => {
      if (ticket !== request.current) return;
      invoke<RepliesOwed | null>("reply_owed_list", { expectedOwner: owner }).then(
        (answer) => {
          if (ticket !== request.current) return;
          if (answer && answer.owner === owner && Array.isArray(answer.items)) setList(answer);
        },
        () => {
          if (ticket === request.current) setList(null);
        },
      );
    });
  }, [owner, enabled]);

  useEffect(() => {
    reload();
    if (!live) return;
    window.addEventListener(PageEvents.repliesChanged, reload);
    return () => {
      window.removeEventListener(PageEvents.repliesChanged, reload);
      request.current += 1;
    };
  }, [reload, live]);

  useBackendEvent(
    BackendEvents.interactionSyncChanged,
    (payload) => {
      if (isForOwner(payload, owner)) reload();
    },
    live,
  );

  return { list: list && owner && list.owner === owner ? list : null, reload };
}

const kMaxAutomaticDrafts = 3;

// Background drafting for the life of the page: one draft at a time, at most
// three per page life, each item tried once unless the back end was already
// writing it.
export class AutoDraftRunner {
  private readonly attempted = new Set<string>();
  private busy = false;
  private written = 0;

  constructor(private readonly drafted: () => void = notifyRepliesChanged) {}

  get count(): number {
    return this.written;
  }

  // Called whenever the list changes; resolves when any started draft ended.
  async onList(owner: string | null, list: RepliesOwed | null, nowMs: number = Date.now()): Promise<void> {
    if (!owner || !list || list.owner !== owner || list.settings?.autoDraft !== true) return;
    if (this.busy || this.written >= kMaxAutomaticDrafts) return;
    const keyOf = (item: RepliesOwed["items"][number]) => `${owner}:${item.threadId}:${item.receivedAt}`;
    const item = list.items.find(
      (candidate) =>
        !(typeof candidate.draft === "string" && candidate.draft.trim()) &&
        !isSnoozed(candidate, nowMs) &&
        !this.attempted.has(keyOf(candidate)),
    );
    if (!item) return;
    const key = keyOf(item);
    this.attempted.add(key);
    this.busy = true;
    try {
      await invoke("draft_reply_suggestion", {
        expectedOwner: owner,
        source: item.source,
        peer: item.peer,
        background: true,
        ...runtimeArgs(loadRuntimeChoice(owner)),
      });
      this.written += 1;
      this.busy = false;
      this.drafted();
    } catch (error) {
      if (error instanceof Error && error.message.includes("already being written")) this.attempted.delete(key);
    } finally {
      this.busy = false;
    }
  }
}

let pageRunner: AutoDraftRunner | null = null;

// Runs the page's one drafting runner over each new list.
export function useAutoDraftRunner(owner: string | null, list: RepliesOwed | null): void {
  useEffect(() => {
    pageRunner ??= new AutoDraftRunner();
    void pageRunner.onList(owner, list);
  }, [owner, list]);
}
