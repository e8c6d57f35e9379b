// The page-wide flag that an agent reply is being written or queued messages
// wait to be sent. The chat of the main window sets it; the update dialog
// reads it so that a restart never interrupts a reply.

import { useSyncExternalStore } from "react";

let running = false;
const subscribers = new Set<() => void>();

export function setReplyRunning(next: boolean): void {
  if (running === next) return;
  running = next;
  for (const notify of Array.from(subscribers)) notify();
}

export function isReplyRunning(): boolean {
  return running;
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function useReplyRunning(): boolean {
  return useSyncExternalStore(subscribe, isReplyRunning, () => false);
}
