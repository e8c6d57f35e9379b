// The owner's choice of local model server and default local model, kept in
// the page's local storage for every window, and the rules that read it
// against the servers the back end found on this computer. Only loopback servers
// are ever used: an address is accepted only in its loopback normal form.

import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { kDefaultLocalEndpoint, kLocalEndpointKey, kLocalModelKey, normaliseLocalEndpoint } from "@/lib/runtime_choice";
import { readStored, removeStored, writeStored } from "@/lib/storage";

export { kDefaultLocalEndpoint, kLocalEndpointKey, kLocalModelKey, normaliseLocalEndpoint };

export interface LocalModel {
  id: string;
  name: string;
  description: string;
}

export interface LocalServer {
  id: string;
  endpoint: string;
  label: string;
  running: boolean;
  models: LocalModel[];
  message: string;
}

// `undefined` while checking, "error" when the check failed.
export type ServerList = LocalServer[] | "error" | undefined;

export interface ModelChoice {
  current: string;
  models: LocalModel[];
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function readModel(value: unknown): LocalModel | null {
  if (!value || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.id !== "string" || raw.id === "") return null;
  return { id: raw.id, name: text(raw.name) || raw.id, description: text(raw.description) };
}

// The valid servers of an `ostrel_local_models` answer, or "error" when the
// answer is not a list. A server needs a text endpoint and label, a boolean
// `running` and a list of models.
export function readServers(answer: unknown): LocalServer[] | "error" {
  if (!Array.isArray(answer)) return "error";
  const servers: LocalServer[] = [];
  for (const entry of answer) {
    if (!entry || typeof entry !== "object") continue;
    const raw = entry as Record<string, unknown>;
    if (typeof raw.endpoint !== "string" || typeof raw.label !== "string") continue;
    if (typeof raw.running !== "boolean" || !Array.isArray(raw.models)) continue;
    servers.push({
      id: text(raw.id) || raw.endpoint,
      endpoint: raw.endpoint,
      label: raw.label,
      running: raw.running,
      models: raw.models.map(readModel).filter((model): model is LocalModel => model !== null),
      message: text(raw.message),
    });
  }
  return servers;
}

// The port of a loopback address, or null when the address is not one.
export function endpointPort(address: string): number | null {
  const normal = normaliseLocalEndpoint(address);
  if (normal === null) return null;
  return Number(/:(\d+)\/v1$/.exec(normal)?.[1]);
}

// Two loopback addresses denote the same server when their ports are equal.
export function sameServer(a: string, b: string): boolean {
  const port = endpointPort(a);
  return port !== null && port === endpointPort(b);
}

// "127.0.0.1:11434" for "http://127.0.0.1:11434/v1".
export function displayAddress(address: string): string {
  return address.replace(/^http:\/\//i, "").replace(/\/v1\/?$/i, "");
}

export function readStoredEndpoint(): string | null {
  const stored = readStored(kLocalEndpointKey);
  return stored === null ? null : normaliseLocalEndpoint(stored);
}

export function readStoredModel(): string | null {
  const stored = readStored(kLocalModelKey);
  return stored === null || stored === "" ? null : stored;
}

const serverReady = (server: LocalServer | null): boolean => server !== null && server.running && server.models.length > 0;

// The address in use: the stored one, else the first listed server that runs
// and has models, else the default server.
export function endpointInUse(stored: string | null, servers: ServerList): string {
  if (stored) return stored;
  if (Array.isArray(servers)) {
    const first = servers.find(serverReady);
    if (first) return normaliseLocalEndpoint(first.endpoint) ?? first.endpoint;
  }
  return kDefaultLocalEndpoint;
}

export function serverFor(endpoint: string, servers: ServerList): LocalServer | null {
  if (!Array.isArray(servers)) return null;
  return servers.find((server) => sameServer(server.endpoint, endpoint)) ?? null;
}

// The models offered for the server in use: absent while checking; the
// stored model when that server has it, else its first.
export function modelChoice(server: LocalServer | null, servers: ServerList, stored: string | null): ModelChoice | "error" | undefined {
  if (servers === undefined) return undefined;
  if (!server || !serverReady(server)) return "error";
  const current = stored !== null && server.models.some((model) => model.id === stored) ? stored : server.models[0].id;
  return { current, models: server.models };
}

// Writes each given field (an empty value removes the key) and announces the
// change, even when the write failed.
export function saveLocalModelChoice(choice: { endpoint?: string; model?: string }): void {
  for (const [key, value] of [
    [kLocalEndpointKey, choice.endpoint],
    [kLocalModelKey, choice.model],
  ] as const) {
    if (value === undefined) continue;
    if (value === "") removeStored(key);
    else writeStored(key, value);
  }
  dispatchPageEvent(PageEvents.localModelsChanged);
}

// Local models have no tools: Agent and Inbox turns run as Ask, with a note.
export function localChatMode(mode: string): { mode: string; note: string | null } {
  if (mode !== "agent" && mode !== "inbox") return { mode, note: null };
  const name = mode === "agent" ? "Agent" : "Inbox";
  const more = mode === "inbox" ? " or read your messages" : "";
  return {
    mode: "ask",
    note: `Local models have no tools, so this ran in Ask instead of ${name}. Choose a Codex or Claude model to make changes${more}.`,
  };
}
