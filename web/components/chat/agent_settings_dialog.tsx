"use client";

// The agent settings dialog, opened from the agent's name at the top of the
// chat: the agent's face and name, its controls and recent activity, the
// runtime and model with what the turn will see of the page, the Linear
// connection, and the context and tools switches.

import { useState } from "react";
import { ModalDialog } from "@/components/shell/modal_dialog";
import type { RuntimeId } from "@/lib/runtime_choice";
import { CONTEXT_SECTIONS, type StoredChoices } from "@/components/chat/chat_settings";
import { effectiveModel, isSignedIn, noLongerOfferedText, RUNTIME_LABELS, type ModelList, type RuntimeStatus } from "@/components/chat/chat_controls";
import type { PageContext } from "@/components/chat/turn_request";
import { AgentFace } from "@/components/agent/agent_face";
import { AgentNameEditor } from "@/components/agent/agent_name_editor";
import type { Expression } from "@/components/agent/agent_expression";
import { LinearConnectionForm } from "@/components/integrations/linear_connection_card";
import type { LinearConnection } from "@/components/integrations/linear_connection";
import { displayAddress } from "@/components/runtimes/local_models";

// The approval settings for work on this computer. Read-only approval covers
// only what the back end can prove reads inside the project folder (or the
// system's own software folders); git is never among it, since a
// repository's configuration can run programs.
export const ApprovalSettings = [
  {
    id: "ask",
    label: "Ask every time",
    description: "Every command and file change waits for you. You can still choose Always allow on a single request when the runtime offers it.",
  },
  {
    id: "read_only",
    label: "Auto-approve read-only commands",
    description:
      "Ostrel answers Allow once for commands it can prove only read inside the project folder and the system's software folders, such as ls, cat, grep or rg. Anything that writes, runs scripts or git, uses the network, follows a link out of those folders or reads elsewhere, like ~/.ssh or /etc, still asks.",
  },
  {
    id: "project",
    label: "Full access in this project folder",
    description:
      "Codex uses Auto review in the workspace (it asks only for actions it detects as risky). Claude accepts file edits without asking. Read-only commands are approved automatically.",
  },
] as const;

export const AgentSettingsTexts = {
  viewActivity: "View recent activity",
  retryModels: "Retry loading models",
  pageSharingOff: "Page sharing off",
  useLinear: "Use Linear in chat",
  localRuns: (server: string, address: string) =>
    `Runs on your ${serverName(server)} at ${address}. Selected context stays on this computer. No tools: Agent and Inbox run as Ask.`,
  localSilent: (address: string) =>
    `No local model server answered at ${address}. Start Ollama or LM Studio, or choose a server in Settings → Agent runtimes.`,
  proactive:
    "Ostrel spots upcoming plans, schedule clashes, connections to revisit and goal next steps from the context selected below. While Ostrel is visible and online, it checks your life summary about every 15 minutes and when you return after a break. Suggestions stay on this computer until you send a message. Dismiss an idea for seven days. Turn this off to hide suggestions and stop these automatic checks.",
  // Said beside the tool switches a local model's turn turns off.
  localNoTools: "Local models have no tools: Ask, Plan and Build work, and Agent and Inbox run as Ask.",
  fullAccessTitle: "Turn on full access in this project folder?",
  recentConversations:
    "Recent conversations is on by default: it shares when you last messaged each person and when they last messaged you, from the saved metadata reads of iMessage, WhatsApp, Signal, Telegram and Instagram DMs, up to 20 peers per app and matched to your Ostrel contacts. It never includes message text, skips apps that are Off (and Instagram while its inbox is off) and never reads an app when you send. Uncheck it to stop sharing.",
} as const;

// "Ollama server", but "llama.cpp server" and "Custom server" as they are.
function serverName(label: string): string {
  return /\bserver$/i.test(label) ? label : `${label} server`;
}

// The names of the views a page says the owner is looking at.
const kViewNames: Record<string, string> = {
  profile: "Profile",
  plan: "Plan",
  "plan.week": "Week planner",
  "plan.month": "Month planner",
  "plan.editor": "Plan editor",
  "profile.editor": "Draft editor",
  updates: "Posts & Stories",
  profiles: "Saved people",
  followers: "Followers",
  following: "Following",
  unfollowers: "Unfollowed you",
  inbox: "Inbox",
  month: "Month view",
  week: "Week view",
  account: "Account",
  "agent-runtimes": "Agent runtimes",
  integrations: "Integrations",
};

export function viewName(viewId: string): string {
  return kViewNames[viewId] ?? viewId.replace(/[._-]/g, " ");
}

// What a turn will be told of the page: "Viewing <title> · <view>", or that
// sharing is off; nothing when the view gave no page context.
export function pageContextLine(sharing: boolean, context: PageContext | null): string | null {
  if (!sharing) return AgentSettingsTexts.pageSharingOff;
  if (!context) return null;
  const view = typeof context.viewId === "string" && context.viewId ? ` · ${viewName(context.viewId)}` : "";
  return `Viewing ${context.title}${view}`;
}

// The first entry of the Model list, by the state of the runtime's list.
export function defaultModelEntry(list: ModelList | undefined): string {
  if (!list) return "Runtime default";
  if (list.state === "loading") return "Loading models…";
  if (list.state === "failed") return "Models unavailable";
  return list.current ? `Default · ${list.current}` : "Default";
}

// The local model server in use, once the check answered.
export interface LocalServerLine {
  endpoint: string;
  // The server's label when it answered at that address; null when none did.
  label: string | null;
}

export function localServerText(server: LocalServerLine): string {
  const address = displayAddress(server.endpoint);
  return server.label ? AgentSettingsTexts.localRuns(server.label, address) : AgentSettingsTexts.localSilent(address);
}

// The colour of the agent's status dot: rose while something needs
// attention, amber while the agent works, emerald when ready, else grey.
export function statusTone(status: string): "error" | "busy" | "ready" | "idle" {
  if (status === "Needs attention") return "error";
  if (status === "Ready") return "ready";
  if (status === "Working" || status === "Waiting for approval" || status.endsWith("…")) return "busy";
  return "idle";
}

const kRuntimes: RuntimeId[] = ["codex", "claude", "cursor", "local"];

export interface AgentSettingsProps {
  owner: string;
  desktop: boolean;
  agentName: string;
  expression: Expression;
  status: string;
  choices: StoredChoices;
  runtime: RuntimeId;
  runtimes: RuntimeStatus[];
  // The chosen runtime's model list; absent while it was never asked for.
  models?: ModelList;
  // The local server in use; absent while its check runs.
  localServer?: LocalServerLine;
  pageContext: PageContext | null;
  waiting: number;
  controlLine: string;
  controlNote: string;
  error: string;
  stopped: boolean;
  controlling: boolean;
  working: boolean;
  canNewChat: boolean;
  // The lines of the last run's activity.
  activity: number;
  webReady: boolean;
  webMessage: string;
  dataTools: boolean;
  linear: LinearConnection;
  linearInChat: boolean;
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
  onViewActivity(): void;
  onRuntime(runtime: RuntimeId): void;
  onModel(model: string | null): void;
  onRetryModels(): void;
  onLinearInChat(on: boolean): void;
  onUpdate(change: Partial<StoredChoices>): void;
  onClose(): void;
}

function ModelChoice({ runtime, choices, list, onModel, onRetry }: { runtime: RuntimeId; choices: StoredChoices; list?: ModelList; onModel(model: string | null): void; onRetry(): void }) {
  const ready = list?.state === "ready";
  const models = ready ? list.models.filter((model) => model.id !== "default" && model.id !== "default[]") : [];
  const chosen = effectiveModel(choices, runtime, list);
  return (
    <>
      <label className="ostrel-model-choice">
        <span>Model</span>
        <select value={ready && chosen ? chosen.id : ""} disabled={!ready} onChange={(event) => onModel(event.target.value || null)}>
          <option value="">{defaultModelEntry(list)}</option>
          {models.map((model) => (
            <option key={model.id} value={model.id}>
              {model.name ?? model.id}
            </option>
          ))}
        </select>
      </label>
      {list?.state === "failed" && (
        <button type="button" onClick={onRetry}>
          {AgentSettingsTexts.retryModels}
        </button>
      )}
    </>
  );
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
  const pageLine = pageContextLine(choices.pageSharing, props.pageContext);
  const linearConnected = props.linear.status?.connected === true;
  // A local model's turn has no tools whatever the switches say: they show
  // off while it is chosen, and keep the owner's choice for the others.
  const local = runtime === "local";
  const noTools = local ? { "aria-describedby": "ostrel-local-no-tools" } : {};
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
        {props.activity > 0 && (
          <button type="button" onClick={props.onViewActivity}>
            {AgentSettingsTexts.viewActivity}
          </button>
        )}
      </section>
      <section aria-label="Runtime">
        <h3>Runtime</h3>
        {kRuntimes.map((id) => (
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
        <ModelChoice runtime={runtime} choices={choices} list={props.models} onModel={props.onModel} onRetry={props.onRetryModels} />
        {props.goneModel && <p role="status">{noLongerOfferedText(props.goneModel)}</p>}
        {runtime === "local" && props.localServer && <p>{localServerText(props.localServer)}</p>}
        {pageLine && <p>{pageLine}</p>}
      </section>
      <div className="ostrel-agent-linear">
        <LinearConnectionForm linear={props.linear} available={props.desktop && !local} />
        {linearConnected && (
          <label>
            <input
              type="checkbox"
              checked={!local && props.linearInChat}
              disabled={local}
              aria-describedby={local ? "ostrel-local-no-tools" : undefined}
              onChange={(event) => props.onLinearInChat(event.target.checked)}
            />
            {AgentSettingsTexts.useLinear}
          </label>
        )}
      </div>
      <section aria-label="Context & tools">
        <h3>Context &amp; tools</h3>
        <label>
          <input type="checkbox" checked={choices.proactive} onChange={(event) => props.onUpdate({ proactive: event.target.checked })} />
          Suggest things for me
        </label>
        <p>{AgentSettingsTexts.proactive}</p>
        {local && (
          <p id="ostrel-local-no-tools" className="ostrel-local-no-tools" role="note">
            {AgentSettingsTexts.localNoTools}
          </p>
        )}
        <label>
          <input type="checkbox" checked={choices.pageSharing} onChange={(event) => props.onUpdate({ pageSharing: event.target.checked })} />
          Share current page
        </label>
        <label>
          <input
            type="checkbox"
            checked={!local && choices.computer}
            disabled={local || props.working || props.controlling}
            {...noTools}
            onChange={(event) => props.onUpdate({ computer: event.target.checked })}
          />
          Let Ostrel help on this computer
        </label>
        {!local && choices.computer && props.project}
        {!local && choices.computer && (
          <fieldset aria-label="Approvals">
            {ApprovalSettings.map(({ id, label, description }) => (
              <div key={id} className="ostrel-approval-choice">
                <label>
                  <input
                    type="radio"
                    name="ostrel-approvals"
                    aria-describedby={`ostrel-approval-${id}`}
                    checked={choices.approvals === id}
                    onChange={() => (id === "project" ? setConfirmProject(true) : props.onUpdate({ approvals: id }))}
                  />
                  {label}
                </label>
                <p id={`ostrel-approval-${id}`} className="ostrel-approval-description">
                  {description}
                </p>
              </div>
            ))}
            <p className="ostrel-approvals-footer">Applies to new turns that use this computer. Saved on this computer for your account.</p>
          </fieldset>
        )}
        {confirmProject && (
          <div role="alertdialog" aria-labelledby="ostrel-full-access-title" aria-describedby="ostrel-full-access-text">
            <h4 id="ostrel-full-access-title">{AgentSettingsTexts.fullAccessTitle}</h4>
            <p id="ostrel-full-access-text">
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
          <input
            type="checkbox"
            checked={!local && props.dataTools}
            disabled={local}
            {...noTools}
            onChange={(event) => props.onDataTools(event.target.checked)}
          />
          Use additional Ostrel records &amp; actions
        </label>
        {props.gmail}
        {props.hosted}
        {!local && <p>{props.webMessage}</p>}
        <label>
          <input
            type="checkbox"
            checked={!local && choices.webResearch}
            disabled={local || !props.webReady}
            {...noTools}
            onChange={(event) => props.onUpdate({ webResearch: event.target.checked })}
          />
          Search web &amp; use browser
        </label>
        <p>{AgentSettingsTexts.recentConversations}</p>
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
          Chat is saved privately on this computer.{" "}
          {local
            ? "Selected context goes to your local model on this computer when you send a message."
            : "Selected context goes to your chosen AI provider when you send a message."}{" "}
          Ostrel changes require review; Instagram plans stay private drafts.
        </p>
        <button type="button" onClick={props.onClose}>
          Done
        </button>
      </footer>
    </ModalDialog>
  );
}
