// What the Overnight settings read from the back end's status, and the texts
// they show for it: reason and log codes, the run time, the next run, the
// digest's sync state, the automatic model and the run history lines.

export const OVERNIGHT_SOURCES = [
  { id: "messages", name: "iMessage" },
  { id: "whatsapp", name: "WhatsApp" },
  { id: "gmail", name: "Gmail" },
  { id: "calendar", name: "Calendar" },
  { id: "photos", name: "Photos" },
  { id: "instagram", name: "Instagram" },
] as const;
export type OvernightSource = (typeof OVERNIGHT_SOURCES)[number]["id"];

export interface OvernightSettingsValue {
  enabled: boolean;
  hour: number;
  minute: number;
  requirePower: boolean;
  minBattery: number;
  capMinutes: number;
  model: string;
  sources: Partial<Record<OvernightSource, boolean>>;
  syncDigest: boolean;
  frontier: { runtime: "codex" | "claude"; model: string | null } | null;
  wake: boolean;
}

export interface OvernightRun {
  id: string;
  startedAt: number;
  trigger: string;
  state: string;
  reason?: string;
  stats?: Record<string, unknown>;
  log?: { source: string; code: string }[];
}

export interface OvernightStatus {
  owner: string;
  settings?: OvernightSettingsValue;
  next?: string;
  scheduled?: boolean;
  wakeScheduled?: boolean;
  wakeAvailable?: boolean;
  running?: boolean;
  progress?: { stage?: string; source?: string };
  preferredModels?: string[];
  latestDigest?: { sync?: { state?: string } } | null;
  runs?: OvernightRun[];
}

const kReasonTexts: Record<string, string> = {
  on_battery: "Not plugged in",
  battery_low: "Battery too low",
  low_power_mode: "Power saver mode was on",
  thermal_pressure: "The computer was too warm",
  system_busy: "The computer was busy",
  missed_window: "The computer was asleep past the catch-up window",
  already_ran: "Already ran today",
  model_server_busy: "The local model server was in use",
  local_model_unavailable: "No local model server was running",
  no_local_model: "No local model installed",
  model_missing: "The chosen model is not installed",
  invalid_endpoint: "The local server address is not valid",
  cancelled: "Stopped",
  stale: "Interrupted",
  access_off: "Access is Off",
  source_unavailable: "Could not be read",
  thread_cap: "More messages wait for the next run",
  storage: "Local storage was unavailable",
  read: "Read",
};

export function overnightReasonText(code: string): string {
  return Object.hasOwn(kReasonTexts, code) ? kReasonTexts[code] : code.replace(/_/g, " ");
}

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

export function overnightTimeText(hour: number, minute: number): string {
  return `${twoDigits(hour)}:${twoDigits(minute)}`;
}

// A time field's value as hour and minute, when both read as whole numbers.
export function parseOvernightTime(value: string): { hour: number; minute: number } | null {
  const match = /^(\d{1,2}):(\d{1,2})$/.exec(value.trim());
  if (!match) return null;
  return { hour: Number(match[1]), minute: Number(match[2]) };
}

export function scheduleText(status: OvernightStatus): string {
  if (!status.settings?.enabled) return "Off. Nothing runs in the background.";
  const next = (status.next ?? "").replace("T", " at ");
  return `Next run ${next}${status.scheduled ? "" : " · not scheduled yet"}`;
}

const kSyncTexts: Record<string, string> = {
  pending: " Latest digest: waiting to sync.",
  synced: " Latest digest: synced.",
  unavailable: " Latest digest: Ostrel is not ready to receive digests yet; this computer keeps it and retries.",
  needs_grant: " Latest digest: needs Ostrel write access. Turn on “Update Ostrel contacts” in Local app access.",
};

export function digestSyncText(state: string | undefined): string {
  return state !== undefined && Object.hasOwn(kSyncTexts, state) ? kSyncTexts[state] : "";
}

export interface ModelOption {
  value: string;
  label: string;
}

// The model choice: automatic first, then the ready server's models, then
// the saved model when the server does not offer it.
export function modelOptions(preferred: readonly string[], offered: readonly string[], saved: string): ModelOption[] {
  const options: ModelOption[] = [
    { value: "", label: `Automatic (${preferred.length ? preferred.join(", then ") : "best installed"})` },
    ...offered.map((model) => ({ value: model, label: model })),
  ];
  if (saved && !offered.includes(saved)) options.push({ value: saved, label: `${saved} (not running)` });
  return options;
}

export function runningText(progress: OvernightStatus["progress"]): string {
  const stage = progress?.stage ? ` · ${progress.stage}` : "";
  const source = progress?.source ? ` ${progress.source}` : "";
  return `Working${stage}${source}…`;
}

function sourceName(id: string): string {
  return OVERNIGHT_SOURCES.find((source) => source.id === id)?.name ?? id;
}

export interface RunLines {
  when: string;
  trigger: string;
  state: string;
  stats: string;
  log: string;
}

export function runLines(run: OvernightRun, formatTime: (seconds: number) => string): RunLines {
  const stats = Object.entries(run.stats ?? {})
    .filter(([, count]) => typeof count === "number" && count !== 0)
    .map(([name, count]) => `${name} ${count}`)
    .join(" · ");
  const seen = new Set<string>();
  const log: string[] = [];
  for (const entry of run.log ?? []) {
    if (!entry || entry.code === "read") continue;
    const line = `${sourceName(entry.source)}: ${overnightReasonText(entry.code)}`;
    if (seen.has(line)) continue;
    seen.add(line);
    log.push(line);
  }
  return {
    when: formatTime(run.startedAt),
    trigger: run.trigger === "manual" ? "Run now" : "Scheduled",
    state: run.reason ? `${run.state} · ${overnightReasonText(run.reason)}` : run.state,
    stats,
    log: log.join(" · "),
  };
}

export const BATTERY_CHOICES = [0, 20, 30, 50, 80] as const;
export const LIMIT_CHOICES = [15, 30, 45, 60, 90] as const;

export function batteryText(percent: number): string {
  return percent === 0 ? "Any" : `${percent}%`;
}
