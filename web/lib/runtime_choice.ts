// The owner's choice of agent runtime for drafting work, as the page keeps it
// per owner, turned into the arguments every drafting command carries.

import { readStored, readStoredJson } from "@/lib/storage";

export type RuntimeId = "codex" | "claude" | "cursor" | "local";

export interface RuntimeChoice {
  runtime: RuntimeId;
  model?: string;
  localEndpoint?: string;
}

export const kLocalEndpointKey = "ostrel.local-endpoint";
export const kLocalModelKey = "ostrel.local-model";
export const kDefaultLocalEndpoint = "http://127.0.0.1:11434/v1";

const RUNTIMES: ReadonlySet<string> = new Set(["codex", "claude", "cursor", "local"]);
const kLoopbackEndpoint = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\]):(\d{1,5})(\/v1)?\/?$/i;

// The normal form of a loopback model server address, or null.
export function normaliseLocalEndpoint(address: string): string | null {
  const match = kLoopbackEndpoint.exec(address.trim());
  if (!match) return null;
  const port = Number(match[2]);
  if (port < 1 || port > 65_535) return null;
  return `http://${match[1].toLowerCase()}:${port}/v1`;
}

export function loadRuntimeChoice(owner: string): RuntimeChoice {
  const stored = readStored(`ostrel.runtime.${owner}`);
  const runtime: RuntimeId = stored === null ? "claude" : RUNTIMES.has(stored) ? (stored as RuntimeId) : "codex";
  if (runtime === "local") {
    const model = readStored(kLocalModelKey) ?? "";
    const endpoint = normaliseLocalEndpoint(readStored(kLocalEndpointKey) ?? "") ?? kDefaultLocalEndpoint;
    return { runtime, ...(model ? { model } : {}), localEndpoint: endpoint };
  }
  const models = readStoredJson(`ostrel.models.${owner}`);
  const model = models && typeof models === "object" ? (models as Record<string, unknown>)[runtime] : undefined;
  return typeof model === "string" && model.length > 0 ? { runtime, model } : { runtime };
}

export function runtimeArgs(choice: RuntimeChoice): Record<string, string> {
  const args: Record<string, string> = { runtimeId: choice.runtime };
  if (choice.model) args.model = choice.model;
  if (choice.localEndpoint) args.localEndpoint = choice.localEndpoint;
  return args;
}
