// The sections of the settings screen, in display order, and the rules by
// which the page address picks the first one.

export type SettingsSection =
  | "account"
  | "profile"
  | "privacy"
  | "general"
  | "notifications"
  | "location"
  | "calendars"
  | "agent-access"
  | "life-graph"
  | "agent-runtimes"
  | "ai-usage"
  | "overnight"
  | "reply-suggestions"
  | "integrations"
  | "file-system-access"
  | "permissions"
  | "computer-use"
  | "developer"
  | "help-support"
  | "legal"
  | "log-out";

export interface SectionEntry {
  id: SettingsSection;
  label: string;
  group?: string;
}

export const SETTINGS_SECTIONS: readonly SectionEntry[] = [
  { id: "account", label: "Account", group: "Account" },
  { id: "profile", label: "Profile" },
  { id: "privacy", label: "Privacy" },
  { id: "general", label: "Preferences" },
  { id: "notifications", label: "Notifications" },
  { id: "location", label: "Location", group: "Features" },
  { id: "calendars", label: "Calendars" },
  { id: "agent-access", label: "Agent access" },
  { id: "life-graph", label: "Life graph" },
  { id: "agent-runtimes", label: "Agent runtimes", group: "This computer" },
  { id: "ai-usage", label: "AI usage" },
  { id: "overnight", label: "Ostrel Overnight" },
  { id: "reply-suggestions", label: "Reply suggestions" },
  { id: "integrations", label: "Integrations" },
  { id: "file-system-access", label: "File system access" },
  { id: "permissions", label: "Local app access" },
  { id: "computer-use", label: "Computer use" },
  { id: "developer", label: "Developer" },
  { id: "help-support", label: "Help & support" },
  { id: "legal", label: "Legal info" },
];

export const WEB_ONLY_SECTIONS: ReadonlySet<SettingsSection> = new Set<SettingsSection>([
  "profile",
  "privacy",
  "notifications",
  "location",
  "calendars",
  "agent-access",
  "life-graph",
]);

// Sections that the page address may open.
const ADDRESS_SECTIONS: ReadonlySet<string> = new Set([
  "agent-runtimes",
  "overnight",
  "reply-suggestions",
  "integrations",
  "permissions",
  "computer-use",
]);

// Apps that the address may name; naming one opens its access settings.
export const ADDRESS_APPS: ReadonlySet<string> = new Set(["mail", "messages", "notes", "whatsapp", "signal", "telegram", "photos"]);

export function sectionLabel(section: SettingsSection): string {
  if (section === "log-out") return "Log out";
  return SETTINGS_SECTIONS.find((entry) => entry.id === section)?.label ?? section;
}

export interface SettingsStart {
  section: SettingsSection;
  app: string | null;
}

// The first section for a page address query: an accepted `section` first,
// then an accepted `app`, which wins.
export function settingsStartFromQuery(query: string, fallback: SettingsStart): SettingsStart {
  const params = new URLSearchParams(query);
  let start = { ...fallback };
  const section = params.get("section");
  if (section !== null && ADDRESS_SECTIONS.has(section)) start = { section: section as SettingsSection, app: start.app };
  const app = params.get("app");
  if (app !== null && ADDRESS_APPS.has(app)) start = { section: "integrations", app };
  return start;
}
