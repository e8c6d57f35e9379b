"use client";

// The chat controls of the composer's toolbar: the mode and model pills, the
// one-line context summary under it, and the rules of runtimes, models and
// efforts that the agent settings dialog shares.

import { useEffect, useRef, useState } from "react";
import { Check, ChevronDown, Sparkles } from "lucide-react";
import type { RuntimeId } from "@/lib/runtime_choice";
import { CHAT_MODES, modeLabel, nextMode, type ChatMode } from "@/components/chat/chat_modes";
import type { StoredChoices } from "@/components/chat/chat_settings";

export interface ModelInfo {
  id: string;
  name?: string;
  description?: string;
  efforts?: string[];
  defaultEffort?: string;
}

export interface ModelList {
  state: "loading" | "ready" | "failed";
  models: ModelInfo[];
  current: string | null;
}

export interface RuntimeStatus {
  id: string;
  connectionInstalled?: boolean;
  auth?: string;
}

export const RUNTIME_LABELS: Record<RuntimeId, { menu: string; model: string; provider: string }> = {
  codex: { menu: "Codex", model: "Codex", provider: "OpenAI" },
  claude: { menu: "Claude Code", model: "Claude", provider: "Anthropic" },
  cursor: { menu: "Cursor", model: "Cursor", provider: "Cursor" },
  local: { menu: "Local model", model: "Local · on this computer", provider: "On this computer" },
};

const EFFORT_LABELS: Record<string, string> = {
  low: "Low",
  medium: "Medium",
  high: "High",
  xhigh: "Extra high",
  max: "Max",
  ultra: "Ultra",
  default: "Default",
  minimal: "Minimal",
};

export function effortLabel(id: string): string {
  return EFFORT_LABELS[id] ?? id;
}

export function isSignedIn(status: RuntimeStatus | undefined): boolean {
  return Boolean(status?.connectionInstalled) && status?.auth === "signed_in";
}

// The model a turn uses: the chosen one while the runtime still offers it.
export function effectiveModel(choices: StoredChoices, runtime: RuntimeId, list: ModelList | undefined): ModelInfo | null {
  const chosen = choices.models[runtime];
  if (!chosen || chosen === "default" || chosen === "default[]") return null;
  if (!list || list.state !== "ready") return { id: chosen };
  return list.models.find((model) => model.id === chosen) ?? null;
}

// The chosen model that the runtime's list no longer holds, if any: the
// turn then runs on the runtime's default.
export function modelNoLongerOffered(choices: StoredChoices, runtime: RuntimeId, list: ModelList | undefined): string | null {
  const chosen = choices.models[runtime];
  if (!chosen || chosen === "default" || chosen === "default[]" || list?.state !== "ready") return null;
  return list.models.some((model) => model.id === chosen) ? null : chosen;
}

export const noLongerOfferedText = (model: string) => `${model} is no longer offered by this runtime. Using its default.`;

// Cursor's model families, recognised on the id without its bracketed options.
const kCursorFamilies: RegExp[] = [
  /^composer-(\d[\d.]*)$/,
  /^claude-opus-(\d[\d-]*)$/,
  /^claude-fable-(\d[\d-]*)$/,
  /^claude-sonnet-(\d[\d-]*)$/,
  /^gpt-(\d[\d.]*)(?:-sol)?$/,
  /^grok-(\d[\d.]*)$/,
  /^gemini-(\d[\d.]*)-(?!flash)/,
];

function compareVersions(a: string, b: string): number {
  const left = a.split(/[.-]/).map((part) => Number(part) || 0);
  const right = b.split(/[.-]/).map((part) => Number(part) || 0);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const diff = (left[i] ?? 0) - (right[i] ?? 0);
    if (diff !== 0) return diff;
  }
  return 0;
}

// Cursor's list without a query: the newest model of each family, in the
// list's order (the first seen wins a tie), the chosen model added at the
// end when it fell out; the whole list when no family matches.
export function newestOfEachFamily(models: ModelInfo[], chosen: string | null): ModelInfo[] {
  const best = new Map<number, { model: ModelInfo; version: string }>();
  for (const model of models) {
    const id = model.id.split("[")[0];
    for (const [family, pattern] of kCursorFamilies.entries()) {
      const match = pattern.exec(id);
      if (!match) continue;
      const held = best.get(family);
      if (!held || compareVersions(match[1], held.version) > 0) best.set(family, { model, version: match[1] });
      break;
    }
  }
  if (best.size === 0) return models;
  const kept = new Set(Array.from(best.values(), (entry) => entry.model));
  const shown = models.filter((model) => kept.has(model));
  const lost = chosen ? models.find((model) => model.id === chosen && !kept.has(model)) : undefined;
  return lost ? [...shown, lost] : shown;
}

export function effectiveEffort(choices: StoredChoices, runtime: RuntimeId, model: ModelInfo | null): string | null {
  if (!model) return null;
  const saved = choices.efforts[`${runtime}:${model.id}`];
  return saved && model.efforts?.includes(saved) ? saved : null;
}

export interface ContextLineInput {
  runtime: RuntimeId;
  sections: number;
  modelName: string | null;
  effort: string | null;
  computer: boolean;
  project: string | null;
  web: boolean;
}

export function contextLine(input: ContextLineInput): string {
  const sections = input.sections > 0 ? `${input.sections} context sections` : "No life context";
  if (input.runtime === "local") return [sections, "On this computer", input.modelName ?? "Local model", "No tools"].join(" · ");
  const parts = [sections, RUNTIME_LABELS[input.runtime].provider];
  if (input.modelName) parts.push(input.effort && input.effort !== "default" ? `${input.modelName} ${effortLabel(input.effort)}` : input.modelName);
  if (input.computer && input.runtime !== "cursor") {
    const folder = input.project ? input.project.split("/").filter(Boolean).pop() ?? "/" : null;
    parts.push(folder ? `Local tools on · ${folder}` : "Local tools on");
  } else parts.push("Local tools off");
  parts.push(input.web ? "Web research on" : "Web research off");
  return parts.join(" · ");
}

// The search of the model menu: lower case, spaces and hyphens removed.
export function normaliseQuery(text: string): string {
  return text.toLowerCase().replace(/[\s-]+/g, "");
}

export interface ModePickerProps {
  mode: ChatMode;
  open: boolean;
  onOpen(open: boolean): void;
  onChoose(mode: ChatMode): void;
}

export function ModePicker({ mode, open, onOpen, onChoose }: ModePickerProps) {
  const menu = useRef<HTMLDivElement>(null);
  const label = modeLabel(mode);
  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
  }, [open]);
  const items = () => Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitemradio"]') ?? []);
  return (
    <div className="ostrel-pill-anchor">
      <button type="button" className="ostrel-pill" aria-label={`Chat mode: ${label}`} title="Chat mode (Ctrl+.)" aria-expanded={open} onClick={() => onOpen(!open)}>
        <Sparkles size={14} aria-hidden />
        <span className="ostrel-pill-label">{label}</span>
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          aria-label="Mode"
          className="ostrel-menu"
          onKeyDown={(event) => {
            const list = items();
            const at = list.indexOf(document.activeElement as HTMLElement);
            const move = (index: number) => list[(index + list.length) % list.length]?.focus();
            if (event.key === "ArrowDown") move(at + 1);
            else if (event.key === "ArrowUp") move(at - 1);
            else if (event.key === "Home") move(0);
            else if (event.key === "End") move(list.length - 1);
            else if (event.key === "Escape") onOpen(false);
            else if ((event.metaKey || event.ctrlKey) && (event.key === "." || event.key.toLowerCase() === "i")) onChoose(nextMode(mode));
            else return;
            event.preventDefault();
            event.stopPropagation();
          }}
        >
          <div className="ostrel-menu-head">
            <span>Mode</span>
            <kbd>Ctrl+.</kbd>
          </div>
          {CHAT_MODES.map((entry) => (
            <button
              key={entry.id}
              type="button"
              role="menuitemradio"
              aria-checked={entry.id === mode}
              className="ostrel-menu-item"
              onClick={() => {
                onChoose(entry.id);
                onOpen(false);
              }}
            >
              <span className="ostrel-menu-label">{entry.label}</span>
              <span className="ostrel-menu-description">{entry.description}</span>
              {entry.id === mode && <Check size={14} aria-hidden />}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export interface ModelPickerProps {
  runtime: RuntimeId;
  choices: StoredChoices;
  lists: Partial<Record<RuntimeId, ModelList>>;
  runtimes: RuntimeStatus[];
  open: boolean;
  onOpen(open: boolean): void;
  onChoose(runtime: RuntimeId, model: string | null): void;
  onEffort(runtime: RuntimeId, model: string, effort: string): void;
  onRetry(runtime: RuntimeId): void;
  onSettings(): void;
}

const kPickerRuntimes: RuntimeId[] = ["codex", "claude", "cursor", "local"];

export function ModelPicker(props: ModelPickerProps) {
  const { runtime, choices, lists, open } = props;
  const [query, setQuery] = useState("");
  const model = effectiveModel(choices, runtime, lists[runtime]);
  const effort = effectiveEffort(choices, runtime, model);
  const name = model ? model.name ?? model.id : "Auto";
  const pill = effort && effort !== "default" ? `${name} ${effortLabel(effort)}` : name;
  const needle = normaliseQuery(query);
  const matches = (info: ModelInfo, group: string) =>
    !needle || [info.name ?? "", info.id, info.description ?? "", group].some((field) => normaliseQuery(field).includes(needle));
  return (
    <div className="ostrel-pill-anchor">
      <button
        type="button"
        className="ostrel-pill"
        aria-label={`Model: ${pill}`}
        title={`${model?.description ?? "Balanced quality and speed"} (Ctrl+/; Ctrl+Shift+/ changes effort)`}
        aria-expanded={open}
        onClick={() => props.onOpen(!open)}
      >
        <span className="ostrel-pill-label">{pill}</span>
        <ChevronDown size={12} aria-hidden />
      </button>
      {open && (
        <div role="menu" aria-label="Models" className="ostrel-menu ostrel-model-menu">
          <input aria-label="Search models" placeholder="Search models" value={query} onChange={(event) => setQuery(event.target.value)} />
          {runtime !== "cursor" && (!needle || "autobalanced".includes(needle)) && (
            <button type="button" role="menuitemradio" aria-checked={!model} className="ostrel-menu-item" onClick={() => props.onChoose(runtime, null)}>
              <span className="ostrel-menu-label">Auto</span>
              <span className="ostrel-menu-description">
                {`Balanced quality and speed · ${RUNTIME_LABELS[runtime].model.split(" ")[0]} default`}
                {lists[runtime]?.current ? ` · ${lists[runtime]?.current}` : ""}
              </span>
            </button>
          )}
          {kPickerRuntimes.map((id) => {
            const list = lists[id];
            const signedIn = id === "local" || isSignedIn(props.runtimes.find((item) => item.id === id));
            const group = RUNTIME_LABELS[id].model;
            const listed = (list?.models ?? []).filter((info) => info.id !== "default" && info.id !== "default[]" && matches(info, group));
            const shown = id === "cursor" && !needle ? newestOfEachFamily(listed, choices.models.cursor || null) : listed;
            return (
              <div key={id} role="group" aria-label={group} className="ostrel-menu-group">
                <div className="ostrel-menu-head">{group}</div>
                {!signedIn && <p>{`Sign in to ${RUNTIME_LABELS[id].menu} in Agent runtimes to use these models.`}</p>}
                {signedIn && list?.state === "loading" && <p>Loading models…</p>}
                {signedIn && list?.state === "failed" && (
                  <p>
                    {id === "local" ? "No local model server is running. Start Ollama or LM Studio on this computer. " : "Models unavailable. "}
                    <button type="button" onClick={() => props.onRetry(id)}>
                      Retry
                    </button>
                  </p>
                )}
                {shown.map((info) => (
                  <button
                    key={info.id}
                    type="button"
                    role="menuitemradio"
                    aria-checked={id === runtime && model?.id === info.id}
                    className="ostrel-menu-item"
                    onClick={() => props.onChoose(id, info.id)}
                  >
                    <span className="ostrel-menu-label">{info.name ?? info.id}</span>
                    {info.description && <span className="ostrel-menu-description">{info.description}</span>}
                  </button>
                ))}
              </div>
            );
          })}
          {model && (model.efforts?.length ?? 0) > 0 && (
            <div role="group" aria-label={`Effort · ${name}`} className="ostrel-menu-group">
              <div className="ostrel-menu-head">
                {`Effort · ${name}`} <kbd>Ctrl+Shift+/</kbd>
              </div>
              {model.efforts?.map((id) => (
                <button key={id} type="button" aria-pressed={id === (effort ?? model.defaultEffort)} onClick={() => props.onEffort(runtime, model.id, id)}>
                  {effortLabel(id)}
                </button>
              ))}
            </div>
          )}
          {needle && kPickerRuntimes.every((id) => !(lists[id]?.models ?? []).some((info) => matches(info, RUNTIME_LABELS[id].model))) && (
            <p>{`No models match “${query}”.`}</p>
          )}
          <button type="button" className="ostrel-menu-item" onClick={props.onSettings}>
            Runtime &amp; model settings
          </button>
        </div>
      )}
    </div>
  );
}
