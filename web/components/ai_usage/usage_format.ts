// The AI usage summary as the views read it, and the rules that turn it into
// texts: token and cost figures, "when" texts relative to the summary,
// the limit window that matters, how long a runtime is blocked, the daily
// series of the chart, and today's totals per runtime. Pure; `now` is
// milliseconds.

export interface UsageDay {
  day: string;
  runtime: string;
  input_tokens?: number;
  cached_input_tokens?: number;
  output_tokens?: number;
  est_cost_usd?: number | null;
}

export interface LimitWindow {
  kind: string;
  used_percent?: number | null;
  resets_at?: string | null;
}

export interface RuntimeState {
  runtime: string;
  plan?: string | null;
  state: string;
  windows?: LimitWindow[];
  blocked_until?: string | null;
  observed_at?: string;
}

export interface SwitchEvent {
  at: string;
  from?: { runtime?: string };
  to?: { runtime?: string };
  mode?: string;
}

export interface UsageSummary {
  generatedAt: string;
  today: string;
  days: UsageDay[];
  runtimes: RuntimeState[];
  order: string[];
  events?: SwitchEvent[];
  estimateNote?: string;
}

export const RUNTIME_NAMES: Record<string, string> = {
  codex: "Codex",
  claude_code: "Claude Code",
  claude: "Claude",
  cursor: "Cursor",
  chatgpt: "ChatGPT",
  claude_ai: "Claude.ai",
  local: "Local models",
};
export const runtimeName = (id: string) => RUNTIME_NAMES[id] ?? id;

const FAILOVER_NAMES: Record<string, string> = {
  codex: "Codex",
  claude_code: "Claude Code",
  cursor: "Cursor (not used for Ostrel chat yet)",
  local: "Local models",
};
export const failoverName = (id: string) => FAILOVER_NAMES[id] ?? runtimeName(id);

export interface Series {
  runtime: string;
  label: string;
  color: string;
}

export const SERIES: readonly Series[] = [
  { runtime: "codex", label: "Codex", color: "#3987e5" },
  { runtime: "claude_code", label: "Claude Code", color: "#d95926" },
  { runtime: "cursor", label: "Cursor", color: "#199e70" },
  { runtime: "local", label: "Local", color: "#c98500" },
];

export const STATE_LABELS: Record<string, string> = {
  ok: "Available",
  near_limit: "Near limit",
  exhausted: "Out of usage",
  unavailable: "Not set up",
  unknown: "Usage unknown",
};
export const usageStateLabel = (state: string) => STATE_LABELS[state] ?? STATE_LABELS.unknown;

const WINDOW_NAMES: Record<string, string> = { "5h": "5-hour", weekly: "weekly", monthly: "monthly", daily: "daily" };
export const windowName = (kind: string) => WINDOW_NAMES[kind] ?? kind;

export const rowTokens = (row: UsageDay) => (row.input_tokens ?? 0) + (row.cached_input_tokens ?? 0) + (row.output_tokens ?? 0);

function scaled(n: number, unit: number, suffix: string): string {
  const value = n / unit;
  return value >= 10 ? `${Math.round(value)}${suffix}` : `${value.toFixed(1)}${suffix}`;
}

export function formatTokens(n: number): string {
  if (n >= 1e9) return scaled(n, 1e9, "B");
  if (n >= 1e6) return scaled(n, 1e6, "M");
  if (n >= 1e3) return scaled(n, 1e3, "K");
  return String(Math.round(n));
}

export function formatCost(dollars: number): string {
  if (dollars >= 100) return `$${Math.round(dollars).toLocaleString()}`;
  return `$${dollars.toFixed(2)}`;
}

function timeOf(text: string | null | undefined): number | null {
  if (!text) return null;
  const ms = Date.parse(text);
  return Number.isFinite(ms) ? ms : null;
}

export function formatWhen(text: string | null | undefined, now: number): string {
  const ms = timeOf(text);
  if (ms === null) return "";
  const date = new Date(ms);
  const today = new Date(now);
  if (date.toDateString() === today.toDateString()) {
    return `${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")}`;
  }
  return `${date.getDate()} ${date.toLocaleString(undefined, { month: "short" })}`;
}

export function topLimitWindow(status: RuntimeState, now: number): LimitWindow | null {
  let top: LimitWindow | null = null;
  for (const window of status.windows ?? []) {
    if (typeof window.used_percent !== "number" || !Number.isFinite(window.used_percent)) continue;
    const reset = timeOf(window.resets_at);
    if (window.resets_at && (reset === null || reset <= now)) continue;
    if (!top || window.used_percent > (top.used_percent as number)) top = window;
  }
  return top;
}

export function blockedUntil(status: RuntimeState, now: number): string | null {
  const candidates = [status.blocked_until, ...(status.windows ?? []).filter((w) => (w.used_percent ?? 0) >= 100).map((w) => w.resets_at)];
  let latest: { text: string; ms: number } | null = null;
  for (const text of candidates) {
    const ms = timeOf(text);
    if (ms === null || ms <= now) continue;
    if (!latest || ms > latest.ms) latest = { text: text as string, ms };
  }
  return latest?.text ?? null;
}

const kStaleMs = 3_600_000;

export function limitsStale(status: RuntimeState, now: number): boolean {
  const observed = timeOf(status.observed_at);
  return observed !== null && now - observed > kStaleMs;
}

// "30 h ago" below two days, else "2 days ago".
export function checkedAge(status: RuntimeState, now: number): string {
  const observed = timeOf(status.observed_at) ?? now;
  const hours = (now - observed) / 3_600_000;
  if (hours < 48) return `${Math.max(1, Math.round(hours))} h ago`;
  return `${Math.round(hours / 24)} days ago`;
}

export interface DayTotals {
  day: string;
  byRuntime: Record<string, number>;
  total: number;
}

function dayText(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
}

export function dailySeries(rows: UsageDay[], days: number, today: string): DayTotals[] {
  const [year, month, day] = today.split("-").map(Number);
  const out: DayTotals[] = [];
  const index = new Map<string, DayTotals>();
  for (let back = days - 1; back >= 0; back -= 1) {
    // Counted from noon, so a change of summer time never skips or repeats a day.
    const entry = { day: dayText(new Date(year, month - 1, day - back, 12)), byRuntime: {}, total: 0 };
    out.push(entry);
    index.set(entry.day, entry);
  }
  for (const row of rows) {
    const entry = index.get(row.day);
    if (!entry) continue;
    const tokens = rowTokens(row);
    entry.byRuntime[row.runtime] = (entry.byRuntime[row.runtime] ?? 0) + tokens;
    entry.total += tokens;
  }
  return out;
}

export interface TodayUsage {
  tokens: number;
  cost: number | null;
}

export function todayByRuntime(summary: UsageSummary): Record<string, TodayUsage> {
  const out: Record<string, TodayUsage> = {};
  for (const row of summary.days) {
    if (row.day !== summary.today) continue;
    const entry = (out[row.runtime] ??= { tokens: 0, cost: null });
    entry.tokens += rowTokens(row);
    if (typeof row.est_cost_usd === "number") entry.cost = (entry.cost ?? 0) + row.est_cost_usd;
  }
  return out;
}

// "Today <tokens> tokens", with the estimated cost when one is known.
export function todayLine(usage: TodayUsage): string {
  return `Today ${formatTokens(usage.tokens)} tokens${usage.cost !== null ? ` · ~${formatCost(usage.cost)} estimated` : ""}`;
}

// The order with one entry moved a place up (-1) or down (+1); null when it cannot move.
export function movedOrder(order: readonly string[], index: number, step: -1 | 1): string[] | null {
  const target = index + step;
  if (index < 0 || index >= order.length || target < 0 || target >= order.length) return null;
  const next = [...order];
  const [entry] = next.splice(index, 1);
  next.splice(target, 0, entry);
  return next;
}
