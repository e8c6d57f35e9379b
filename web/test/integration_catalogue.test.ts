import { describe, expect, it } from "vitest";
import {
  CATALOGUE,
  catalogueGroup,
  entryCardTexts,
  localAppStatus,
  localSourceTarget,
  subPageOf,
  visibleCards,
  webEntryLink,
  type CardContext,
  type CatalogueFilter,
  type VisibleCard,
} from "@/components/integrations/catalogue";

function names(cards: VisibleCard[]): string[] {
  return cards.map((card) => (card.kind === "linear" ? "Linear" : card.kind === "entry" ? card.entry.name : `local:${card.app.name}`));
}

function entry(id: string) {
  const found = CATALOGUE.find((e) => e.id === id);
  if (!found) throw new Error(id);
  return found;
}

const ready: CardContext = { signedIn: true, desktop: true, state: "ready", rows: {} };

describe("catalogue filter", () => {
  it.each<[string, CatalogueFilter, number]>([
    ["", "all", 24],
    ["   ", "all", 24],
    ["", "mac", 9],
    ["", "accounts", 6],
    ["", "imports", 5],
    ["", "iphone", 4],
    ["zzz", "iphone", 0],
  ])("%j under %s shows %i cards", (query, filter, count) => {
    expect(visibleCards(query, filter)).toHaveLength(count);
  });

  // The Messages card opens the page titled iMessage, and is found by it.
  it.each(["iMessage", "imessage", "SMS"])("%j finds the Messages card", (query) => {
    expect(names(visibleCards(query, "all"))).toContain("local:Messages");
  });

  it("lists Linear first, then the catalogue, then the local apps", () => {
    const all = names(visibleCards("", "all"));
    expect(all[0]).toBe("Linear");
    expect(all[1]).toBe("Google Calendar");
    expect(all.slice(16)).toEqual(["local:Photos", "local:Contacts", "local:Messages", "local:WhatsApp", "local:Signal", "local:Telegram", "local:Mail", "local:Notes"]);
  });

  it.each([
    ["work", ["Linear"]],
    [" MAIL ", ["Gmail", "local:Mail"]],
  ])("query %j", (query, expected) => {
    const shown = names(visibleCards(query, "all"));
    for (const name of expected) expect(shown).toContain(name);
    if (query.trim().toLowerCase() === "mail") expect(shown).not.toContain("Linear");
  });

  it("puts Instagram on this computer, never among the imports", () => {
    expect(catalogueGroup(entry("instagram"))).toBe("mac");
    expect(names(visibleCards("", "mac"))).toContain("Instagram");
    expect(names(visibleCards("", "imports"))).not.toContain("Instagram");
  });
});

describe("catalogue cards", () => {
  it.each<[string, Partial<CardContext>, { status: string; connected: boolean; button: string; kind?: string }]>([
    ["google_calendar", { rows: { google: { connected: true } } }, { status: "Connected to Ostrel", connected: true, button: "Manage connection", kind: "Ostrel account" }],
    ["google_calendar", { rows: { google_calendar: { connected: false }, google: { connected: true } } }, { status: "Not connected", connected: false, button: "Connect account" }],
    ["gmail", { state: "checking" }, { status: "Checking status…", connected: false, button: "Connect account" }],
    ["gmail", { state: "error", rows: { gmail: { connected: true } } }, { status: "Status unavailable", connected: false, button: "Connect account" }],
    ["gmail", { signedIn: false }, { status: "Sign in to connect", connected: false, button: "Connect account" }],
    ["apple_health", { rows: { apple_health: { connected: true } } }, { status: "Connected to Ostrel", connected: true, button: "View setup guide", kind: "Ostrel for iPhone" }],
    ["apple_music", {}, { status: "Set up on iPhone", connected: false, button: "View setup guide" }],
    ["dayone", {}, { status: "Import when you choose", connected: false, button: "Import on Ostrel web", kind: "File import · Ostrel web" }],
    ["tiger_trade", {}, { status: "Partner setup", connected: false, button: "View setup guide", kind: "Partner connection" }],
    ["instagram", { rows: { instagram: { connected: true } } }, { status: "Manage on this computer", connected: false, button: "Open Instagram", kind: "On this computer" }],
    ["instagram", { desktop: false }, { status: "Manage on this computer", connected: false, button: "Open Ostrel web" }],
    ["linkedin", { rows: { linkedin: { connected: true } } }, { status: "Import when you choose", connected: false, button: "Open LinkedIn", kind: "File import · On this computer" }],
    ["linkedin", { signedIn: false }, { status: "Sign in to connect", connected: false, button: "Open LinkedIn" }],
    ["linkedin", { desktop: false }, { status: "Import when you choose", connected: false, button: "Import on Ostrel web" }],
  ])("%s %j", (id, context, expected) => {
    const texts = entryCardTexts(entry(id), { ...ready, ...context });
    expect(texts).toMatchObject(expected);
  });

  it("describes Instagram as the private connection", () => {
    expect(entryCardTexts(entry("instagram"), ready).description).toMatch(/^Your posts and selected people’s updates/);
  });

  it.each([
    [true, "off", "Local access off"],
    [true, "read_only", "Read only allowed"],
    [true, "interact", "Reviewed interaction allowed"],
    [false, "read_only", "Not available yet"],
  ] as const)("local app readable=%s mode=%s", (readable, mode, text) => {
    expect(localAppStatus(readable, mode)).toBe(text);
  });

  it("routes local sources and sub-pages", () => {
    expect(localSourceTarget("contacts")).toBe("access");
    expect(localSourceTarget("mail")).toBe("access");
    expect(localSourceTarget("signal")).toBe("signal");
    expect(subPageOf("linkedin")).toBe("linkedin");
    expect(subPageOf("nowhere")).toBeNull();
    expect(webEntryLink(new URL("https://ostrel.example"), "dayone")).toBe("https://ostrel.example/integrations?open=dayone");
  });
});
