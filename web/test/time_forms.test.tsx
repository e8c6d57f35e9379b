import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ContactsPage } from "@/components/records/contacts_page";
import { HomeCalendar } from "@/components/records/home_calendar";
import { replyWaitTexts } from "@/components/replies/reply_wait_badge";
import { AccountSettings } from "@/components/account/account_settings";
import { OstrelCloudProvider } from "@/components/account/account_context";
import type { AccountContextValue } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { OvernightSettings } from "@/components/overnight/overnight_settings";
import { TodayPage } from "@/components/today/today_page";
import { TimelinePage } from "@/components/records/timeline_page";
import { PageClockProvider } from "@/components/records/page_clock";
import { ContactConversations } from "@/components/records/contact_conversations";
import { AutoReplyLog } from "@/components/auto_reply/auto_reply_log";
import { answerAccessCommands } from "./fake_bridge";

// The status lines write a time as the readers and lists do: the clock time
// today, "Yesterday", a weekday, else the day and month; never the
// browser's full date and time form.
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

const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime() / 1000;

describe("status times in the lists' form", () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [at(30, 22, 52), "22:52"],
    [at(29, 8, 5), "Yesterday"],
    [at(2, 8, 5), "2 Dec"],
  ])("the reply-wait note of activity checked at %d says %s", (checked, shown) => {
    const texts = replyWaitTexts(at(30, 9, 0), "compact", at(30, 23, 0), checked);
    expect(texts.hint).toBe(`Based on activity checked ${shown}.`);
  });

  it("Contacts says when its copy was updated", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 30, 23, 0));
    fakeBridge.handle("read_desktop_contacts", () => ({ owner: "o", rows: [{ id: "p1", name: "Dana" }], state: { total: 1, fetchedAt: at(30, 22, 50) }, matched: 1 }));
    fakeBridge.handle("list_offline_edits", () => ({ owner: "o", edits: [] }));
    render(<ContactsPage account={account} />);
    expect(await screen.findByText("1 contacts on this computer · Updated 22:50", undefined, { timeout: 5000 })).toBeTruthy();
  });

  it("Settings → Account says when the life context was loaded", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 30, 23, 0));
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "o", email: "o@example.com" }));
    const summary = { owner: "o", source: "local_cache", context: { people: [] }, displayAvatars: null, fetchedAt: at(30, 22, 50) };
    fakeBridge.handle("load_cached_ostrel_life_context", () => summary);
    fakeBridge.handle("fetch_ostrel_life_context", () => summary);
    fakeBridge.handle("fetch_ostrel_profile_avatar", () => ({ owner: "o", profileAvatar: null }));
    render(
      <OstrelCloudProvider>
        <AccountSettings />
      </OstrelCloudProvider>,
    );
    const region = await screen.findByRole("region", { name: "Your life context" }, { timeout: 5000 });
    expect(region.textContent).toContain("Loaded 22:50 · Encrypted offline summary");
  });

  it("Calendar says when its saved copy was saved", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 30, 23, 0));
    fakeBridge.handle("read_desktop_calendar", (args) => ({ owner: "o", from: args.from, to: args.to, cached: true, fetchedAt: at(29, 21, 5), items: [] }));
    fakeBridge.handle("sync_desktop_calendar", () => new Promise(() => undefined));
    render(<HomeCalendar account={account} />);
    expect(await screen.findByText(/ · Saved Yesterday$/, undefined, { timeout: 5000 })).toBeTruthy();
  });
});

// The histories and logs write an event's time in the lists' form with its
// clock time ("14:41" today, "Yesterday 02:41"), and the days of the
// Timeline as the lists write a day ("2 Dec", "31 Dec 2025").
describe("histories and logs in the lists' form", () => {
  afterEach(() => vi.useRealTimers());
  const today = at(30, 14, 41);
  const yesterday = at(29, 2, 41);
  const atNight = () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 30, 23, 0));
  };

  it("Overnight's run history", async () => {
    atNight();
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "o" }));
    fakeBridge.handle("ostrel_local_models", () => ({ servers: [] }));
    fakeBridge.handle("saved_recent_interactions", () => ({ owner: "o", inboxEnabled: false, snapshot: null, ingestion: null, storage: "encrypted_local_observation" }));
    const run = (id: string, startedAt: number) => ({ id, startedAt, trigger: "manual", state: "completed", stats: {}, log: [] });
    fakeBridge.handle("overnight_status", () => ({
      owner: "o",
      settings: { enabled: false, hour: 2, minute: 30, requirePower: true, minBattery: 30, capMinutes: 45, model: "", sources: {}, syncDigest: false, frontier: null, wake: false },
      next: "2026-12-31T02:30",
      scheduled: false,
      preferredModels: [],
      runs: [run("r1", today), run("r2", yesterday)],
    }));
    answerAccessCommands();
    render(
      <OstrelCloudProvider>
        <PermissionsProvider>
          <OvernightSettings />
        </PermissionsProvider>
      </OstrelCloudProvider>,
    );
    const history = await screen.findByRole("list", { name: "Overnight run history" }, { timeout: 5000 });
    expect(Array.from(history.querySelectorAll("li > p:first-child")).map((p) => p.textContent)).toEqual([
      "14:41 · Run now · completed",
      "Yesterday 02:41 · Run now · completed",
    ]);
  });

  it("Today's digest card", async () => {
    const now = new Date(2026, 11, 30, 23, 0).getTime();
    fakeBridge.handle("overnight_digest", () => ({ owner: "o", digest: { day: "2026-12-30", createdAt: at(30, 2, 41), markdown: "## Night", cards: [] } }));
    fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items: [] }));
    render(
      <PageClockProvider clock={{ now: () => now }}>
        <TodayPage account={account} onOpen={() => undefined} />
      </PageClockProvider>,
    );
    const card = await screen.findByRole("region", { name: "Overnight digest" }, { timeout: 5000 });
    expect(card.textContent).toContain("Prepared on this computer · 02:41");
  });

  it("the Timeline's days", async () => {
    const now = new Date(2026, 11, 30, 23, 0).getTime();
    const day = (date: string) => ({ date, events: [{ id: date, title: "Walk" }] });
    fakeBridge.handle("ostrel_timeline", () => ({ owner: "o", status: "ok", today: "2026-12-30", next: null, days: [day("2026-12-02"), day("2025-12-31")] }));
    render(
      <PageClockProvider clock={{ now: () => now }}>
        <TimelinePage account={account} />
      </PageClockProvider>,
    );
    const days = await screen.findByRole("list", { name: "Days" }, { timeout: 5000 });
    expect(days.textContent).toContain("2 Dec");
    expect(days.textContent).toContain("31 Dec 2025");
    expect(days.textContent).not.toMatch(/Dec \d{1,2}(?!\d)/);
  });

  it("a contact's conversations and LinkedIn messages", async () => {
    atNight();
    fakeBridge.handle("contact_conversations", () => ({
      owner: "o",
      personId: "p1",
      hasHandles: true,
      sources: { telegram: { items: [{ peer: "@dana", name: "Dana", basis: "explicit_link", lastAt: yesterday, sent: 1, received: 2 }] } },
      instagramUsernames: [],
    }));
    fakeBridge.handle("linkedin_contact_messages", () => ({ owner: "o", personId: "p1", profileKeys: ["k"], total: 1, messages: [{ id: "m1", direction: "incoming", sender: "Dana", body: "Hello", at: yesterday }] }));
    window.localStorage.setItem("ostrel.permissions.v1", JSON.stringify({ appAccess: { telegram: "read_only" } }));
    render(<ContactConversations owner="o" personId="p1" name="Dana" />);
    fireEvent.click(screen.getByRole("button", { name: "Show messages" }));
    fireEvent.click(screen.getByRole("button", { name: "Show LinkedIn messages" }));
    expect(await screen.findByText(/ · Last message Yesterday · 1 sent · 2 received$/, undefined, { timeout: 5000 })).toBeTruthy();
    expect(await screen.findByText("Dana · Yesterday 02:41", undefined, { timeout: 5000 })).toBeTruthy();
  });

  it("a contact's details shown from the copy on this computer", async () => {
    atNight();
    fakeBridge.handle("read_desktop_contacts", () => ({ owner: "o", rows: [{ id: "p1", name: "Dana" }], state: { total: 1, fetchedAt: today }, matched: 1 }));
    fakeBridge.handle("list_offline_edits", () => ({ owner: "o", edits: [] }));
    fakeBridge.handle("read_desktop_contact", () => ({ owner: "o", data: { person: { id: "p1", name: "Dana" } }, cached: { fetchedAt: yesterday } }));
    render(<ContactsPage account={account} />);
    fireEvent.click(await screen.findByText("Dana", undefined, { timeout: 5000 }));
    expect(
      await screen.findByText("Offline. Showing details saved on this computer Yesterday. Edits are kept here and checked against Ostrel before they are sent.", undefined, {
        timeout: 5000,
      }),
    ).toBeTruthy();
  });

  it("the auto-reply log", () => {
    atNight();
    render(<AutoReplyLog records={[{ id: "a1", name: "Dana", state: "sent", sentAt: today, text: "On my way" }, { id: "a2", name: "Ann", state: "failed", updatedAt: yesterday }]} />);
    expect(Array.from(document.querySelectorAll(".ostrel-auto-reply-log li > .os-muted")).map((e) => e.textContent)).toEqual(["14:41", "Yesterday 02:41"]);
  });
});
