"use client";

// The owner's chat choices as this computer keeps them (one storage key each,
// ending with the owner's account key), with the cross-device preferences
// read once at start and sent 800 ms after the last change.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { readStored, readStoredJson, removeStored, writeStored } from "@/lib/storage";
import { kDefaultLocalEndpoint, kLocalEndpointKey, kLocalModelKey, normaliseLocalEndpoint, type RuntimeId } from "@/lib/runtime_choice";
import { isChatMode, type ChatMode } from "@/components/chat/chat_modes";
import {
  DebouncedSender,
  mergeRemote,
  normalisePreferences,
  realTimers,
  samePreferences,
  type ChatPreferences,
  type Timers,
} from "@/components/chat/preferences_sync";
import type { ApprovalSetting } from "@/components/chat/turn_request";

export const CONTEXT_SECTIONS: readonly { id: string; label: string }[] = [
  { id: "identity", label: "About you" },
  { id: "calendar", label: "Calendar" },
  { id: "relationships", label: "People" },
  { id: "goals", label: "Goals" },
  { id: "mood", label: "Mood & energy" },
  { id: "patterns", label: "Patterns" },
  { id: "memories", label: "Memories" },
  { id: "instagram", label: "Instagram (saved)" },
  { id: "recent_interactions", label: "Recent conversations (metadata)" },
];
export const DEFAULT_SECTIONS = ["calendar", "goals", "recent_interactions"];

export const HOSTED_CONNECTORS: ReadonlySet<string> = new Set(["gmail", "google_calendar", "google_drive", "slack", "outlook", "notion"]);

const RUNTIMES: ReadonlySet<string> = new Set(["codex", "claude", "cursor", "local"]);
const APPROVALS: ReadonlySet<string> = new Set(["ask", "read_only", "project"]);

export interface HostedChoice {
  enabled: boolean;
  services: Partial<Record<"codex" | "claude", string[]>>;
}

export interface StoredChoices {
  mode: ChatMode;
  runtime: RuntimeId | null;
  models: Record<string, string>;
  efforts: Record<string, string>;
  approvals: ApprovalSetting;
  computer: boolean;
  project: string | null;
  webResearch: boolean;
  pageSharing: boolean;
  proactive: boolean;
  sections: string[];
  hosted: HostedChoice;
}

function stringRecord(value: unknown): Record<string, string> {
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const out: Record<string, string> = {};
  for (const [key, item] of Object.entries(value)) if (typeof item === "string") out[key] = item;
  return out;
}

export function readSections(value: unknown): string[] {
  const known = new Set(CONTEXT_SECTIONS.map((section) => section.id));
  if (!Array.isArray(value) || !value.every((id) => typeof id === "string" && known.has(id))) return [...DEFAULT_SECTIONS];
  return value as string[];
}

export function readHosted(value: unknown): HostedChoice {
  const record = value && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const services: HostedChoice["services"] = {};
  const stored = record.services && typeof record.services === "object" ? (record.services as Record<string, unknown>) : {};
  for (const runtime of ["codex", "claude"] as const) {
    const list = stored[runtime];
    if (Array.isArray(list)) services[runtime] = list.filter((id): id is string => typeof id === "string" && HOSTED_CONNECTORS.has(id));
  }
  return { enabled: record.enabled === true, services };
}

export function loadChoices(owner: string): StoredChoices {
  const mode = readStored(`ostrel.chat-mode.${owner}`);
  const runtime = readStored(`ostrel.runtime.${owner}`);
  const approvals = readStored(`ostrel.approvals.${owner}`);
  const project = readStored(`ostrel.project.${owner}`);
  return {
    mode: isChatMode(mode) ? mode : "auto",
    runtime: runtime === null ? null : RUNTIMES.has(runtime) ? (runtime as RuntimeId) : "codex",
    models: stringRecord(readStoredJson(`ostrel.models.${owner}`)),
    efforts: stringRecord(readStoredJson(`ostrel.efforts.${owner}`)),
    approvals: approvals && APPROVALS.has(approvals) ? (approvals as ApprovalSetting) : "ask",
    computer: readStored(`ostrel.computer.${owner}`) === "true",
    project: project && project.startsWith("/") && project.length <= 4096 ? project : null,
    webResearch: readStored(`ostrel.web-research.${owner}`) !== "false",
    pageSharing: readStored(`ostrel.page-context.${owner}`) !== "false",
    proactive: readStored(`ostrel.proactive.${owner}`) !== "false",
    sections: readSections(readStoredJson(`ostrel.context.${owner}`)),
    hosted: readHosted(readStoredJson(`ostrel.hosted-connectors.${owner}`)),
  };
}

function saveChoices(owner: string, choices: StoredChoices): void {
  writeStored(`ostrel.chat-mode.${owner}`, choices.mode);
  if (choices.runtime) writeStored(`ostrel.runtime.${owner}`, choices.runtime);
  writeStored(`ostrel.models.${owner}`, JSON.stringify(choices.models));
  writeStored(`ostrel.efforts.${owner}`, JSON.stringify(choices.efforts));
  writeStored(`ostrel.approvals.${owner}`, choices.approvals);
  writeStored(`ostrel.computer.${owner}`, String(choices.computer));
  if (choices.project) writeStored(`ostrel.project.${owner}`, choices.project);
  else removeStored(`ostrel.project.${owner}`);
  writeStored(`ostrel.web-research.${owner}`, String(choices.webResearch));
  writeStored(`ostrel.page-context.${owner}`, String(choices.pageSharing));
  writeStored(`ostrel.proactive.${owner}`, String(choices.proactive));
  writeStored(`ostrel.context.${owner}`, JSON.stringify(choices.sections));
  writeStored(`ostrel.hosted-connectors.${owner}`, JSON.stringify(choices.hosted));
}

export function localModelChoice(): { model: string | null; endpoint: string } {
  const model = readStored(kLocalModelKey);
  return {
    model: model || null,
    endpoint: normaliseLocalEndpoint(readStored(kLocalEndpointKey) ?? "") ?? kDefaultLocalEndpoint,
  };
}

function tracked(choices: StoredChoices, updatedAt = 0): ChatPreferences {
  return normalisePreferences({
    mode: choices.mode,
    runtime: choices.runtime ?? "",
    models: choices.models,
    efforts: choices.efforts,
    updatedAt,
  });
}

function preferencesAtKey(owner: string): string {
  return `ostrel.chat-preferences-at.${owner}`;
}

function storedPreferencesAt(owner: string): number {
  const value = Number(readStored(preferencesAtKey(owner)));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export interface ChatSettings {
  choices: StoredChoices;
  update(change: Partial<StoredChoices>): void;
}

// `syncing` is true for a signed-in owner in the desktop program.
export function useChatSettings(owner: string, syncing: boolean, timers: Timers = realTimers, now: () => number = Date.now): ChatSettings {
  const [choices, setChoices] = useState(() => loadChoices(owner));
  const lastSent = useRef<ChatPreferences | null>(null);
  const clock = useRef(now);
  clock.current = now;
  const started = useRef(false);

  const send = useCallback(
    (state: ChatPreferences) => {
      const updatedAt = Math.max(clock.current(), storedPreferencesAt(owner) + 1);
      writeStored(preferencesAtKey(owner), String(updatedAt));
      const update = { ...state, updatedAt };
      lastSent.current = update;
      invoke<{ status?: string }>("ostrel_chat_preferences", { expectedOwner: owner, update }).then(
        (answer) => {
          if (answer?.status !== "ok") lastSent.current = null;
        },
        () => {
          lastSent.current = null;
        },
      );
    },
    [owner],
  );
  const timerRef = useRef(timers);
  const sender = useMemo(() => new DebouncedSender<ChatPreferences>(send, timerRef.current), [send]);
  useEffect(() => () => sender.cancel(), [sender]);

  useEffect(() => {
    if (!syncing) return;
    let gone = false;
    invoke<{ status?: string; preferences?: unknown }>("ostrel_chat_preferences", { expectedOwner: owner }).then(
      (answer) => {
        if (gone) return;
        started.current = true;
        const local = loadChoices(owner);
        const remote = answer?.status === "ok" ? normalisePreferences(answer.preferences) : null;
        const storedAt = storedPreferencesAt(owner);
        if (remote && remote.updatedAt > storedAt) {
          const merged = mergeRemote(local, remote);
          const next = { ...local, ...merged, runtime: (merged.runtime as RuntimeId | null) ?? local.runtime };
          saveChoices(owner, next);
          writeStored(preferencesAtKey(owner), String(remote.updatedAt));
          lastSent.current = tracked(next);
          setChoices(next);
          return;
        }
        if (remote && remote.updatedAt === storedAt && samePreferences(remote, tracked(local))) {
          lastSent.current = tracked(local);
          return;
        }
        send(tracked(local));
      },
      () => {
        if (!gone) started.current = true;
      },
    );
    return () => {
      gone = true;
    };
  }, [owner, syncing, send]);

  const update = useCallback(
    (change: Partial<StoredChoices>) => {
      setChoices((current) => {
        const next = { ...current, ...change };
        saveChoices(owner, next);
        return next;
      });
    },
    [owner],
  );

  useEffect(() => {
    if (!syncing || !started.current) return;
    const state = tracked(choices);
    if (lastSent.current && samePreferences(lastSent.current, state)) return;
    sender.change(state);
  }, [choices, syncing, sender]);

  return { choices, update };
}
