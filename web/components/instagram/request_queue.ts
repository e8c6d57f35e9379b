// The window's one line of Instagram requests: every `instagram_operation`
// read of the Instagram views waits for the one before it to settle, so the
// worker never sees two at once. When a request's turn comes its caller's
// guard is asked again; a request no longer wanted is not sent and settles
// as a skipped read, the way the back end answers a read it chose to skip.

import { invoke } from "@/lib/bridge";

export type InstagramArgs = Record<string, unknown> & { action: string };
export type Guard = () => boolean;

export interface Skippable {
  refreshSkipped?: boolean;
}

export class RequestQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private pending = 0;

  // How many requests wait or run.
  get size(): number {
    return this.pending;
  }

  run<T extends object>(args: InstagramArgs, guard: Guard = () => true): Promise<T & Skippable> {
    this.pending += 1;
    const turn = this.tail.then(async () => {
      if (!guard()) return { refreshSkipped: true } as T & Skippable;
      const answer = await invoke<T | null>("instagram_operation", args);
      return (answer ?? {}) as T & Skippable;
    });
    const settled = turn.then(
      () => undefined,
      () => undefined,
    );
    this.tail = settled;
    void settled.then(() => {
      this.pending -= 1;
    });
    return turn;
  }
}

let windowQueue = new RequestQueue();

export function instagramQueue(): RequestQueue {
  return windowQueue;
}

// Tests start each case with an empty line.
export function resetInstagramQueue(): void {
  windowQueue = new RequestQueue();
}
