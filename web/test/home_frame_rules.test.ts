import { describe, expect, it } from "vitest";
import { decodeLinkedInSave, linkedInSavePayload } from "@/components/home/linkedin_handoff";
import { openEntry, goBack, startHistory, currentEntry, canGoForward } from "@/components/home/navigation";
import { kAgentWidthKey, pageContext, readAgentPercent, settingsRequestFrom } from "@/components/home/frame_state";

function payload(fields: Record<string, unknown>): string {
  const bytes = new TextEncoder().encode(JSON.stringify(fields));
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

const profile = { v: 1, name: "  Ada\u0007  Lovelace ", profileUrl: "https://www.linkedin.com/in/Ada%2DLovelace/" };

describe("LinkedIn save links", () => {
  it("reads a valid profile and cleans its texts", () => {
    const saved = decodeLinkedInSave(payload({ ...profile, photoUrl: "https://media.licdn.com/p.jpg", headline: "x".repeat(400) }));
    expect(saved).toMatchObject({
      key: "ada-lovelace",
      name: "Ada Lovelace",
      profileUrl: "https://www.linkedin.com/in/ada-lovelace",
      photoUrl: "https://media.licdn.com/p.jpg",
    });
    expect(saved?.headline).toHaveLength(300);
  });

  it.each([
    ["an extra key", { ...profile, note: "x" }],
    ["another version", { ...profile, v: 2 }],
    ["a non-LinkedIn profile", { ...profile, profileUrl: "https://linkedin.com.evil.example/in/ada" }],
    ["a company page", { ...profile, profileUrl: "https://www.linkedin.com/company/ada" }],
    ["a port", { ...profile, profileUrl: "https://www.linkedin.com:8443/in/ada" }],
    ["user information", { ...profile, profileUrl: "https://ada@www.linkedin.com/in/ada" }],
    ["plain http", { ...profile, profileUrl: "http://www.linkedin.com/in/ada" }],
    ["an empty name", { ...profile, name: " \u0000 " }],
    ["a number for a text", { ...profile, company: 3 }],
  ])("refuses %s", (_, fields) => {
    expect(decodeLinkedInSave(payload(fields))).toBeNull();
  });

  it("refuses payloads over the size limit and keeps a photo only on LinkedIn's media host", () => {
    const padded = payload({ ...profile, headline: "y".repeat(2_600) });
    expect(padded.length).toBeGreaterThan(3_600);
    expect(decodeLinkedInSave(padded)).toBeNull();
    expect(decodeLinkedInSave(payload({ ...profile, photoUrl: "https://evil.example/p.jpg" }))?.photoUrl).toBe("");
  });

  it("encodes a profile key so that it cannot change the saved address", () => {
    const saved = decodeLinkedInSave(payload({ ...profile, profileUrl: "https://www.linkedin.com/in/ada%3Fnext%3Devil" }));
    expect(saved?.profileUrl).toBe("https://www.linkedin.com/in/ada%3Fnext%3Devil");
  });

  it("finds the payload only in a contacts link", () => {
    expect(linkedInSavePayload("/contacts#linkedin-save.abc")).toBe("abc");
    expect(linkedInSavePayload("/today#linkedin-save.abc")).toBeNull();
    expect(linkedInSavePayload("/contacts")).toBeNull();
  });
});

describe("navigation history", () => {
  it("adds no entry for the current section without a path, and one when the current entry has a path", () => {
    let history = startHistory({ page: "today" });
    expect(openEntry(history, { page: "today" })).toBe(history);
    history = openEntry(history, { page: "artifacts", path: "a1" });
    history = openEntry(history, { page: "artifacts" });
    expect(history.entries).toHaveLength(3);
  });

  it("drops forward entries when a new page opens after going back", () => {
    let history = openEntry(openEntry(startHistory(), { page: "inbox" }), { page: "photos" });
    history = goBack(history);
    history = openEntry(history, { page: "contacts" });
    expect(history.entries.map((entry) => entry.page)).toEqual(["today", "inbox", "contacts"]);
    expect(currentEntry(history).page).toBe("contacts");
    expect(canGoForward(history)).toBe(false);
  });
});

describe("frame rules", () => {
  it.each([
    ["70", 35],
    ["20", 35],
    ["", 35],
    ["40", 40],
    ["25", 25],
  ])("reads a stored agent width of %s as %s", (stored, expected) => {
    window.localStorage.setItem(kAgentWidthKey, stored);
    expect(readAgentPercent()).toBe(expected);
  });

  it("opens only the settings sections the frame knows, dropping unknown apps", () => {
    expect(settingsRequestFrom({ section: "developer" })).toBeNull();
    expect(settingsRequestFrom({ section: "permissions", app: "fax" })).toEqual({ section: "permissions", app: null });
    expect(settingsRequestFrom({ section: "permissions", app: "whatsapp" })).toEqual({ section: "permissions", app: "whatsapp" });
  });

  it("describes the settings dialog, else the current page, to the chat", () => {
    expect(pageContext({ section: "ai-usage", app: null }, { page: "today" }, { cards: 3 })).toEqual({
      schemaVersion: 1,
      pageId: "settings",
      title: "Settings",
      viewId: "ai-usage",
    });
    expect(pageContext(null, { page: "artifacts", path: "art-1" }, { pageId: "spoofed" })).toEqual({
      schemaVersion: 1,
      pageId: "artifacts",
      title: "Artifacts",
      viewId: "art-1",
    });
  });
});
