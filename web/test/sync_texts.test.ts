import { describe, expect, it } from "vitest";
import {
  avatarLine,
  contactUpdateLine,
  instagramSyncNow,
  messageSyncLine,
  relativeTime,
  rereadDelayMs,
  syncErrorText,
  telegramMediaText,
} from "@/components/sync/sync_texts";
import { contactsPermissionLine, contactsPermissionOf } from "@/components/permissions/contacts_permission";

const now = 1_766_000_000_000;
const ago = (seconds: number) => now / 1000 - seconds;

describe("sync texts", () => {
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [5400, "2 h ago"],
    [86_400 * 2.6, "3 d ago"],
  ])("%i seconds ago", (seconds, text) => {
    expect(relativeTime(ago(seconds), now)).toBe(text);
  });

  it.each([
    [{}, {}, "Not synced yet"],
    [{ lastSuccessAt: ago(120), lastRows: 1, pending: 3 }, {}, "Last synced 2 min ago · 1 update · 3 waiting"],
    [{ lastSuccessAt: ago(10), lastRows: 4 }, { state: "running" }, "Syncing…"],
  ])("contact updates %j %j", (saved, live, text) => {
    expect(contactUpdateLine(saved, live, now)).toBe(text);
  });

  it("joins the message sync line", () => {
    expect(
      messageSyncLine({ lastSuccessAt: ago(30), synced: 1200, pending: 2, pendingDownloads: 1, unavailableMedia: 1, historyPartial: true }, now),
    ).toBe(`Last synced just now · ${(1200).toLocaleString()} messages synced · 2 waiting · 1 photo or video downloading · 1 attachment couldn’t be saved · Older messages are still being copied`);
    expect(messageSyncLine({ pendingDownloads: 2 }, now)).toBe("Not synced yet · 2 photos or videos downloading");
  });

  it.each([
    ["messages", "quota_exceeded", "Your Ostrel message storage is full. Syncing has paused."],
    ["messages", "mystery", "Sync paused. Retrying automatically."],
    ["contacts", "source_unavailable", "This app could not be read. Check that the app has synced on this computer and that its files are readable."],
    ["instagram", "source_unavailable", "Instagram DM activity could not be read. Retrying in a while."],
    ["instagram", "offline", "Could not reach Ostrel. Retrying automatically."],
    ["contacts", "", ""],
  ] as const)("%s error %j", (table, key, text) => {
    expect(syncErrorText(table, key)).toBe(text);
  });

  it.each([
    [["audio/ogg"], true, "Photos, videos, voice notes and files of the types", "; others are listed"],
    [["image/jpeg"], true, "Photos, videos and files of the types", "; others, such as voice notes, are listed"],
    [undefined, false, "Photos, videos and files of the types", "; others are listed"],
  ])("Telegram media %j reachable %s", (types, reachable, kinds, others) => {
    const text = telegramMediaText(types, reachable, true);
    expect(text).toContain("Telegram messages come only from the Telegram live connection below.");
    expect(text).toContain(kinds);
    expect(text).toContain(others);
  });

  // Without the Telegram helper there is no live connection card below.
  it("says without the Telegram helper that nothing syncs from Telegram", () => {
    const text = telegramMediaText(["audio/ogg"], true, false);
    expect(text).toBe(
      "Telegram messages come only from the Telegram live connection, whose helper is not installed on this computer, so no Telegram messages sync. A Telegram Desktop JSON export you choose is never uploaded.",
    );
  });

  it.each([
    [{ state: "cooldown", retryAt: now / 1000 + 90 }, false, { enabled: false, note: "Checked Instagram recently. Sync now is available again in 2 min." }],
    [{ state: "cooldown", retryAt: now / 1000 - 1 }, false, { enabled: true, note: "" }],
    [
      { state: "paused", reason: "challenge", retryAt: now / 1000 + 7200 },
      false,
      { enabled: false, note: "Instagram asked to verify your account. Ostrel is waiting before reading Instagram again (about 2 h) and never retries around it." },
    ],
    [{ state: "paused", reason: "odd", retryAt: now / 1000 + 30 }, false, { enabled: false, note: "Instagram reads are paused. Ostrel is waiting before reading Instagram again (about 1 min) and never retries around it." }],
    [{ state: "started" }, false, { enabled: false, note: "Checking Instagram now." }],
    [{ state: "off" }, false, { enabled: false, note: "" }],
    [{ state: "disconnected" }, false, { enabled: false, note: "Connect Instagram to sync now." }],
    [{ state: "done" }, true, { enabled: false, note: "" }],
    [undefined, false, { enabled: true, note: "" }],
  ])("Instagram sync now %j running %s", (syncNow, running, expected) => {
    expect(instagramSyncNow(syncNow, running, now)).toEqual(expected);
  });

  it.each([
    [now / 1000 + 90, 60_000],
    [now / 1000 + 20, 20_500],
    [now / 1000 + 7200, 900_000],
    [now / 1000 - 5, null],
    [undefined, null],
  ])("re-reads at %s after %s ms", (retryAt, delay) => {
    expect(rereadDelayMs(retryAt, now)).toBe(delay);
  });

  it("writes the contact photo line", () => {
    expect(avatarLine({ sync: false, handles: 1 }, now)).toBe("1 photo on this computer");
    expect(avatarLine({ sync: true, handles: 12, uploaded: 10, pending: 2, lastRunAt: ago(300) }, now)).toBe(
      "12 photos on this computer · 10 copied to Ostrel · 2 waiting · checked 5 min ago",
    );
  });
});

describe("permission lines", () => {
  it.each([
    [{ status: "authorized" }, "read_only", "Ostrel can read the address book on this computer", false, false],
    [{ status: "limited" }, "off", "Ostrel can read some of the address book on this computer", false, false],
    [{ status: "not_determined" }, "off", "Ostrel reads the address book once you choose Read only", false, false],
    [{ status: "denied" }, "read_only", "Not allowed on this computer. Contact photos stay off until the address book allows Ostrel.", true, false],
    [{ status: "denied" }, "off", "Not allowed on this computer. Contact photos stay off until the address book allows Ostrel.", false, false],
    [{ status: "restricted" }, "read_only", "Contacts access is restricted on this computer.", false, false],
    [{ status: "granted" }, "read_only", "No address book can be read on this computer now", false, false],
    [null, "read_only", "No address book can be read on this computer now", false, false],
  ] as const)("Contacts %j with the mode %s", (answer, mode, text, warn, offerSettings) => {
    expect(contactsPermissionLine(contactsPermissionOf(answer), mode)).toEqual({ text, warn, offerSettings });
  });
});
