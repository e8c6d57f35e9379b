import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { TodayPage } from "@/components/today/today_page";
import { PeopleToReply } from "@/components/today/people_to_reply";
import { resetBirthdayCaches } from "@/components/today/birthday_store";
import { PageClockProvider } from "@/components/records/page_clock";
import type { AccountContextValue } from "@/components/account/account_context";
import { inEachZone } from "./zones";
import { PageEvents } from "@/lib/events";

// 27 February in every pinned zone: 03:00 in New York, 21:45 in Chatham.
const nowMs = Date.UTC(2027, 1, 27, 8, 0);
const clock = { now: () => nowMs };

function account(context: Record<string, unknown> = {}): AccountContextValue {
  return {
    identity: { sub: "o", email: "o@example.com" } as AccountContextValue["identity"],
    context,
    displayAvatars: null,
    localSnapshot: null,
    loading: false,
    error: "",
    desktop: true,
    refresh: async () => undefined,
  };
}

function renderToday(context?: Record<string, unknown>) {
  return render(
    <PageClockProvider clock={clock}>
      <TodayPage account={account(context)} onOpen={() => undefined} />
    </PageClockProvider>,
  );
}

const replies = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ threadId: `t${i}`, source: "messages", peer: `+1415555000${i}`, receivedAt: nowMs / 1000 - 3600 * (i + 1), name: `P${i}` }));

beforeEach(() => resetBirthdayCaches());

inEachZone("today page", () => {
  it("shows a 29 February birthday on the 28th with the age, and hides a 49-hour digest", async () => {
    fakeBridge.handle("birthday_contacts", () => ({ owner: "o", people: [{ id: "p1", name: "Lea", birthday: "2000-02-29", precision: "full" }] }));
    fakeBridge.handle("birthday_drafts", () => ({ owner: "o", drafts: {} }));
    fakeBridge.handle("birthday_channels", () => ({ owner: "o", channels: {} }));
    fakeBridge.handle("overnight_digest", () => ({
      owner: "o",
      digest: { day: "2027-02-25", createdAt: nowMs / 1000 - 49 * 3600, markdown: "## Old", cards: [{ id: "c", kind: "chat", title: "Old card", state: "ready" }] },
    }));
    fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items: [] }));
    fakeBridge.handle("interaction_sync_status", () => ({ owner: "o", sources: { messages: { enabled: true }, whatsapp: { enabled: true } } }));
    renderToday({ profile: { name: "Sam Ortiz" }, location: { timezone: "UTC" }, upcoming_events: [{ id: "e", title: "Past", date: "2027-02-27", time: "07:00" }, { id: "f", title: "Dinner", date: "2027-02-27", time: "19:30" }] });
    const birthdays = await screen.findByRole("region", { name: "Birthdays today and tomorrow" });
    expect(birthdays.textContent).toContain("Tomorrow · Turning 27");
    expect(screen.getByRole("heading", { name: "Your day, Sam." })).toBeTruthy();
    expect(await screen.findByText("Nobody is waiting on a reply in iMessage and WhatsApp.")).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Overnight digest" })).toBeNull();
    const coming = screen.getByRole("region", { name: "Coming up" });
    expect(coming.textContent).toContain("Dinner");
    expect(coming.textContent).not.toContain("Past");
  });

  it.each([
    [5, false],
    [6, true],
  ])("with %i people waiting the search shows: %s", async (n, shown) => {
    fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items: replies(n) }));
    renderToday();
    const section = await screen.findByRole("region", { name: "People to reply to" });
    await within(section).findByText(`P${n - 1}`);
    expect(within(section).queryByRole("searchbox", { name: "Search people to reply to" }) !== null).toBe(shown);
  });
});

describe("People to reply to drafting", () => {
  it("starts the page's background drafting for the owed replies, Instagram included", async () => {
    const now = Date.UTC(2027, 1, 27, 8, 0);
    fakeBridge.handle("interaction_sync_status", () => ({ owner: "o", sources: {} }));
    fakeBridge.handle("reply_owed_list", () => ({
      owner: "o",
      settings: { autoDraft: true },
      items: [{ threadId: "ig-auto", source: "instagram", peer: "4242", name: "Ig Person", receivedAt: now / 1000 - 3600 }],
    }));
    fakeBridge.handle("draft_reply_suggestion", () => ({ owner: "o", saved: true }));
    render(<PeopleToReply owner="o" nowMs={now} />);
    await waitFor(() => expect(fakeBridge.callsOf("draft_reply_suggestion")).toHaveLength(1));
    expect(fakeBridge.callsOf("draft_reply_suggestion")[0]).toMatchObject({ expectedOwner: "o", source: "instagram", peer: "4242", background: true });
  });
});

describe("People to reply to with nothing synced", () => {
  it("opens Local app access under the name its entry has", async () => {
    fakeBridge.handle("interaction_sync_status", () => ({ owner: "o", sources: {} }));
    fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items: [] }));
    const opened: unknown[] = [];
    const listener = (event: Event) => opened.push((event as CustomEvent).detail);
    window.addEventListener(PageEvents.openWorkspaceSettings, listener);
    render(<PeopleToReply owner="o" nowMs={Date.UTC(2027, 1, 27, 8, 0)} />);
    fireEvent.click(await screen.findByRole("button", { name: "Open Local app access" }));
    window.removeEventListener(PageEvents.openWorkspaceSettings, listener);
    expect(opened).toEqual([{ section: "permissions" }]);
    expect(screen.queryByRole("button", { name: "Open Permissions" })).toBeNull();
  });
});

describe("People to reply to menu", () => {
  // Only Instagram opens here, in the browser: Linux has no Messages or WhatsApp app.
  it.each([
    ["messages", "Open in iMessage", false],
    ["whatsapp", "Open in WhatsApp", false],
    ["instagram", "Open in Instagram", true],
  ])("for a %s conversation offers %s: %s", async (source, label, offered) => {
    const now = Date.UTC(2027, 1, 27, 8, 0);
    fakeBridge.handle("interaction_sync_status", () => ({ owner: "o", sources: {} }));
    fakeBridge.handle("reply_owed_list", () => ({
      owner: "o",
      items: [{ threadId: "t1", source, peer: source === "instagram" ? "4242" : "+14155550100", name: "Ada", receivedAt: now / 1000 - 3600 }],
    }));
    fakeBridge.handle("open_reply_app", () => null);
    render(<PeopleToReply owner="o" nowMs={now} />);
    fireEvent.click(await screen.findByRole("button", { name: "More for Ada" }));
    const menu = screen.getByRole("menu");
    expect(within(menu).getByRole("menuitem", { name: "Mark as handled" })).toBeTruthy();
    const open = within(menu).queryByRole("menuitem", { name: label });
    expect(open !== null).toBe(offered);
    if (open) {
      fireEvent.click(open);
      await waitFor(() => expect(fakeBridge.callsOf("open_reply_app")).toEqual([{ expectedOwner: "o", source, peer: "4242" }]));
    }
  });
});
