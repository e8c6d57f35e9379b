import { afterEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ContactsPage } from "@/components/records/contacts_page";
import { HomeCalendar } from "@/components/records/home_calendar";
import { replyWaitTexts } from "@/components/replies/reply_wait_badge";
import { AccountSettings } from "@/components/account/account_settings";
import { OstrelCloudProvider } from "@/components/account/account_context";
import type { AccountContextValue } from "@/components/account/account_context";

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
