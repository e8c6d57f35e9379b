// The pages of the main window and the back-and-forward history between them.

export const SECTIONS = [
  { id: "today", label: "Today" },
  { id: "inbox", label: "Inbox" },
  { id: "timeline", label: "Timeline" },
  { id: "photos", label: "Photos" },
  { id: "integrations", label: "Integrations" },
  { id: "calendar", label: "Calendar" },
  { id: "contacts", label: "Contacts" },
  { id: "artifacts", label: "Artifacts" },
] as const;

export type SectionId = (typeof SECTIONS)[number]["id"];
export type SourcePage = "instagram" | "messages" | "whatsapp" | "signal" | "telegram";
export type PageId = SectionId | SourcePage | "web";

// Every page the main window can show.
export const PAGES: readonly PageId[] = [...SECTIONS.map((section) => section.id), "instagram", "messages", "whatsapp", "signal", "telegram", "web"];

const PAGE_IDS: ReadonlySet<string> = new Set<string>(PAGES);

// Pages shown through the shared screen unless local mode is on.
export const SHARED_PAGES: ReadonlySet<PageId> = new Set<PageId>(["today", "contacts", "calendar", "web"]);

export interface PageEntry {
  page: PageId;
  path?: string | null;
}

export interface NavigationHistory {
  entries: PageEntry[];
  index: number;
}

export function isPageId(value: unknown): value is PageId {
  return typeof value === "string" && PAGE_IDS.has(value);
}

export function asPageEntry(value: unknown): PageEntry | null {
  if (value === null || typeof value !== "object") return null;
  const raw = value as { page?: unknown; path?: unknown };
  if (!isPageId(raw.page)) return null;
  return { page: raw.page, path: typeof raw.path === "string" ? raw.path : null };
}

export function startHistory(entry: PageEntry = { page: "today" }): NavigationHistory {
  return { entries: [entry], index: 0 };
}

export function currentEntry(history: NavigationHistory): PageEntry {
  return history.entries[history.index];
}

// Pushes `entry` after the current one, dropping forward entries, unless the
// current entry is the same page without a path.
export function openEntry(history: NavigationHistory, entry: PageEntry): NavigationHistory {
  const current = currentEntry(history);
  if (current.page === entry.page && !current.path && !entry.path) return history;
  const entries = [...history.entries.slice(0, history.index + 1), { page: entry.page, path: entry.path ?? null }];
  return { entries, index: entries.length - 1 };
}

export function canGoBack(history: NavigationHistory): boolean {
  return history.index > 0;
}

export function canGoForward(history: NavigationHistory): boolean {
  return history.index < history.entries.length - 1;
}

export function goBack(history: NavigationHistory): NavigationHistory {
  return canGoBack(history) ? { ...history, index: history.index - 1 } : history;
}

export function goForward(history: NavigationHistory): NavigationHistory {
  return canGoForward(history) ? { ...history, index: history.index + 1 } : history;
}

const PAGE_TITLES: Record<string, string> = {
  photos: "Photos",
  instagram: "Instagram",
  messages: "iMessage",
  whatsapp: "WhatsApp",
  signal: "Signal",
  telegram: "Telegram",
};

// The page's title, as the workspace names itself and as the chat learns it.
export function pageTitle(page: PageId): string {
  return PAGE_TITLES[page] ?? SECTIONS.find((section) => section.id === page)?.label ?? "Ostrel";
}
