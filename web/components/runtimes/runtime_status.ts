// What the runtime list shows of each agent runtime the back end found, and
// which assistant the chat may use: the badge and connection-source texts,
// the install progress of an assistant's connection, and the readiness rules
// the chat shares with the settings.

export type RuntimeAuth = "signed_in" | "sign_in_needed" | "unverified" | "check_failed" | "not_installed";

export interface RuntimeStatus {
  id: string;
  label: string;
  connection: string;
  auth: RuntimeAuth;
  connectionInstalled: boolean;
  connectionSource: string | null;
  setupAvailable: boolean;
  setupCommand: string;
  docsUrl: string;
  installed: boolean;
  installAvailable: boolean;
  // Why an installed runtime cannot run on this computer (its sandbox), if it cannot.
  problem: string | null;
}

export type InstallableRuntime = "claude" | "codex";

export interface InstallableAssistant {
  label: string;
  account: string;
  sizeMb: number;
}

export const INSTALLABLE_ASSISTANTS: Record<InstallableRuntime, InstallableAssistant> = {
  claude: { label: "Claude Code", account: "Claude account", sizeMb: 150 },
  codex: { label: "Codex", account: "ChatGPT account", sizeMb: 170 },
};

// The failure text of a turn whose assistant connection is missing; the chat
// recognises it and shows the install card.
export const ASSISTANT_INSTALL_FIRST = "Install the connection for your selected assistant first";

const kAuthStates: ReadonlySet<string> = new Set(["signed_in", "sign_in_needed", "unverified", "check_failed", "not_installed"]);

const kBadges: Record<RuntimeAuth, string> = {
  signed_in: "Signed in locally",
  sign_in_needed: "Sign in needed",
  unverified: "Installed · verify setup",
  check_failed: "Check failed · retry",
  not_installed: "CLI needed",
};

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function readStatus(value: unknown): RuntimeStatus | null {
  if (!value || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.id !== "string" || raw.id === "") return null;
  const auth = typeof raw.auth === "string" && kAuthStates.has(raw.auth) ? (raw.auth as RuntimeAuth) : "check_failed";
  return {
    id: raw.id,
    label: text(raw.label) || raw.id,
    connection: text(raw.connection),
    auth,
    connectionInstalled: raw.connectionInstalled !== false,
    connectionSource: typeof raw.connectionSource === "string" && raw.connectionSource !== "" ? raw.connectionSource : null,
    setupAvailable: raw.setupAvailable === true,
    setupCommand: text(raw.setupCommand),
    docsUrl: text(raw.docsUrl),
    installed: raw.installed === true,
    installAvailable: raw.installAvailable === true,
    problem: typeof raw.problem === "string" && raw.problem !== "" ? raw.problem : null,
  };
}

// The runtimes of a `discover_agent_runtimes` answer, entries without an id
// left out; null when the answer is not a list.
export function readRuntimeList(answer: unknown): RuntimeStatus[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.map(readStatus).filter((status): status is RuntimeStatus => status !== null);
}

export function runtimeBadge(status: RuntimeStatus): string {
  return status.connectionInstalled ? kBadges[status.auth] : "Not installed";
}

export function runtimeReady(status: RuntimeStatus): boolean {
  return status.connectionInstalled && status.auth === "signed_in";
}

export function connectionSourceText(source: string | null): string {
  if (source === null) return "";
  if (source === "ostrel") return "Installed by Ostrel";
  if (source === "buzz") return "Using Buzz’s installed connection";
  return "Using the connection on your PATH";
}

// The label of the button that opens a runtime's setup panel.
export function setupButtonLabel(status: RuntimeStatus): string {
  if (status.auth === "signed_in") return "Manage sign-in";
  return status.id === "codex" || status.id === "claude" || status.id === "cursor" ? "Sign in" : "Set up";
}

export function isInstallable(id: string): id is InstallableRuntime {
  return id === "claude" || id === "codex";
}

export function needsAssistantSetup(status: RuntimeStatus | null | undefined): boolean {
  return Boolean(status) && !runtimeReady(status as RuntimeStatus);
}

export function firstReadyAssistant(statuses: Partial<Record<string, RuntimeStatus | null>>): InstallableRuntime | null {
  for (const id of ["codex", "claude"] as const) {
    const status = statuses[id];
    if (status && !needsAssistantSetup(status)) return id;
  }
  return null;
}

export interface InstallProgress {
  message: string;
  // 0 to 100, or null while no fraction is known.
  percent: number | null;
}

// The progress an `ostrel-assistant-install` payload shows for `runtime`, or
// null when it is not shown (another runtime, or the stages `done` and
// `error`, whose outcome the install command itself reports).
export function installProgressOf(payload: unknown, runtime: string): InstallProgress | null {
  if (!payload || typeof payload !== "object") return null;
  const event = payload as Record<string, unknown>;
  if (event.runtimeId !== runtime) return null;
  if (event.stage === "done" || event.stage === "error") return null;
  const fraction = typeof event.fraction === "number" && Number.isFinite(event.fraction) ? event.fraction : null;
  return {
    message: text(event.message),
    percent: fraction === null ? null : Math.round(Math.min(100, Math.max(0, fraction * 100))),
  };
}
