// "Direct messages with @name": the person's conversation panel, its read
// rule, its senders and its pause gate.
import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { InstagramDirectMessages } from "@/components/instagram/dm_panel";
import { resetInstagramQueue } from "@/components/instagram/request_queue";
import { forgetInstagramInbox } from "@/components/instagram/conversation";
import { PageClockProvider, type PageClock } from "@/components/records/page_clock";

const owner = "o";
let at = Date.UTC(2026, 11, 18, 12, 0);
const clock: PageClock = { now: () => at };

const thread = {
  id: "555",
  ownerId: "42",
  participants: [
    { id: "42", username: "owner.one" },
    { id: "7", username: "ana" },
  ],
  messages: [
    { id: "m2", senderId: "42", publishedAt: "2026-12-18T10:01:00Z", text: "Yes!", media: null, unsupported: false },
    { id: "m1", senderId: "7", publishedAt: "2026-12-18T10:00:00Z", text: "Dinner at 8?", media: null, unsupported: false },
    { id: "m3", senderId: "8", publishedAt: "2026-12-18T10:02:00Z", text: "Hi from the side", media: null, unsupported: false },
    { id: "m4", senderId: "7", publishedAt: "2026-12-18T10:03:00Z", text: "", media: { kind: "disappearing", label: "Disappearing photo" }, unsupported: true },
  ],
};

function reads() {
  return fakeBridge.callsOf("instagram_operation").filter((c) => c.action === "profile_thread");
}

function panel(props: Partial<Parameters<typeof InstagramDirectMessages>[0]> = {}) {
  return (
    <PageClockProvider clock={clock}>
      <InstagramDirectMessages owner={owner} username="ana" inboxEnabled onInboxChanged={() => undefined} {...props} />
    </PageClockProvider>
  );
}

beforeEach(() => {
  at = Date.UTC(2026, 11, 18, 12, 0);
  resetInstagramQueue();
  forgetInstagramInbox(owner);
  fakeBridge.handle("instagram_inbox_view_status", () => ({ owner, pause: null }));
  fakeBridge.handle("instagram_operation", (args) => (args.action === "profile_thread" ? { result: { thread, nextCursor: null } } : {}));
});

describe("The person's direct messages panel", () => {
  it("reads the conversation once a minute at most and names each sender", async () => {
    const view = render(panel());
    const log = await screen.findByRole("log", { name: "Messages with @ana" });
    expect(await within(log).findByText("Dinner at 8?")).toBeTruthy();
    const senders = within(log).getAllByText(/ · /).map((e) => e.textContent!.split(" · ")[0]);
    expect(senders).toEqual(["ana", "You", "Unknown sender", "ana"]);
    expect(within(log).getByText("Unsupported or disappearing message")).toBeTruthy();
    expect(reads()).toEqual([{ action: "profile_thread", handle: "ana", cursor: "", expectedOwner: owner }]);

    // Within the minute nothing is read again, unless the owner asks.
    at += 30_000;
    view.rerender(panel({ suspended: true }));
    view.rerender(panel());
    await act(async () => undefined);
    expect(reads()).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "Refresh conversation" }));
    await waitFor(() => expect(reads()).toHaveLength(2));
  });

  it("does not read again after a failure until the owner refreshes", async () => {
    let fail = true;
    fakeBridge.handle("instagram_operation", () => {
      if (fail) throw new Error("");
      return { result: { thread: null, nextCursor: null } };
    });
    const view = render(panel());
    expect(await screen.findByText("Messages could not refresh. Check Instagram for a connection request, or retry.")).toBeTruthy();
    at += 120_000;
    view.rerender(panel({ suspended: true }));
    view.rerender(panel());
    await act(async () => undefined);
    expect(reads()).toHaveLength(1);
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Refresh conversation" }));
    expect(await screen.findByText("Instagram did not return a direct conversation with this account.")).toBeTruthy();
    expect(screen.queryByText(/could not refresh/)).toBeNull();
  });

  it("adds older pages to the same thread", async () => {
    const older = deferred<unknown>();
    fakeBridge.handle("instagram_operation", (args) =>
      args.cursor === "c1" ? older.promise : { result: { thread: { ...thread, messages: thread.messages.slice(0, 2) }, nextCursor: "c1" } },
    );
    render(panel());
    fireEvent.click(await screen.findByRole("button", { name: "Load older messages" }));
    await act(async () => older.resolve({ result: { thread: { ...thread, messages: [{ id: "m0", senderId: "7", publishedAt: "2026-12-18T09:00:00Z", text: "Earlier" }] }, nextCursor: null } }));
    const log = screen.getByRole("log", { name: "Messages with @ana" });
    await waitFor(() => expect(within(log).getByText("Earlier")).toBeTruthy());
    expect(within(log).getByText("Dinner at 8?")).toBeTruthy();
    expect(within(log).queryByRole("button", { name: "Load older messages" })).toBeNull();
    expect(reads().map((c) => c.cursor)).toEqual(["", "c1"]);
  });

  it("reads nothing while Instagram reads are paused", async () => {
    fakeBridge.handle("instagram_inbox_view_status", () => ({ owner, pause: { reason: "challenge", retryAt: at / 1000 + 3_600 } }));
    render(panel());
    expect(await screen.findByText("Instagram reads are paused, so this conversation was not opened.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Refresh conversation" }) as HTMLButtonElement).disabled).toBe(true);
    expect(reads()).toEqual([]);
  });

  it("is quiet while suspended and reads once it is not", async () => {
    const view = render(panel({ suspended: true }));
    await act(async () => undefined);
    expect(reads()).toEqual([]);
    view.rerender(panel());
    await waitFor(() => expect(reads()).toHaveLength(1));
  });
});
