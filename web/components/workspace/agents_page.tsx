"use client";

// The agents page: the local assistant's agents, their missions and the tool
// calls the analytics store recorded for them.

import { useCallback, useEffect, useRef, useState } from "react";
import { Bot, Code, Database, Play, Plus, RefreshCw } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { lastPathPiece } from "@/components/workspace/frame_rules";
import { readLocalSettings, settingText } from "@/components/workspace/local_settings";
import { Figure } from "@/components/workspace/figure";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";
import { useIndexing } from "@/components/local_chat/indexing_state";
import {
  activeSwarm,
  asAgents,
  asEvents,
  startModel,
  taskRow,
  telemetry,
  type AnalyticsEvent,
  type LocalAgent,
} from "@/components/workspace/agent_rules";

export const kAgentRefreshMs = 5000;
export const kMissionFolderTitle = "Choose the mission's project folder";
export const kNoMissionFolder = "Choose a project folder first. The agent reads and writes files only inside it.";

type Tab = "fleet" | "rag" | "ledger";

interface AgentForm {
  name: string;
  role: string;
  model: string;
  system_prompt: string;
  rag_enabled: boolean;
}

const emptyForm = (model: string): AgentForm => ({ name: "", role: "", model, system_prompt: "", rag_enabled: true });

function pillKind(status: string): string {
  if (status === "idle") return "idle";
  if (status === "thinking" || status === "running") return "busy";
  return "other";
}

function AgentCard({ agent, onRun }: { agent: LocalAgent; onRun(agent: LocalAgent): void }) {
  return (
    <article className="os-ws-card os-agent-card" aria-label={agent.name}>
      <span className="os-ws-pill" data-kind={pillKind(agent.status)}>
        {agent.status}
      </span>
      <h3 className="os-card-title">{agent.name}</h3>
      <p className="os-muted">{agent.role}</p>
      <div className="os-agent-power">
        <span className="os-eyebrow">Capabilities</span>
        <span className="os-note">{agent.power}% Rank</span>
      </div>
      <div className="os-agent-bar">
        <span style={{ width: `${agent.power}%` }} />
      </div>
      <div className="os-eyebrow">Last Transmission</div>
      <p className="os-note">{agent.last_task ? `"${agent.last_task}"` : "Awaiting deployment..."}</p>
      <div className="os-ws-row">
        <span title={agent.rag_enabled ? "RAG Enabled" : "RAG Disabled"} className="os-agent-mark" data-on={agent.rag_enabled ? "" : undefined}>
          <Database size={14} aria-hidden />
        </span>
        <span title="Code Output Enabled" className="os-agent-mark" data-on="">
          <Code size={14} aria-hidden />
        </span>
        <div className="os-grow" />
        <button type="button" className="os-button os-button-outline os-button-size-sm">
          Configure
        </button>
        <button
          type="button"
          className="os-icon-button"
          aria-label={`Run ${agent.name}`}
          disabled={agent.status !== "idle"}
          onClick={() => onRun(agent)}
        >
          <Play size={14} aria-hidden />
        </button>
      </div>
    </article>
  );
}

export function AgentsPage() {
  const indexing = useIndexing();
  const [agents, setAgents] = useState<LocalAgent[]>([]);
  const [events, setEvents] = useState<AnalyticsEvent[]>([]);
  const [loading, setLoading] = useState(true);
  const [tab, setTab] = useState<Tab>("fleet");
  const [models, setModels] = useState<string[]>([]);
  const [creating, setCreating] = useState(false);
  const [form, setForm] = useState<AgentForm>(emptyForm(""));
  const [mission, setMission] = useState("");
  const [chosen, setChosen] = useState<LocalAgent | null>(null);
  const [missionFolder, setMissionFolder] = useState<string | null>(null);
  const [missionError, setMissionError] = useState("");
  const shown = useRef(true);
  const folder = missionFolder ?? indexing.projectPath;

  const refresh = useCallback(async () => {
    try {
      const listed = asAgents(await invoke("list_agents"));
      if (shown.current) setAgents(listed);
      const recent = telemetry(asEvents(await invoke("get_recent_events", { limit: 50 })));
      if (shown.current) setEvents(recent);
    } catch (error) {
      console.error("Failed to fetch agent data:", error);
    } finally {
      if (shown.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    shown.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), kAgentRefreshMs);
    invoke<unknown>("list_ollama_models").then(
      (value) => {
        if (!shown.current) return;
        const names = Array.isArray(value) ? value.filter((n): n is string => typeof n === "string") : [];
        setModels(names);
        if (names.length > 0) {
          const model = startModel(names, settingText(readLocalSettings(), "defaultAgentModel"));
          setForm((now) => ({ ...now, model }));
        }
      },
      (error) => console.error("Failed to load models:", error),
    );
    return () => {
      shown.current = false;
      clearInterval(timer);
    };
  }, [refresh]);

  const create = async () => {
    try {
      await invoke("create_agent", {
        name: form.name,
        role: form.role,
        model: form.model,
        systemPrompt: form.system_prompt,
        ragEnabled: form.rag_enabled,
      });
      setCreating(false);
      setForm(emptyForm(models[0] ?? ""));
      void refresh();
    } catch (error) {
      console.error("Failed to create agent:", error);
      window.alert(`Failed to create agent: ${error instanceof Error ? error.message : String(error)}`);
    }
  };

  const chooseFolder = async () => {
    try {
      const path = await invoke<unknown>("plugin:dialog|open", { options: { directory: true, multiple: false, title: kMissionFolderTitle } });
      if (typeof path === "string" && path !== "" && shown.current) setMissionFolder(path);
    } catch (error) {
      console.error("Failed to open the folder picker:", error);
    }
  };

  // A mission works only in the folder the owner chose; the back end
  // refuses any other, and its text is shown here.
  const launch = () => {
    if (!chosen || !folder) return;
    setMissionError("");
    invoke("run_agent_mission", { agentId: chosen.id, missionPrompt: mission, workspaceRoot: folder }).catch((error) => {
      if (shown.current) setMissionError(typeof error === "string" ? error : error instanceof Error ? error.message : String(error));
    });
    setMission("");
    setChosen(null);
    void refresh();
  };

  const rows = events.map(taskRow);
  return (
    <WorkspaceFrame path="/agents">
      <div className="os-ws-page">
        <div className="os-ws-page-head">
          <div>
            <div className="os-eyebrow">Autonomous Swarm Control</div>
            <h1 className="os-ws-title">Agent Dashboard</h1>
            <p className="os-muted">Deploy and manage your fleet of autonomous agents. Powered by agentic RAG and local vector synchronization.</p>
          </div>
          <div className="os-ws-row">
            <button type="button" className="os-button ostrel-cta os-button-size-sm" onClick={() => setCreating(true)}>
              <Plus size={14} aria-hidden />
              Deploy New Agent
            </button>
            <button type="button" className="os-icon-button" aria-label="Refresh" onClick={() => void refresh()}>
              <RefreshCw size={14} aria-hidden />
            </button>
          </div>
        </div>
        {missionError !== "" && <p role="alert">{missionError}</p>}
        <div className="os-ws-figures">
          <Figure label="Active Swarm" value={activeSwarm(agents)} line="Nodes Online" />
          <Figure label="Knowledge Base" value={indexing.indexedFolders.length} line="Indices Syncing" />
          <Figure label="Telemetry Yield" value={events.length} line="Verified Logs" />
          <Figure label="RAG Enabled" value={agents.filter((a) => a.rag_enabled).length} line="Agents with context" />
        </div>
        <div className="os-ws-tabs" role="tablist">
          {(
            [
              ["fleet", "Fleet Overview"],
              ["rag", "RAG Engine"],
              ["ledger", "Task Ledger"],
            ] as const
          ).map(([id, label]) => (
            <button key={id} type="button" role="tab" className="os-ws-tab" aria-selected={tab === id} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {loading ? (
          <div className="os-agent-loading" aria-label="Loading agents">
            <Bot size={32} aria-hidden />
          </div>
        ) : tab === "fleet" ? (
          <div className="os-ws-grid">
            {agents.map((agent) => (
              <AgentCard key={agent.id} agent={agent} onRun={setChosen} />
            ))}
            <button type="button" className="os-ws-card os-agent-slot" onClick={() => setCreating(true)}>
              <Plus size={20} aria-hidden />
              Add Agent Slot
            </button>
          </div>
        ) : tab === "rag" ? (
          <div className="os-ws-stack">
            <h2 className="os-section-heading">Agentic Knowledge Hub</h2>
            <p className="os-muted">Direct vector retrieval for autonomous research sessions.</p>
            <div className="os-ws-grid">
              <div className="os-ws-card">
                <h3 className="os-card-title">Indexing Protocol</h3>
                <dl className="os-ws-pairs">
                  <dt>Provider</dt>
                  <dd>LanceDB (v0.12)</dd>
                  <dt>Model</dt>
                  <dd>all-MiniLM-L6-v2</dd>
                  <dt>Dimensionality</dt>
                  <dd>384</dd>
                </dl>
              </div>
              <div className="os-ws-card">
                <h3 className="os-card-title">Autonomous Research</h3>
                <p className="os-muted">
                  Agents will use the <code>research_knowledge</code> tool when they need context they don&apos;t have.
                </p>
                <button type="button" className="os-button os-button-outline os-button-size-sm">
                  View Retrieval Logs
                </button>
              </div>
            </div>
            <h3 className="os-card-title">Active Knowledge Bases</h3>
            {indexing.indexedFolders.length === 0 ? (
              <div>
                <p className="os-muted">No folders indexed for research.</p>
                <p className="os-note">Use the Chat to index your first project.</p>
              </div>
            ) : (
              <ul className="os-ws-list">
                {indexing.indexedFolders.map((path) => (
                  <li key={path}>
                    <span className="os-card-title">{lastPathPiece(path)}</span> <span className="os-note">{path}</span>
                  </li>
                ))}
              </ul>
            )}
          </div>
        ) : (
          <table className="os-ws-table">
            <thead>
              <tr>
                <th>Time</th>
                <th>Agent</th>
                <th>Action</th>
                <th>Result</th>
                <th>Status</th>
              </tr>
            </thead>
            <tbody>
              {rows.length === 0 ? (
                <tr>
                  <td colSpan={5}>No autonomous tasks recorded in telemetry.</td>
                </tr>
              ) : (
                rows.map((row, index) => (
                  <tr key={`${events[index].id}-${index}`}>
                    <td>{row.time}</td>
                    <td>{row.agent}</td>
                    <td>{row.action}</td>
                    <td>{row.result}</td>
                    <td>
                      <span className="os-ws-dot" data-status={row.status} /> {row.status}
                    </td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        )}
      </div>
      {creating && (
        <ModalDialog label="Initialize New Agent" onClose={() => setCreating(false)}>
          <h2 className="os-section-heading">Initialize New Agent</h2>
          <div className="os-ws-row">
            <label className="os-ws-field">
              Agent Name
              <input placeholder="e.g. Ostrel Researcher" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
            </label>
            <label className="os-ws-field">
              Role
              <input placeholder="e.g. Security Auditor" value={form.role} onChange={(e) => setForm({ ...form, role: e.target.value })} />
            </label>
          </div>
          <label className="os-ws-field">
            Base Model
            <select value={form.model} onChange={(e) => setForm({ ...form, model: e.target.value })}>
              {models.length === 0 ? (
                <option value="">No local models detected</option>
              ) : (
                models.map((name) => (
                  <option key={name} value={name}>
                    {name}
                  </option>
                ))
              )}
            </select>
          </label>
          <label className="os-ws-field">
            System Protocol (Prompt)
            <textarea
              placeholder="Define the identity and constraints of this agent..."
              value={form.system_prompt}
              onChange={(e) => setForm({ ...form, system_prompt: e.target.value })}
            />
          </label>
          <label className="os-ws-check">
            <span>
              <span className="os-card-title">RAG Integration</span>
              <span className="os-note"> Allow agent to research local codebase</span>
            </span>
            <input type="checkbox" checked={form.rag_enabled} onChange={(e) => setForm({ ...form, rag_enabled: e.target.checked })} />
          </label>
          <div className="os-ws-row os-ws-actions">
            <button type="button" className="os-button os-button-ghost" onClick={() => setCreating(false)}>
              Cancel
            </button>
            <button
              type="button"
              className="os-button ostrel-cta"
              disabled={form.name === "" || form.role === "" || form.model === ""}
              onClick={() => void create()}
            >
              Inaugurate Agent
            </button>
          </div>
        </ModalDialog>
      )}
      {chosen && (
        <ModalDialog label={`Assign Mission: ${chosen.name}`} onClose={() => setChosen(null)}>
          <h2 className="os-section-heading">Assign Mission: {chosen.name}</h2>
          <label className="os-ws-field">
            Mission Protocol (Task)
            <textarea placeholder="Describe the autonomous mission for this agent..." value={mission} onChange={(e) => setMission(e.target.value)} />
          </label>
          <div className="os-ws-row" aria-label="Project folder" role="group">
            <span className="os-grow">
              <span className="os-card-title">Project folder</span>{" "}
              <span className="os-note">{folder ?? kNoMissionFolder}</span>
            </span>
            <button type="button" className="os-button os-button-outline os-button-size-sm" onClick={() => void chooseFolder()}>
              {folder ? "Change folder" : "Choose folder"}
            </button>
          </div>
          <p className="os-note">The agent will use its specialized role and tools to complete this mission autonomously.</p>
          <div className="os-ws-row os-ws-actions">
            <button type="button" className="os-button os-button-ghost" onClick={() => setChosen(null)}>
              Abort
            </button>
            <button type="button" className="os-button ostrel-cta" disabled={mission === "" || !folder} onClick={launch}>
              Launch Mission
            </button>
          </div>
        </ModalDialog>
      )}
    </WorkspaceFrame>
  );
}
