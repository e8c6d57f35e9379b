// The agents page's figures and the rows of its task ledger.

export interface LocalAgent {
  id: string;
  name: string;
  role: string;
  status: string;
  power: number;
  last_task: string | null;
  rag_enabled: boolean;
}

export interface AnalyticsEvent {
  id: string;
  event_type: string;
  timestamp: string;
  metadata: Record<string, unknown>;
}

export function asAgents(value: unknown): LocalAgent[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((a): a is Record<string, unknown> => a !== null && typeof a === "object")
    .map((a) => ({
      id: String(a.id ?? ""),
      name: String(a.name ?? ""),
      role: String(a.role ?? ""),
      status: String(a.status ?? ""),
      power: typeof a.power === "number" ? Math.max(0, Math.min(100, a.power)) : 0,
      last_task: typeof a.last_task === "string" ? a.last_task : null,
      rag_enabled: a.rag_enabled === true,
    }));
}

export function asEvents(value: unknown): AnalyticsEvent[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((e): e is Record<string, unknown> => e !== null && typeof e === "object")
    .map((e) => ({
      id: String(e.id ?? ""),
      event_type: String(e.event_type ?? ""),
      timestamp: String(e.timestamp ?? ""),
      metadata: e.metadata !== null && typeof e.metadata === "object" && !Array.isArray(e.metadata) ? (e.metadata as Record<string, unknown>) : {},
    }));
}

const kTelemetryTypes = new Set(["AGENT_TOOL_CALL", "AGENT_TOOL_RESULT"]);

export function telemetry(events: readonly AnalyticsEvent[]): AnalyticsEvent[] {
  return events.filter((event) => kTelemetryTypes.has(event.event_type));
}

export function activeSwarm(agents: readonly LocalAgent[]): string {
  return `${agents.filter((agent) => agent.status !== "idle").length} / ${agents.length}`;
}

export type TaskStatus = "success" | "error" | "thinking";

export interface TaskRow {
  time: string;
  agent: string;
  action: string;
  result: string;
  status: TaskStatus;
}

export function localTime(timestamp: string): string {
  const date = new Date(timestamp);
  return Number.isNaN(date.getTime()) ? timestamp : date.toLocaleTimeString();
}

function text(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

export function taskRow(event: AnalyticsEvent): TaskRow {
  const meta = event.metadata;
  const row = {
    time: localTime(event.timestamp),
    agent: text(meta.agent) ?? "Ostrel Agent",
    action: text(meta.tool) ?? event.event_type,
  };
  if (event.event_type === "AGENT_TOOL_RESULT") {
    const ok = meta.success === true;
    return { ...row, result: ok ? "Success" : (text(meta.error) ?? "Failed"), status: ok ? "success" : "error" };
  }
  return { ...row, result: "Executing...", status: "thinking" };
}

// The model a new agent starts with: the saved default when listed, else the first.
export function startModel(models: readonly string[], saved: string): string {
  if (models.length === 0) return "";
  return models.includes(saved) ? saved : models[0];
}
