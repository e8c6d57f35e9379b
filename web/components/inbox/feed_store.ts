"use client";

// The Inbox feed of the account, one in-memory store per owner: loaded on
// first use and on Refresh; a failed load keeps the last data.

import { useCallback, useEffect, useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { asFeedAnswer, type FeedAnswer } from "@/components/inbox/feed_items";

export interface FeedState {
  owner: string;
  loading: boolean;
  data: FeedAnswer | null;
  error: string | null;
}

const stores = new Map<string, FeedState>();
const subscribers = new Set<() => void>();
const notify = () => subscribers.forEach((f) => f());
const kEmpty: FeedState = { owner: "", loading: false, data: null, error: null };

export function resetFeedStores(): void {
  stores.clear();
}

export async function loadFeed(owner: string): Promise<void> {
  const before = stores.get(owner) ?? { owner, loading: false, data: null, error: null };
  stores.set(owner, { ...before, loading: true });
  notify();
  try {
    const answer = asFeedAnswer(await invoke("ostrel_inbox_feed", { expectedOwner: owner }));
    if (!answer || answer.owner !== owner) throw new Error("");
    stores.set(owner, { owner, loading: false, data: answer, error: null });
  } catch (error) {
    stores.set(owner, { ...before, loading: false, error: failureText(error).trim() || "Ostrel could not be reached. Check your connection and refresh." });
  }
  notify();
}

export function useInboxFeed(owner: string | null): FeedState & { refresh(): void } {
  const state = useSyncExternalStore(
    (f) => {
      subscribers.add(f);
      return () => subscribers.delete(f);
    },
    () => (owner ? stores.get(owner) ?? kEmpty : kEmpty),
    () => kEmpty,
  );
  useEffect(() => {
    if (owner && !stores.has(owner)) void loadFeed(owner);
  }, [owner]);
  const refresh = useCallback(() => {
    if (owner) void loadFeed(owner);
  }, [owner]);
  return { ...state, refresh };
}
