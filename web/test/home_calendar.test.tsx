import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { HomeCalendar } from "@/components/records/home_calendar";
import { PageClockProvider } from "@/components/records/page_clock";
import type { AccountContextValue } from "@/components/account/account_context";
import { inEachZone } from "./zones";
import { kPageDetailEvent } from "@/components/records/page_detail";

const account: AccountContextValue = {
  identity: { sub: "o", email: "o@example.com" } as AccountContextValue["identity"],
  context: { location: { timezone: "Europe/Berlin" } },
  displayAvatars: null,
  localSnapshot: null,
  loading: false,
  error: "",
  desktop: true,
  refresh: async () => undefined,
};
const clock = { now: () => Date.UTC(2026, 11, 18, 10, 0) };

inEachZone("home calendar", () => {
  it("draws 42 days from the Monday before the 1st and ignores an answer for a range already left", async () => {
    const pending: Array<(value: unknown) => void> = [];
    fakeBridge.handle("read_desktop_calendar", (args) => new Promise((resolve) => pending.push(() => resolve({ owner: "o", from: args.from, to: args.to, cached: true, items: [{ id: "x", title: `Range ${args.from}`, event_date: "2026-12-18" }] }))));
    fakeBridge.handle("sync_desktop_calendar", () => new Promise(() => undefined));
    render(
      <PageClockProvider clock={clock}>
        <HomeCalendar account={account} />
      </PageClockProvider>,
    );
    const grid = screen.getByRole("grid", { name: "month calendar" });
    const cells = within(grid).getAllByRole("gridcell");
    expect(cells).toHaveLength(42);
    expect(cells[0].getAttribute("aria-label")).toMatch(/^Monday, 30 November 2026|^Monday, November 30, 2026/);
    fireEvent.click(screen.getByRole("button", { name: "Next month" }));
    await waitFor(() => expect(calls.filter((c) => c.command === "read_desktop_calendar")).toHaveLength(2));
    expect(calls.map((c) => c.args.from).filter(Boolean)).toContain("2026-12-28");
    await act(async () => pending[0](null));
    expect(screen.queryByText(/Range 2026-11-30/)).toBeNull();
  });

  it("tells the chat the mode, the chosen day and the visible records", async () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(kPageDetailEvent, listener);
    fakeBridge.handle("read_desktop_calendar", (args) => ({ owner: "o", from: args.from, to: args.to, cached: true, items: [{ id: "e1", title: "Lunch", event_date: "2026-12-18", event_time: "12:00" }] }));
    fakeBridge.handle("sync_desktop_calendar", () => new Promise(() => undefined));
    render(
      <PageClockProvider clock={clock}>
        <HomeCalendar account={account} />
      </PageClockProvider>,
    );
    await waitFor(() =>
      expect(seen.at(-1)).toEqual({ viewId: "month", selectedDate: "2026-12-18", records: [{ id: "e1", title: "Lunch", date: "2026-12-18", time: "12:00" }] }),
    );
    window.removeEventListener(kPageDetailEvent, listener);
  });

  it("refreshes again once the running refresh ends when the calendar changed meanwhile", async () => {
    const syncs: Array<(value: unknown) => void> = [];
    fakeBridge.handle("read_desktop_calendar", (args) => ({ owner: "o", from: args.from, to: args.to, cached: true, items: [] }));
    fakeBridge.handle("sync_desktop_calendar", (args) => new Promise((resolve) => syncs.push(() => resolve({ owner: "o", from: args.from, to: args.to, cached: true, items: [{ id: "n", title: `Sync ${syncs.length}`, event_date: "2026-12-18" }] }))));
    render(
      <PageClockProvider clock={clock}>
        <HomeCalendar account={account} />
      </PageClockProvider>,
    );
    await waitFor(() => expect(syncs).toHaveLength(1));
    act(() => {
      window.dispatchEvent(new CustomEvent("ostrel-calendar-changed", { detail: { owner: "o" } }));
    });
    // No second refresh while the first one runs: the back end would refuse it.
    expect(calls.filter((c) => c.command === "sync_desktop_calendar")).toHaveLength(1);
    await act(async () => syncs[0](null));
    await waitFor(() => expect(syncs).toHaveLength(2));
  });
});
