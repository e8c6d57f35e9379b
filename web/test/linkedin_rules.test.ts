import { describe, expect, it } from "vitest";
import {
  count,
  importAllowed,
  initialChoices,
  mayContinue,
  offersReconnect,
  resultCounts,
  resultHeadline,
  totalsText,
  type LinkedInPreview,
} from "@/components/integrations/linkedin_rules";

const on = { useNameMatches: true, includeMessages: true };

describe("LinkedIn import rules", () => {
  it.each([
    [1, "1 contact"],
    [2, "2 contacts"],
    [0, "0 contacts"],
    [12345, `${(12345).toLocaleString()} contacts`],
  ])("count %i", (n, text) => {
    expect(count(n, "contact")).toBe(text);
  });

  it.each<[string, LinkedInPreview, typeof on, boolean, string]>([
    ["nothing to change", { token: "t" }, on, false, "No contacts will change."],
    ["messages only", { token: "t", messages: { ownerKnown: true, count: 4, conversations: 2 } }, on, true, "No contacts will change."],
    ["messages, owner unknown", { token: "t", messages: { ownerKnown: false, count: 4 } }, on, false, "No contacts will change."],
    ["messages left out", { token: "t", messages: { ownerKnown: true, count: 4 } }, { ...on, includeMessages: false }, false, "No contacts will change."],
    [
      "new and matched",
      { token: "t", new: 3, linked: 1, emailMatches: 2, nameMatches: 5 },
      on,
      true,
      "Import creates 3 contacts and saves LinkedIn on 11 contacts in your Ostrel account.",
    ],
    [
      "name matches off",
      { token: "t", new: 1, nameMatches: 5 },
      { ...on, useNameMatches: false },
      true,
      "Import creates 1 contact and saves LinkedIn on 1 contact in your Ostrel account.",
    ],
    ["only name matches, off", { token: "t", nameMatches: 5 }, { ...on, useNameMatches: false }, false, "No contacts will change."],
  ])("%s", (_, preview, choices, allowed, text) => {
    expect(importAllowed(preview, choices)).toBe(allowed);
    expect(totalsText(preview, choices)).toBe(text);
  });

  it("starts with name matches on and messages on exactly when counted", () => {
    expect(initialChoices({ token: "t" })).toEqual({ useNameMatches: true, includeMessages: false });
    expect(initialChoices({ token: "t", messages: { count: 2 } })).toEqual({ useNameMatches: true, includeMessages: true });
  });

  it("writes the result lines and offers to continue", () => {
    expect(resultHeadline({ cancelled: true, done: 3, total: 10 })).toEqual({ text: "Import stopped after 3 of 10.", tone: "amber" });
    expect(resultHeadline({ failed: 1 }).text).toBe("Import finished with some contacts not saved.");
    expect(resultHeadline({ created: 2 })).toEqual({ text: "Import finished.", tone: "green" });
    expect(resultCounts({ created: 1, updated: 2, existingByName: 1, failed: 3 })).toBe(
      "1 new contact · 2 existing contacts updated · 1 contact already in Ostrel with the same name · 3 contacts not saved",
    );
    expect(mayContinue({ cancelled: true }, true)).toBe(true);
    expect(mayContinue({ cancelled: true }, false)).toBe(false);
    expect(mayContinue({ created: 1 }, true)).toBe(false);
  });

  it.each([
    ["Ostrel did not grant contact access", true],
    ["Please RECONNECT OSTREL SYNC", true],
    ["authorization expired", true],
    ["network down", false],
  ])("reconnect offered for %j", (text, offered) => {
    expect(offersReconnect(text)).toBe(offered);
  });
});
