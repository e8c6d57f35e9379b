// The owner's chat preferences that travel between devices (mode, chosen
// cloud runtime, models and efforts of the two cloud runtimes): their normal
// form, how a remote copy merges into the local one, and a sender that sends
// the state once, a fixed time after the last change.

import { isChatMode, type ChatMode } from "@/components/chat/chat_modes";

export interface ChatPreferences {
  mode: ChatMode;
  runtime: string;
  models: Record<string, string>;
  efforts: Record<string, string>;
  updatedAt: number;
}

const kModelId = /^[A-Za-z0-9._:/@+[\]-]{1,120}$/;
const kEffortId = /^[a-z0-9_-]{1,24}$/;
const kSyncedRuntimes = new Set(["codex", "claude"]);
const kMaxEfforts = 64;

export function normalisePreferences(value: unknown): ChatPreferences {
  const record = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const mode = isChatMode(record.mode) ? record.mode : "auto";
  const runtime = typeof record.runtime === "string" && kSyncedRuntimes.has(record.runtime) ? record.runtime : "";
  const models: Record<string, string> = {};
  if (record.models && typeof record.models === "object") {
    for (const [key, model] of Object.entries(record.models as Record<string, unknown>)) {
      if (kSyncedRuntimes.has(key) && typeof model === "string" && (model === "" || kModelId.test(model))) models[key] = model;
    }
  }
  const efforts: Record<string, string> = {};
  if (record.efforts && typeof record.efforts === "object") {
    for (const [key, effort] of Object.entries(record.efforts as Record<string, unknown>)) {
      if (Object.keys(efforts).length >= kMaxEfforts) break;
      const colon = key.indexOf(":");
      if (colon < 0 || !kSyncedRuntimes.has(key.slice(0, colon)) || !kModelId.test(key.slice(colon + 1))) continue;
      if (typeof effort === "string" && kEffortId.test(effort)) efforts[key] = effort;
    }
  }
  const at = record.updatedAt;
  const updatedAt = typeof at === "number" && Number.isInteger(at) && at > 0 ? at : 0;
  return { mode, runtime, models, efforts, updatedAt };
}

// The contents compared for "already sent": everything but the time.
export function samePreferences(a: ChatPreferences, b: ChatPreferences): boolean {
  const strip = ({ updatedAt: _, ...rest }: ChatPreferences) => JSON.stringify(rest, Object.keys(rest).sort());
  const order = (record: Record<string, string>) => JSON.stringify(Object.entries(record).sort());
  return strip(a) === strip(b) && order(a.models) === order(b.models) && order(a.efforts) === order(b.efforts);
}

export interface LocalChoices {
  mode: ChatMode;
  runtime: string | null; // null until the owner chose one
  models: Record<string, string>;
  efforts: Record<string, string>;
}

// The local choices after a newer remote copy: mode, models merged over the
// local ones, efforts = the local `local:` entries plus the remote ones, and
// the remote runtime unless the owner is on a local or Cursor runtime.
export function mergeRemote(local: LocalChoices, remote: ChatPreferences): LocalChoices {
  const efforts: Record<string, string> = {};
  for (const [key, effort] of Object.entries(local.efforts)) if (key.startsWith("local:")) efforts[key] = effort;
  Object.assign(efforts, remote.efforts);
  const keepRuntime = local.runtime === "local" || local.runtime === "cursor" || !remote.runtime;
  return {
    mode: remote.mode,
    runtime: keepRuntime ? local.runtime : remote.runtime,
    models: { ...local.models, ...remote.models },
    efforts,
  };
}

export interface Timers {
  set(callback: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (callback, ms) => setTimeout(callback, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export const kSendDelayMs = 800;

// Calls `send` with the latest value once `delayMs` after the last `change`;
// a change while waiting restarts the wait.
export class DebouncedSender<T> {
  private handle: unknown = null;
  private latest: T | null = null;
  constructor(
    private readonly send: (value: T) => void,
    private readonly timers: Timers = realTimers,
    private readonly delayMs = kSendDelayMs,
  ) {}

  change(value: T): void {
    this.latest = value;
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = this.timers.set(() => {
      this.handle = null;
      const value = this.latest as T;
      this.latest = null;
      this.send(value);
    }, this.delayMs);
  }

  cancel(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
    this.latest = null;
  }
}
