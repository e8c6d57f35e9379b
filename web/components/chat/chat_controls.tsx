"use client";

// The chat controls: the mode and model pills of the composer's toolbar, the
// one-line context summary under it, and the agent settings dialog with the
// agent controls, runtime and model, and the context and tools switches.

import { useEffect, useRef, useState } from "react";
import { Check, ChevronDown, Sparkles } from "lucide-react";
import { ModalDialog } from "@/components/shell/modal_dialog";
import type { RuntimeId } from "@/lib/runtime_choice";
import { CHAT_MODES, modeLabel, nextMode, type ChatMode } from "@/components/chat/chat_modes";
import { CONTEXT_SECTIONS, type StoredChoices } from "@/components/chat/chat_settings";
import { AgentFace } from "@/components/agent/agent_face";
import { AgentNameEditor } from "@/components/agent/agent_name_editor";
import type { Expression } from "@/components/agent/agent_expression";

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

// The colour of the agent's status dot: rose while something needs
// attention, amber while the agent works, emerald when ready, else grey.
export function statusTone(status: string): "error" | "busy" | "ready" | "idle" {
  if (status === "Needs attention") return "error";
  if (status === "Ready") return "ready";
  if (status === "Working" || status === "Waiting for approval" || status.endsWith("…")) return "busy";
  return "idle";
}

export interface AgentSettingsProps {
  owner: string;
  agentName: string;
  expression: Expression;
  status: string;
  choices: StoredChoices;
  runtime: RuntimeId;
  runtimes: RuntimeStatus[];
  waiting: number;
  controlLine: string;
  controlNote: string;
  error: string;
  stopped: boolean;
  controlling: boolean;
  working: boolean;
  canNewChat: boolean;
  webReady: boolean;
  webMessage: string;
  dataTools: boolean;
  // The Gmail line, the hosted connectors and the project folder.
  gmail?: React.ReactNode;
  hosted?: React.ReactNode;
  project?: React.ReactNode;
  // False once the local server in use was found not running.
  localRunning?: boolean;
  // The chosen model when the runtime no longer offers it.
  goneModel?: string | null;
  onDataTools(on: boolean): void;
  onNewChat(): void;
  onControl(action: "stop" | "start" | "restart"): void;
  onMessage(): void;
  onRuntime(runtime: RuntimeId): void;
  onUpdate(change: Partial<StoredChoices>): void;
  onClose(): void;
}

export function AgentSettingsDialog(props: AgentSettingsProps) {
  const { choices, runtime } = props;
  const [confirmProject, setConfirmProject] = useState(false);
  const statusOf = (id: RuntimeId) => {
    if (id === "local") return props.localRunning === false ? "Local model · not running" : "Local model · on this computer";
    const signedIn = isSignedIn(props.runtimes.find((item) => item.id === id));
    return `${RUNTIME_LABELS[id].menu} · ${signedIn ? "signed in" : "check setup"}`;
  };
  const showStart = props.stopped && !props.controlling && !props.error;
  return (
    <ModalDialog label={`${props.agentName} settings`} onClose={props.onClose} className="ostrel-agent-settings">
      <header>
        <span className="ostrel-agent-settings-face">
          <AgentFace expression={props.expression} size={80} interactive />
          <span
            className={`ostrel-status-dot ostrel-status-dot--${statusTone(props.status)}`}
            role="img"
            aria-label={`${props.agentName}: ${props.status}`}
          />
        </span>
        <h2>{props.agentName}</h2>
        <p>Your life, connected.</p>
        <p>{props.status}</p>
        <button
          type="button"
          disabled={!props.canNewChat}
          title={props.working ? "Available when the current reply finishes" : "Start a new chat"}
          onClick={props.onNewChat}
        >
          New chat <kbd>Ctrl+N</kbd>
        </button>
      </header>
      <AgentNameEditor owner={props.owner} form="compact" />
      <section aria-label="Agent controls">
        <h3>
          Agent controls <span>{`${props.waiting} waiting`}</span>
        </h3>
        <p>{props.controlLine}</p>
        <button type="button" disabled={props.controlling} onClick={() => props.onControl(showStart ? "start" : "stop")}>
          {showStart ? "Start agent" : "Stop agent"}
        </button>
        <button type="button" disabled={props.controlling} onClick={() => props.onControl("restart")}>
          Restart agent
        </button>
        <button type="button" onClick={props.onMessage}>
          Message
        </button>
        <p>
          Stop ends the current task and removes waiting follow-ups. Restart resets the connection for your next message. Saved chat stays;
          completed actions are not undone.
        </p>
        {props.controlNote && <p role="status">{props.controlNote}</p>}
        {props.error && <p role="alert">{props.error}</p>}
      </section>
      <section aria-label="Runtime">
        <h3>Runtime</h3>
        {(["codex", "claude", "cursor", "local"] as RuntimeId[]).map((id) => (
          <label key={id}>
            <input
              type="radio"
              name="ostrel-runtime"
              checked={runtime === id}
              disabled={props.working || props.controlling}
              onChange={() => props.onRuntime(id)}
            />
            {statusOf(id)}
          </label>
        ))}
        {props.goneModel && <p role="status">{noLongerOfferedText(props.goneModel)}</p>}
      </section>
      <section aria-label="Context & tools">
        <h3>Context &amp; tools</h3>
        <label>
          <input type="checkbox" checked={choices.proactive} onChange={(event) => props.onUpdate({ proactive: event.target.checked })} />
          Suggest things for me
        </label>
        <label>
          <input type="checkbox" checked={choices.pageSharing} onChange={(event) => props.onUpdate({ pageSharing: event.target.checked })} />
          Share current page
        </label>
        <label>
          <input
            type="checkbox"
            checked={choices.computer}
            disabled={props.working || props.controlling}
            onChange={(event) => props.onUpdate({ computer: event.target.checked })}
          />
          Let Ostrel help on this computer
        </label>
        {choices.computer && props.project}
        {choices.computer && (
          <fieldset aria-label="Approvals">
            {(
              [
                ["ask", "Ask every time"],
                ["read_only", "Auto-approve read-only commands"],
                ["project", "Full access in this project folder"],
              ] as const
            ).map(([id, label]) => (
              <label key={id}>
                <input
                  type="radio"
                  name="ostrel-approvals"
                  checked={choices.approvals === id}
                  onChange={() => (id === "project" ? setConfirmProject(true) : props.onUpdate({ approvals: id }))}
                />
                {label}
              </label>
            ))}
            <p>Applies to new turns that use this computer. Saved on this computer for your account.</p>
          </fieldset>
        )}
        {confirmProject && (
          <div role="alertdialog" aria-label="Turn on full access in this project folder?">
            <p>
              Your assistant can change files in the project folder without asking each time, and Codex lets its own reviewer approve
              commands. Use this only for a project you have backed up or committed. Ostrel record changes, messages, browser actions and
              sends still ask every time. Full-disk and bypass modes are never turned on.
            </p>
            <button
              type="button"
              onClick={() => {
                props.onUpdate({ approvals: "project" });
                setConfirmProject(false);
              }}
            >
              Turn on full project access
            </button>
            <button type="button" onClick={() => setConfirmProject(false)}>
              Cancel
            </button>
          </div>
        )}
        <label>
          <input type="checkbox" checked={props.dataTools} onChange={(event) => props.onDataTools(event.target.checked)} />
          Use additional Ostrel records &amp; actions
        </label>
        {props.gmail}
        {props.hosted}
        <p>{props.webMessage}</p>
        <label>
          <input
            type="checkbox"
            checked={choices.webResearch}
            disabled={!props.webReady}
            onChange={(event) => props.onUpdate({ webResearch: event.target.checked })}
          />
          Search web &amp; use browser
        </label>
        <fieldset aria-label="Context sections" className="ostrel-sections">
          {CONTEXT_SECTIONS.map((section) => (
            <label key={section.id}>
              <input
                type="checkbox"
                checked={choices.sections.includes(section.id)}
                onChange={(event) =>
                  props.onUpdate({
                    sections: event.target.checked
                      ? CONTEXT_SECTIONS.map((item) => item.id).filter((id) => id === section.id || choices.sections.includes(id))
                      : choices.sections.filter((id) => id !== section.id),
                  })
                }
              />
              {section.label}
            </label>
          ))}
        </fieldset>
      </section>
      <footer>
        <p>
          Chat is saved privately on this computer. Selected context goes to your chosen AI provider when you send a message. Ostrel changes require
          review; Instagram plans stay private drafts.
        </p>
        <button type="button" onClick={props.onClose}>
          Done
        </button>
      </footer>
    </ModalDialog>
  );
}
