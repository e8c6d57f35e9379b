// The integrations catalogue: the account connections, imports and iPhone
// sources the account service offers, the Linear card and the eight local
// apps of this computer; which of them a search and filter show, and the
// texts of each card.

import type { AccessMode, LocalApp } from "@/components/permissions/permission_settings";
import { kMessagesFile, kWhatsAppFolder } from "@/components/readers/source_files";

export type Availability = "oauth" | "upload" | "ios" | "partner";
export type CatalogueGroup = "mac" | "iphone" | "imports" | "accounts";
export type CatalogueFilter = "all" | CatalogueGroup;
export type StatusState = "checking" | "ready" | "error";

export interface CatalogueEntry {
  id: string;
  name: string;
  category: string;
  availability: Availability;
  connectionProvider?: string;
  description: string;
}

export const CATALOGUE: readonly CatalogueEntry[] = [
  { id: "google_calendar", name: "Google Calendar", category: "timeline", availability: "oauth", connectionProvider: "google", description: "Sync events to your calendar and timeline" },
  { id: "gmail", name: "Gmail", category: "timeline", availability: "oauth", connectionProvider: "gmail", description: "Inbox search in Ostrel Chat + travel bookings & calendar invites on your timeline" },
  { id: "google_takeout", name: "Google Takeout", category: "timeline", availability: "upload", description: "Import Calendar, Location History, or Photos metadata" },
  { id: "apple_calendar", name: "Apple Calendar", category: "timeline", availability: "ios", connectionProvider: "apple", description: "Sync user-approved events from your mobile calendar" },
  {
    id: "icloud_contacts",
    name: "iCloud Contacts",
    category: "timeline",
    availability: "ios",
    connectionProvider: "icloud_contacts",
    description: "Import and re-sync people from Contacts on your iPhone (includes iCloud when enabled). Android: use People → Import Contacts.",
  },
  { id: "dayone", name: "Day One", category: "journals", availability: "upload", description: "Your journal as private moments, previewed first" },
  { id: "mem", name: "Mem", category: "journals", availability: "upload", description: "Import notes from a Mem export (JSON or Markdown)" },
  { id: "facebook_export", name: "Facebook", category: "social", availability: "upload", description: "Upload your Facebook data export for life events" },
  { id: "instagram", name: "Instagram", category: "social", availability: "upload", description: "Upload your Instagram data export for posts & places" },
  { id: "linkedin", name: "LinkedIn", category: "social", availability: "upload", description: "Upload your LinkedIn data export for career milestones" },
  { id: "spotify", name: "Spotify", category: "enrichment", availability: "oauth", connectionProvider: "spotify", description: "Recently played tracks on your Day Cards" },
  { id: "apple_music", name: "Apple Music", category: "enrichment", availability: "ios", description: "Listening history from the iOS Ostrel app" },
  { id: "strava", name: "Strava", category: "health", availability: "oauth", connectionProvider: "strava", description: "Workouts and activities on your timeline" },
  { id: "apple_health", name: "Apple Health", category: "health", availability: "ios", description: "Steps, sleep, and heart rate from the mobile app" },
  { id: "tiger_trade", name: "Tiger Brokers", category: "finance", availability: "partner", description: "Brokerage fills and equity net worth synced into Ostrel" },
];

export interface LocalAppEntry {
  id: LocalApp;
  name: string;
  description: string;
  accessNote: string;
}

export const LOCAL_APP_CATALOGUE: readonly LocalAppEntry[] = [
  {
    id: "photos",
    name: "Photos",
    description: "Browse the photos in your picture folder and choose moments to save in Ostrel.",
    accessNote: "Reads your picture folder; no extra permission is needed on Linux. Originals stay in your picture folder.",
  },
  {
    id: "contacts",
    name: "Contacts",
    description: "Show your contacts’ names and photos next to the matching people and conversations in Ostrel.",
    accessNote:
      "Reads your desktop’s address book (Evolution Data Server); Linux asks no permission for it. Reads names, photos, phone numbers and emails. Names are shown on this computer only and never uploaded; notes are not read.",
  },
  {
    id: "messages",
    name: "Messages",
    description: "Read direct conversations from the Messages files copied to this computer.",
    accessNote:
      `Reads ${kMessagesFile}, copied there from a macOS computer with its chat.db-wal and chat.db-shm files and the Attachments folder; no extra permission is needed on Linux. Sending iMessages is not available on Linux.`,
  },
  {
    id: "whatsapp",
    name: "WhatsApp",
    description: "Read the WhatsApp app files copied to this computer or link separate WhatsApp Web accounts.",
    accessNote:
      `This permission controls the app files reader, which reads ${kWhatsAppFolder}, copied there whole from a macOS computer (the databases with their -wal and -shm files and the media folders). Web accounts have their own WhatsApp controls.`,
  },
  {
    id: "signal",
    name: "Signal",
    description: "Link your phone to read recent direct-conversation activity.",
    accessNote: "Read only. Uses a separate linked device; existing Signal Desktop history is not imported.",
  },
  {
    id: "telegram",
    name: "Telegram",
    description: "Import conversation activity from a Telegram JSON export.",
    accessNote: "Read only. Reads the file you choose; there is no ongoing connection.",
  },
  {
    id: "mail",
    name: "Mail",
    description: "Reading a local mail app is not available on Linux. Gmail can be connected separately.",
    accessNote: "Not available in this build. No file permission enables this connector.",
  },
  {
    id: "notes",
    name: "Notes",
    description: "Reading a local notes app is not available on Linux.",
    accessNote: "Not available in this build. No file permission enables this connector.",
  },
];

export const FILTERS: readonly { id: CatalogueFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "mac", label: "On this computer" },
  { id: "accounts", label: "Accounts" },
  { id: "imports", label: "Imports" },
  { id: "iphone", label: "On iPhone" },
];

// The artwork shipped under /assets/integrations/ by brand key; a key
// without an entry yields no image and the card shows its generic icon.
const kArtwork: Record<string, string> = {
  icloud_contacts: "icloud-contacts.png",
  dayone: "dayone.png",
  mem: "mem.png",
  linear: "linear.png",
  google_calendar: "google-calendar.png",
  gmail: "gmail.png",
  google_takeout: "google.png",
  google: "google.png",
  apple_calendar: "apple-calendar.png",
  facebook_export: "facebook.png",
  instagram: "instagram.png",
  linkedin: "linkedin.png",
  spotify: "spotify.png",
  apple_music: "apple-music.png",
  strava: "strava.png",
  apple_health: "apple-health.png",
  coincess: "coincess.png",
  tiger_trade: "tiger-brokers.png",
};

export function integrationImage(key: string): string | null {
  const file = Object.hasOwn(kArtwork, key) ? kArtwork[key] : undefined;
  return file ? `/assets/integrations/${file}` : null;
}

// The icon of a local app, shipped under /icons/apps/.
export function localAppImage(app: LocalApp): string {
  return `/icons/apps/${app}.png`;
}

export function catalogueGroup(entry: CatalogueEntry): CatalogueGroup {
  if (entry.id === "instagram") return "mac";
  if (entry.availability === "ios") return "iphone";
  if (entry.availability === "upload") return "imports";
  return "accounts";
}

const kLinearText = "linear issues projects tasks work";
// Words a local app is found by besides its card's name and text: the
// Messages card opens the page titled iMessage.
const kLocalAppWords: Partial<Record<LocalApp, string>> = { messages: "iMessage SMS" };

function matches(text: string, query: string): boolean {
  return text.toLowerCase().includes(query);
}

export type VisibleCard =
  | { kind: "linear" }
  | { kind: "entry"; entry: CatalogueEntry }
  | { kind: "local"; app: LocalAppEntry };

// The cards a search and filter show: Linear first, then the catalogue
// entries, then the local apps, each in its own order.
export function visibleCards(rawQuery: string, filter: CatalogueFilter): VisibleCard[] {
  const query = rawQuery.trim().toLowerCase();
  const cards: VisibleCard[] = [];
  if ((filter === "all" || filter === "accounts") && kLinearText.includes(query)) cards.push({ kind: "linear" });
  for (const entry of CATALOGUE) {
    if ((filter === "all" || catalogueGroup(entry) === filter) && matches(`${entry.name} ${entry.description}`, query)) {
      cards.push({ kind: "entry", entry });
    }
  }
  if (filter === "all" || filter === "mac") {
    for (const app of LOCAL_APP_CATALOGUE) {
      if (matches(`${app.name} ${app.description} ${kLocalAppWords[app.id] ?? ""}`, query)) cards.push({ kind: "local", app });
    }
  }
  return cards;
}

export function countText(n: number): string {
  return `${n} integration${n === 1 ? "" : "s"}`;
}

export type StatusRows = Record<string, { connected?: unknown } | undefined>;

export interface EntryCardTexts {
  kind: string;
  status: string;
  connected: boolean;
  button: string;
  outward: boolean;
  description: string;
}

export interface CardContext {
  signedIn: boolean;
  desktop: boolean;
  state: StatusState;
  rows: StatusRows;
}

function statusRow(entry: CatalogueEntry, rows: StatusRows) {
  return rows[entry.id] ?? (entry.connectionProvider ? rows[entry.connectionProvider] : undefined);
}

export function entryCardTexts(entry: CatalogueEntry, context: CardContext): EntryCardTexts {
  if (entry.id === "linkedin" && context.desktop) {
    return {
      kind: "File import · On this computer",
      status: context.signedIn ? "Import when you choose" : "Sign in to connect",
      connected: false,
      button: "Open LinkedIn",
      outward: false,
      description: "Import your LinkedIn data export into Ostrel contacts, or save a profile you are viewing.",
    };
  }
  const group = catalogueGroup(entry);
  const connected = group !== "mac" && context.state === "ready" && statusRow(entry, context.rows)?.connected === true;
  const partner = entry.availability === "partner";
  const kind =
    group === "mac"
      ? "On this computer"
      : group === "iphone"
        ? "Ostrel for iPhone"
        : group === "imports"
          ? "File import · Ostrel web"
          : partner
            ? "Partner connection"
            : "Ostrel account";
  let status: string;
  if (group === "mac") status = "Manage on this computer";
  else if (!context.signedIn) status = "Sign in to connect";
  else if (group === "iphone") status = connected ? "Connected to Ostrel" : "Set up on iPhone";
  else if (group === "imports") status = "Import when you choose";
  else if (context.state === "checking") status = "Checking status…";
  else if (context.state === "error") status = "Status unavailable";
  else if (connected) status = "Connected to Ostrel";
  else if (partner) status = "Partner setup";
  else status = "Not connected";
  let button: string;
  if (group === "mac") button = "Open Instagram";
  else if (group === "iphone") button = "View setup guide";
  else if (group === "imports") button = "Import on Ostrel web";
  else if (connected) button = "Manage connection";
  else if (partner) button = "View setup guide";
  else button = "Connect account";
  if (group === "mac" && !context.desktop) button = "Open Ostrel web";
  return {
    kind,
    status,
    connected,
    button,
    outward: group !== "mac",
    description:
      entry.id === "instagram" ? "Your posts and selected people’s updates, with a private connection on this computer." : entry.description,
  };
}

const kLocalStatus: Record<AccessMode, string> = {
  off: "Local access off",
  read_only: "Read only allowed",
  interact: "Reviewed interaction allowed",
};

export function localAppStatus(readable: boolean, mode: AccessMode): string {
  return readable ? kLocalStatus[mode] : "Not available yet";
}

export function localAppButton(readable: boolean, name: string): string {
  return readable ? `Open ${name}` : "View availability";
}

export const SUB_PAGES = ["access", "linear", "instagram", "photos", "messages", "whatsapp", "signal", "telegram", "linkedin"] as const;
export type SubPage = (typeof SUB_PAGES)[number];

export function subPageOf(value: unknown): SubPage | null {
  return typeof value === "string" && (SUB_PAGES as readonly string[]).includes(value) ? (value as SubPage) : null;
}

// Where opening a local source leads: Mail, Notes and Contacts have no page
// of their own and open the access page.
export function localSourceTarget(app: LocalApp): SubPage {
  return app === "mail" || app === "notes" || app === "contacts" ? "access" : (app as SubPage);
}

// The account web app's integrations page, and the link that opens one
// entry there.
export function webIntegrationsAddress(origin: URL): string {
  return new URL("/integrations", origin).toString();
}

export function webEntryLink(origin: URL, id: string): string {
  const url = new URL("/integrations", origin);
  url.searchParams.set("open", id);
  return url.toString();
}

// The statuses last read, kept for the running window with their owner.
let cachedRows: { owner: string; rows: StatusRows } | null = null;

export function cachedStatus(owner: string | null): StatusRows | null {
  return owner !== null && cachedRows?.owner === owner ? cachedRows.rows : null;
}

export function rememberStatus(owner: string, rows: StatusRows): void {
  cachedRows = { owner, rows };
}

export function forgetStatusCache(): void {
  cachedRows = null;
}
