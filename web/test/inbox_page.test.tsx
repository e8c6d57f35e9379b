import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { InboxPage } from "@/components/inbox/inbox_page";
import { MessagesTexts } from "@/components/readers/messages_reader";
import { resetFeedStores } from "@/components/inbox/feed_store";
import { resetBirthdayCaches } from "@/components/today/birthday_store";
import { defaultPermissionSettings, savePermissionSettings, withAppAccess } from "@/components/permissions/permission_settings";
import type { AccountContextValue } from "@/components/account/account_context";

const account: AccountContextValue = {
  identity: { sub: "o", email: "o@example.com" } as AccountContextValue["identity"],
  context: {},
  displayAvatars: null,
  localSnapshot: null,
  loading: false,
  error: "",
  desktop: true,
  refresh: async () => undefined,
};

beforeEach(() => {
  resetFeedStores();
  resetBirthdayCaches();
});

describe("inbox feed", () => {
  it("opens notification addresses only through the opener, as http(s) or service paths", async () => {
    fakeBridge.handle("ostrel_inbox_feed", () => ({
      owner: "o",
      status: "ok",
      notifications: [
        { id: "1", title: "Web", createdAt: 30, actionUrl: "https://example.org/a", actionLabel: "See" },
        { id: "2", title: "Local", createdAt: 20, actionUrl: "file:///etc/passwd" },
        { id: "3", title: "Path", createdAt: 10, actionUrl: "/settings/x" },
      ],
    }));
    fakeBridge.handle("plugin:opener|open_url", () => null);
    fakeBridge.handle("open_ostrel_link", () => false);
    fakeBridge.handle("ostrel_account_service", () => ({ origin: "http://localhost:41234", host: "localhost" }));
    render(<InboxPage account={account} onOpen={() => undefined} />);
    const web = await screen.findByRole("article", { name: "Web" });
    expect(within(screen.getByRole("article", { name: "Local" })).queryByRole("button")).toBeNull();
    fireEvent.click(within(web).getByRole("button", { name: "See" }));
    fireEvent.click(await within(screen.getByRole("article", { name: "Path" })).findByRole("button", { name: "Open" }));
    await waitFor(() => expect(calls.filter((c) => c.command === "plugin:opener|open_url")).toHaveLength(2));
    expect(calls.filter((c) => c.command === "plugin:opener|open_url").map((c) => c.args.url)).toEqual([
      "https://example.org/a",
      "http://localhost:41234/settings/x",
    ]);
  });
});

describe("inbox conversations", () => {
  it("shows one contact on iMessage and WhatsApp as one group with two tabs, and draws only the rows in view", async () => {
    let settings = withAppAccess(defaultPermissionSettings(), "messages", "read_only")!;
    settings = withAppAccess(settings, "whatsapp", "read_only")!;
    savePermissionSettings(settings);
    fakeBridge.handle("ostrel_inbox_feed", () => ({ owner: "o", status: "ok" }));
    const many = Array.from({ length: 500 }, (_, i) => ({ peer: `+1415555${String(i).padStart(4, "0")}`, last: 1000 - i }));
    fakeBridge.handle("imessage_local_chats", () => ({ owner: "o", chats: [{ peer: "+14155550999", last: 5000, preview: "hey" }, ...many] }));
    fakeBridge.handle("whatsapp_local_chats", () => ({ owner: "o", chats: [{ peer: "14155550999@s.whatsapp.net", number: "14155550999", lastAt: 6000 }] }));
    fakeBridge.handle("read_desktop_contact_matches", (args) => ({
      owner: "o",
      matches: (args.keys as string[]).includes("phone:+14155550999") ? { "phone:+14155550999": [{ id: "p1", name: "Dana Reyes" }] } : {},
    }));
    render(<InboxPage account={account} onOpen={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: /Messages/ }));
    const list = await screen.findByRole("list", { name: "Conversations" });
    await waitFor(() => expect(within(list).getAllByRole("listitem")[0].textContent).toContain("Dana Reyes"));
    expect(within(list).getAllByRole("listitem").length).toBeLessThan(30);
    fireEvent.click(within(list).getByRole("button", { name: "Dana Reyes" }));
    const tabs = screen.getByRole("tablist", { name: "Dana Reyes on" });
    expect(within(tabs).getAllByRole("tab").map((t) => t.textContent)).toEqual(["WhatsApp", "iMessage"]);
    fireEvent.change(screen.getByRole("searchbox", { name: "Search conversations" }), { target: { value: "555" } });
    await waitFor(() => expect(within(screen.getByRole("list", { name: "Conversations" })).getAllByRole("listitem")[0].textContent).toContain("Dana"));
  });
});

// The Messages tab lists the same numbers and addresses as the iMessage
// page, and says as it does why they are not names while Contacts is off.
describe("the Messages tab's contacts note", () => {
  it.each([
    ["off", true],
    ["read_only", false],
  ] as const)("with Contacts %s: %s", async (contacts, shown) => {
    let settings = withAppAccess(defaultPermissionSettings(), "messages", "read_only")!;
    settings = withAppAccess(settings, "contacts", contacts)!;
    savePermissionSettings(settings);
    fakeBridge.handle("ostrel_inbox_feed", () => ({ owner: "o", status: "ok" }));
    fakeBridge.handle("imessage_local_chats", () => ({ owner: "o", chats: [{ peer: "+14155550999", last: 5000, preview: "hey" }] }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner: "o", matches: {} }));
    render(<InboxPage account={account} onOpen={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: /Messages/ }));
    await screen.findByRole("list", { name: "Conversations" });
    expect(screen.queryByText(MessagesTexts.contactsOff) !== null).toBe(shown);
  });
});

describe("inbox times", () => {
  // The Inbox writes a conversation's time as the source pages do.
  it("shows today's conversation at its 24-hour time, an older one by weekday and date", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 29, 9, 30));
    const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime() / 1000;
    savePermissionSettings(withAppAccess(defaultPermissionSettings(), "messages", "read_only")!);
    fakeBridge.handle("ostrel_inbox_feed", () => ({ owner: "o", status: "ok" }));
    fakeBridge.handle("imessage_local_chats", () => ({
      owner: "o",
      chats: [
        { peer: "+14155550101", contactName: "Ann Lee", last: at(29, 4, 53) },
        { peer: "+14155550102", contactName: "Bo Chen", last: at(26, 16, 5) },
        { peer: "+14155550103", contactName: "Cy Diaz", last: at(20, 16, 5) },
      ],
    }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner: "o", matches: {} }));
    render(<InboxPage account={account} onOpen={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: /Messages/ }));
    const list = await screen.findByRole("list", { name: "Conversations" });
    await waitFor(() => expect(within(list).getAllByRole("listitem")).toHaveLength(3));
    const times = within(list)
      .getAllByRole("listitem")
      .map((row) => row.querySelector(".os-muted")?.textContent);
    expect(times).toEqual(["04:53", "Saturday", "20 Dec"]);
  });
});

describe("the Messages tab's count", () => {
  it("counts the conversations its list marks Needs reply, of the last 30 days, before the tab is opened", async () => {
    savePermissionSettings(withAppAccess(defaultPermissionSettings(), "messages", "read_only")!);
    fakeBridge.handle("ostrel_inbox_feed", () => ({ owner: "o", status: "ok" }));
    const now = Date.now() / 1000;
    fakeBridge.handle("imessage_local_chats", () => ({
      owner: "o",
      chats: [
        { peer: "+15550001", last: now - 600, lastFromMe: false },
        { peer: "+15550002", last: now - 7200, lastFromMe: false },
        { peer: "+15550003", last: now - 86_400, lastFromMe: false },
        { peer: "+15550004", last: now - 60, lastFromMe: true },
        { peer: "+15550005", last: now - 40 * 86_400, lastFromMe: false },
      ],
    }));
    fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items: [] }));
    render(<InboxPage account={account} onOpen={() => undefined} />);
    await waitFor(() => expect(screen.getByRole("tab", { name: /Messages/ }).textContent).toBe("Messages 3"));
    fireEvent.click(screen.getByRole("tab", { name: /Messages/ }));
    fireEvent.click(await screen.findByRole("button", { name: /^Needs reply/ }));
    const list = await screen.findByRole("list", { name: "Conversations" });
    await waitFor(() => expect(within(list).getAllByRole("listitem")).toHaveLength(4));
  });
});
