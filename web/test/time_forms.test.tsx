import { afterEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ContactsPage } from "@/components/records/contacts_page";
import { replyWaitTexts } from "@/components/replies/reply_wait_badge";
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
});
