// Small rules of the home frame kept apart from its drawing: the stored chat
// column layout, which settings requests a view may make, and the page
// context that goes with every question to the agent.

import { readStored } from "@/lib/storage";
import { isLocalApp } from "@/components/permissions/permission_settings";
import { pageTitle, type PageEntry } from "@/components/home/navigation";

export const kAgentWidthKey = "ostrel.agent-width.v1";
export const kChatPaneKey = "ostrel.chat-pane.v1";
export const kDefaultAgentPercent = 35;
const kMinAgentPercent = 25;
const kMaxAgentPercent = 65;

export function readAgentPercent(): number {
  const stored = readStored(kAgentWidthKey);
  const value = stored === null || stored.trim() === "" ? Number.NaN : Number(stored);
  return Number.isFinite(value) && value >= kMinAgentPercent && value <= kMaxAgentPercent ? value : kDefaultAgentPercent;
}

export function readChatHidden(): boolean {
  return readStored(kChatPaneKey) === "hidden";
}

export type FrameSettingsSection =
  | "account"
  | "agent-runtimes"
  | "ai-usage"
  | "integrations"
  | "permissions"
  | "reply-suggestions";

const FRAME_SECTIONS: ReadonlySet<string> = new Set([
  "account",
  "agent-runtimes",
  "ai-usage",
  "integrations",
  "permissions",
  "reply-suggestions",
]);

export interface SettingsTarget {
  section: FrameSettingsSection;
  app: string | null;
}

// A view's request to open the settings, or null when its section is not one
// the frame opens. An unknown app is dropped, the request kept.
export function settingsRequestFrom(detail: unknown): SettingsTarget | null {
  if (detail === null || typeof detail !== "object") return null;
  const raw = detail as { section?: unknown; app?: unknown };
  if (typeof raw.section !== "string" || !FRAME_SECTIONS.has(raw.section)) return null;
  return { section: raw.section as FrameSettingsSection, app: isLocalApp(raw.app) ? raw.app : null };
}

export const kMaxArtifactIdChars = 120;

export function artifactRequestFrom(detail: unknown): string | null {
  if (detail === null || typeof detail !== "object") return null;
  const id = (detail as { id?: unknown }).id;
  return typeof id === "string" && id.length > 0 && id.length <= kMaxArtifactIdChars ? id : null;
}

export interface PageContext {
  schemaVersion: 1;
  pageId: string;
  title: string;
  viewId?: string;
  [detail: string]: unknown;
}

// What the owner is looking at, sent with every question to the agent.
export function pageContext(
  settings: SettingsTarget | null,
  entry: PageEntry,
  detail: Record<string, unknown> | null,
): PageContext {
  if (settings) return { schemaVersion: 1, pageId: "settings", title: "Settings", viewId: settings.section };
  const context: PageContext = { ...(detail ?? {}), schemaVersion: 1, pageId: entry.page, title: pageTitle(entry.page) };
  if (entry.page === "artifacts" && entry.path) context.viewId = entry.path;
  return context;
}

export function badgeText(count: number): string {
  return count > 99 ? "99+" : String(count);
}
