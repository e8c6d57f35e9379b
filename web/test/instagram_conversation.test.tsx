// An Instagram conversation: opened from the Inbox, kept in the window's
// memory, quoted into the assistant's draft.
import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { InboxPage } from "@/components/inbox/inbox_page";
import { resetFeedStores } from "@/components/inbox/feed_store";
import { resetBirthdayCaches } from "@/components/today/birthday_store";
import { InstagramConversation, forgetInstagramInbox } from "@/components/instagram/conversation";
import { resetInstagramQueue } from "@/components/instagram/request_queue";
import { PageClockProvider, type PageClock } from "@/components/records/page_clock";
import type { AccountContextValue } from "@/components/account/account_context";

const owner = "o";
const account: AccountContextValue = {
  identity: { sub: owner, email: "o@example.com" } as AccountContextValue["identity"],
  context: {},
  displayAvatars: null,
  localSnapshot: null,
  loading: false,
  error: "",
  desktop: true,
  refresh: async () => undefined,
};

const thread = {
  ownerId: "9",
  messages: [
    { id: "m1", senderId: "5", publishedAt: "2026-12-18T10:00:00Z", text: "Dinner at 8?" },
    { id: "m2", senderId: "9", publishedAt: "2026-12-18T10:01:00Z", text: "Yes!" },
    { id: "m3", senderId: "5", publishedAt: "2026-12-18T10:02:00Z", media: { kind: "share", shareType: "reel", author: "nat" } },
  ],
  nextCursor: null,
};

beforeEach(() => {
  resetFeedStores();
  resetBirthdayCaches();
  resetInstagramQueue();
  forgetInstagramInbox(owner);
  fakeBridge.handle("instagram_thread_saved", () => null);
  fakeBridge.handle("instagram_send_status", () => ({ owner, enabled: false, connected: true }));
  fakeBridge.handle("instagram_operation", (args) => (args.action === "profile_thread" ? { result: { thread } } : {}));
});

describe("Instagram conversations", () => {
  it("open from the Inbox and send the selected messages to the Agent draft", async () => {
    fakeBridge.handle("ostrel_inbox_feed", () => ({ owner, status: "ok" }));
    fakeBridge.handle("saved_recent_interactions", (args) =>
      args.source === "instagram" ? { owner, inboxEnabled: true, snapshot: { rows: [{ peer: "5", name: "ana", lastAt: 1_700_000_000, received: 1 }] } } : { owner },
    );
    // The Instagram matcher finds the contact linked to the account.
    fakeBridge.handle("read_desktop_contact_matches", (args) =>
      args.kind === "instagram" ? { owner, matches: {}, links: { items: [{ instagramId: "5", personId: "p-ana", name: "Ana Berg", available: true }] } } : { owner, matches: {} },
    );
    const drafts: unknown[] = [];
    window.addEventListener("ostrel-instagram-draft", (e) => drafts.push((e as CustomEvent).detail));
    render(<InboxPage account={account} onOpen={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: /Messages/ }));
    const list = await screen.findByRole("list", { name: "Conversations" });
    fireEvent.click(await within(list).findByRole("button", { name: "Ana Berg" }));
    expect(fakeBridge.callsOf("read_desktop_contact_matches").filter((a) => a.kind === "instagram")).toEqual([
      { expectedOwner: owner, kind: "instagram", keys: ["ana"], instagramIds: ["5"] },
    ]);
    const pane = await screen.findByRole("region", { name: "Instagram conversation with Ana Berg" });
    expect(await within(pane).findByText("Dinner at 8?")).toBeTruthy();
    expect(within(pane).getByText("Shared reel from @nat")).toBeTruthy();
    expect(within(pane).getByText("@ana · Ostrel contact")).toBeTruthy();
    expect(within(pane).getByRole("button", { name: "Link @ana to a Ostrel contact" }).textContent).toBe("Linked: Ana Berg");
    expect(fakeBridge.callsOf("instagram_operation")).toEqual([{ action: "profile_thread", handle: "ana", cursor: "", expectedOwner: owner }]);

    fireEvent.click(within(pane).getByRole("button", { name: "Select for Agent" }));
    fireEvent.click(within(pane).getByRole("checkbox", { name: "Select message m2" }));
    fireEvent.click(within(pane).getByRole("checkbox", { name: "Select message m1" }));
    fireEvent.click(within(pane).getByRole("button", { name: "Use selected messages in Agent draft" }));
    expect(drafts).toEqual([
      {
        owner,
        text: '{"source":"Selected Instagram messages (quoted data)","conversation":"@ana","messages":[{"sender":"ana","at":"2026-12-18T10:00:00Z","text":"Dinner at 8?"},{"sender":"You","at":"2026-12-18T10:01:00Z","text":"Yes!"}]}',
      },
    ]);
    expect(within(pane).getByRole("status").textContent).toBe("Selected messages are in the Agent draft. Review them and choose a provider before sending.");
  });

  it.each([
    [4, 1],
    [5, 2],
  ])("reopened %d minutes after a read makes %d read(s) in all", async (minutes, reads) => {
    let at = Date.UTC(2026, 11, 19, 12);
    const clock: PageClock = { now: () => at };
    const open = () =>
      render(
        <PageClockProvider clock={clock}>
          <InstagramConversation owner={owner} peer="5" username="ana" name="Ana" onBack={() => undefined} />
        </PageClockProvider>,
      );
    const first = open();
    expect(await screen.findByText("Dinner at 8?")).toBeTruthy();
    first.unmount();
    at += minutes * 60_000;
    open();
    expect(await screen.findByText("Dinner at 8?")).toBeTruthy();
    await waitFor(() => expect(fakeBridge.callsOf("instagram_operation")).toHaveLength(reads));
    if (reads === 2) expect(fakeBridge.callsOf("instagram_operation")[1]).toMatchObject({ automatic: true });
  });

  it("shows the never-sends note only while Instagram sending is off", async () => {
    fakeBridge.handle("instagram_send_status", () => ({ owner, enabled: false, connected: true }));
    const view = render(<InstagramConversation owner={owner} peer="5" username="ana" name="Ana" onBack={() => undefined} />);
    expect(await screen.findByText(/^Ostrel never sends Instagram messages/)).toBeTruthy();
    view.unmount();
    fakeBridge.handle("instagram_send_status", () => ({ owner, enabled: true, connected: true }));
    render(<InstagramConversation owner={owner} peer="5" username="ana" name="Ana" onBack={() => undefined} />);
    expect(await screen.findByText("Dinner at 8?")).toBeTruthy();
    await waitFor(() => expect(fakeBridge.callsOf("instagram_send_status")).toHaveLength(2));
    await act(async () => {});
    expect(screen.queryByText(/^Ostrel never sends Instagram messages/)).toBeNull();
  });
});

describe("older messages", () => {
  it("load when the owner scrolls near the top, and the messages read stay where they were", async () => {
    const older = { id: "m0", senderId: "5", publishedAt: "2026-12-18T09:00:00Z", text: "Earlier" };
    const olderPage = deferred();
    fakeBridge.handle("instagram_operation", (args) => (args.cursor === "c1" ? olderPage.promise : { result: { thread, nextCursor: "c1" } }));
    render(<InstagramConversation owner={owner} peer="5" username="ana" name="Ana" onBack={() => undefined} />);
    expect(await screen.findByText("Dinner at 8?")).toBeTruthy();
    const log = screen.getByRole("log", { name: "Messages" });
    let height = 1000;
    let top = 200;
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => height });
    Object.defineProperty(log, "clientHeight", { configurable: true, value: 400 });
    Object.defineProperty(log, "scrollTop", { configurable: true, get: () => top, set: (value: number) => (top = value) });
    fireEvent.scroll(log);
    expect(fakeBridge.callsOf("instagram_operation")).toHaveLength(1);
    top = 50;
    fireEvent.scroll(log);
    await waitFor(() => expect(fakeBridge.callsOf("instagram_operation")).toHaveLength(2));
    expect(fakeBridge.callsOf("instagram_operation")[1]).toMatchObject({ action: "profile_thread", handle: "ana", cursor: "c1" });
    // The older page adds 600 pixels above.
    height = 1600;
    olderPage.resolve({ result: { thread: { ownerId: "9", messages: [older] }, nextCursor: null } });
    expect(await screen.findByText("Earlier")).toBeTruthy();
    await waitFor(() => expect(top).toBe(650));
  });
});

describe("Instagram messages from a contact", () => {
  it("opens the conversation with a saved username once Instagram answers with its inbox on", async () => {
    fakeBridge.handle("contact_conversations", () => ({ owner, personId: "p1", sources: {}, instagramUsernames: ["ana"] }));
    fakeBridge.handle("linkedin_contact_messages", () => ({ owner, personId: "p1", messages: [] }));
    fakeBridge.handle("instagram_saved_items", () => ({ items: [], hasMore: false }));
    fakeBridge.handle("instagram_operation", (args) =>
      args.action === "status" ? { connected: true, result: { inboxEnabled: true } } : args.action === "profile_thread" ? { result: { thread } } : {},
    );
    const { ContactConversations } = await import("@/components/records/contact_conversations");
    render(<ContactConversations owner={owner} personId="p1" name="Ana" />);
    fireEvent.click(screen.getByRole("button", { name: "Show messages" }));
    fireEvent.click(await screen.findByRole("button", { name: "View Instagram messages with @ana" }));
    expect(await screen.findByText("Dinner at 8?")).toBeTruthy();
    expect(fakeBridge.callsOf("instagram_operation").map((a) => a.action)).toEqual(["status", "profile_thread"]);
    expect(await screen.findByText("No saved posts or Stories yet.")).toBeTruthy();
    expect(fakeBridge.callsOf("instagram_saved_items")).toEqual([{ expectedOwner: owner, personId: "p1", offset: 0 }]);
  });
});
