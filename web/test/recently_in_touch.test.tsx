import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { automaticRetryDelay, type IngestionJob } from "@/components/recent/recent_rules";
import { InstagramRecentCard, RecentSourceCard } from "@/components/recent/recently_in_touch";
import { LocalConversationPanel, shownThreadMessages, threadContent, type ThreadMessage } from "@/components/recent/local_conversation_panel";
import { MessagesReader } from "@/components/readers/messages_reader";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

process.env.TZ = "Pacific/Chatham";

const owner = "owner-1";
const now = 1_800_000_000_000;

describe("saved import retries", () => {
  const job = (over: Partial<IngestionJob>): IngestionJob => ({ id: "j", state: "pending", attempts: 1, ...over });
  it.each([
    ["two minutes away", job({ retryAt: now / 1000 + 120 }), 60_000],
    ["in the past", job({ retryAt: now / 1000 - 5 }), 250],
    ["ten seconds away", job({ state: "failed", retryAt: now / 1000 + 10 }), 10_000],
    ["after eight attempts", job({ attempts: 8, retryAt: now / 1000 }), null],
    ["collecting", job({ state: "collecting" }), null],
    ["completed", job({ state: "completed" }), null],
  ])("a job %s retries after %j ms", (_name, value, delay) => {
    expect(automaticRetryDelay(value, false, false, false, now)).toBe(delay);
  });

  it("does not retry while stopped, busy or off", () => {
    const value = job({ retryAt: now / 1000 });
    expect(automaticRetryDelay(value, true, false, false, now)).toBeNull();
    expect(automaticRetryDelay(value, false, true, false, now)).toBeNull();
    expect(automaticRetryDelay(value, false, false, true, now)).toBeNull();
  });
});

describe("local conversation panel rules", () => {
  it("never shows an unconfirmed picture and leaves hidden and disappearing messages out", () => {
    const messages: ThreadMessage[] = [
      { id: "1", at: 1, sent: false, photo: "unconfirmed", text: "look" },
      { id: "2", at: 2, sent: false, photo: "hidden" },
      { id: "3", at: 3, sent: true, text: "gone", disappearing: true },
      { id: "4", at: 4, sent: false, kind: "audio" },
      { id: "5", at: 5, sent: false, kind: "hologram" },
      { id: "6", at: 6, sent: false, kind: "text" },
    ];
    const shown = shownThreadMessages(messages);
    expect(shown.map((m) => m.id)).toEqual(["1", "4", "5", "6"]);
    expect(shown.map(threadContent)).toEqual([
      { kind: "unconfirmed" },
      { kind: "other", label: "Voice message" },
      { kind: "other", label: "Attachment" },
      { kind: "none" },
    ]);
  });

  it("asks for no thumbnail of an unconfirmed photo", async () => {
    fakeBridge.handle("whatsapp_local_conversation", () => ({
      owner,
      name: "Dana",
      messages: [
        { id: "1", at: 1_700_000_000, sent: false, photo: "unconfirmed" },
        { id: "2", at: 1_700_000_060, sent: false, photo: "photo", text: "caption" },
      ],
    }));
    fakeBridge.handle("whatsapp_local_media_thumbnail", () => ({ owner, image: null }));
    render(<LocalConversationPanel owner={owner} source="whatsapp" peer="15551234567@s.whatsapp.net" mode="read_only" onClose={() => undefined} />);
    expect(await screen.findByText("Photo · On this computer, but not shown because Ostrel can’t confirm it isn’t view-once")).toBeTruthy();
    expect(await screen.findByText("Photo · couldn’t be shown here")).toBeTruthy();
    expect(fakeBridge.callsOf("whatsapp_local_media_thumbnail")).toEqual([{ expectedOwner: owner, peer: "15551234567@s.whatsapp.net", id: "2" }]);
    expect(screen.getByRole("region", { name: "Messages with Dana" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Enable reviewed interaction" })).toBeTruthy();
  });
});

describe("recent source card", () => {
  it("shows a failed read without a settings button that opens nothing, and re-reads the saved snapshot", async () => {
    fakeBridge.handle("saved_recent_interactions", () => ({ owner, snapshot: null, ingestion: null }));
    fakeBridge.handle("recent_local_interactions", () => {
      throw new Error("Messages data cannot open. Check that Ostrel can read it.");
    });
    render(<RecentSourceCard owner={owner} source="messages" mode="read_only" />);
    fireEvent.click(screen.getByRole("button", { name: "Read recent activity" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Messages data cannot open. Check that Ostrel can read it.");
    expect(screen.queryByRole("button", { name: /settings/i })).toBeNull();
    await waitFor(() => expect(fakeBridge.callsOf("saved_recent_interactions")).toHaveLength(2));
  });

  it("shows a snapshot's rows with contact status and counts", async () => {
    fakeBridge.handle("saved_recent_interactions", () => ({
      owner,
      snapshot: {
        owner,
        checkedAt: 1_700_000_000,
        partial: true,
        rows: [
          { peer: "+14155550100", name: "Row Name", lastAt: 1_700_000_000, sent: 3, received: 4 },
          { peer: "+14155550101", name: "Other", lastAt: 1_700_000_000, sent: 0, received: 1 },
        ],
      },
    }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: { "phone:+14155550100": [{ name: "Ann Lee", basis: "explicit_link" }] } }));
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null }));
    render(<RecentSourceCard owner={owner} source="messages" mode="read_only" />);
    expect(await screen.findByText("Ann Lee")).toBeTruthy();
    expect(screen.getByText(/^Linked Ostrel contact · /)).toBeTruthy();
    expect(screen.getByText("3 sent · 4 received")).toBeTruthy();
    expect(screen.getByText(/Partial window; records may be missing/)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /Link .* to a Ostrel contact|Change contact link/ })).toHaveLength(2);
  });

  it("retries a pending import on its own and stops after a failure until retried by hand", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(now);
    fakeBridge.handle("saved_recent_interactions", () => ({ owner, ingestion: { id: "job-1", state: "pending", attempts: 1, retryAt: now / 1000 + 120 } }));
    fakeBridge.handle("control_recent_ingestion", () => {
      throw new Error("");
    });
    render(<RecentSourceCard owner={owner} source="whatsapp" mode="read_only" />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText("Saved metadata is waiting to finish importing. Existing observations are preserved.")).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(59_999));
    expect(fakeBridge.callsOf("control_recent_ingestion")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(fakeBridge.callsOf("control_recent_ingestion")).toEqual([{ expectedOwner: owner, source: "whatsapp", accessMode: "read_only", job: "job-1", cancel: false }]);
    expect(screen.getByText("Saved import could not finish. Your existing observations are preserved.")).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(120_000));
    expect(fakeBridge.callsOf("control_recent_ingestion")).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry saved import" })));
    expect(fakeBridge.callsOf("control_recent_ingestion")).toHaveLength(2);
  });

  it("cancels Signal's operations when its card goes away while on", async () => {
    fakeBridge.handle("saved_recent_interactions", () => ({ owner }));
    fakeBridge.handle("signal_cancel_operations", () => null);
    const { unmount } = render(<RecentSourceCard owner={owner} source="signal" mode="read_only" />);
    unmount();
    expect(fakeBridge.callsOf("signal_cancel_operations")).toHaveLength(1);
    render(<RecentSourceCard owner={owner} source="signal" mode="off" />).unmount();
    expect(fakeBridge.callsOf("signal_cancel_operations")).toHaveLength(1);
  });
});

describe("Instagram recent card", () => {
  it("counts the snapshot only while the inbox is on and offers a link chip to unmatched rows", async () => {
    let inbox = false;
    fakeBridge.handle("saved_recent_interactions", () => ({
      owner,
      inboxEnabled: inbox,
      snapshot: {
        checkedAt: 1_700_000_000,
        rows: [
          { peer: "111", name: "ann.b", lastAt: 1_700_000_000, lastFromMe: false },
          { peer: "222", name: "cat", lastAt: 1_700_000_000, lastFromMe: true },
        ],
      },
    }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: { cat: [{ name: "Cat Lee" }] }, links: { items: [] } }));
    fakeBridge.handle("reply_owed_list", () => ({ owner, items: [] }));
    render(<InstagramRecentCard owner={owner} />);
    expect(await screen.findByText("Instagram inbox off · no messages are accessed.")).toBeTruthy();
    inbox = true;
    await act(async () => fakeBridge.emit("ostrel-interaction-sync-changed", { owner, source: "instagram" }));
    expect(await screen.findByText("Cat Lee")).toBeTruthy();
    expect(screen.getByText("@ann.b")).toBeTruthy();
    expect(screen.getByText("Last message sent")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Link @ann.b to a Ostrel contact" }).textContent).toBe("Link contact");
    expect(screen.queryByRole("button", { name: "Link @cat to a Ostrel contact" })).toBeNull();
    // Deferred: the chip reads nothing until it is opened.
    expect(fakeBridge.callsOf("instagram_contact_link")).toHaveLength(0);
  });
});

describe("reviewed iMessage from the reader", () => {
  it("reviews the exact text and recipient and sends once however often confirm is pressed", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { messages: "interact" }, reviewedMessaging: { messages: true } }));
    for (const command of ["messaging_set_access", "signal_set_access", "telegram_set_access", "contacts_set_access", "interaction_sync_configure", "check_full_disk_access"]) {
      fakeBridge.handle(command, () => null);
    }
    fakeBridge.handle("imessage_local_chats", () => ({ owner, chats: [{ peer: "+14155550100", last: 1_700_000_000, preview: "Dinner?", lastFromMe: false }] }));
    fakeBridge.handle("imessage_local_revision", () => ({ owner, revision: "1" }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: {} }));
    fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
    fakeBridge.handle("source_avatars_lookup", () => ({ owner, photos: {} }));
    fakeBridge.handle("reply_owed_list", () => ({ owner, items: [] }));
    fakeBridge.handle("imessage_local_conversation", () => ({ owner, messages: [{ id: "1", at: 1_700_000_000, sent: false, text: "Dinner?" }] }));
    fakeBridge.handle("prepare_local_message", (args) => ({
      draft: { id: "send-1", peer: args.peer, text: args.text, source: "messages" },
      state: "prepared",
    }));
    let confirm: (value: unknown) => void = () => undefined;
    fakeBridge.handle("confirm_local_message", () => new Promise((resolve) => (confirm = resolve)));
    render(
      <PermissionsProvider>
        <MessagesReader owner={owner} />
      </PermissionsProvider>,
    );
    fireEvent.click(await screen.findByText("Dinner?", { selector: ".ostrel-chat-row-preview" }));
    const box = await screen.findByLabelText("Message text");
    fireEvent.change(box, { target: { value: "Yes, 7pm works" } });
    fireEvent.click(screen.getByRole("button", { name: "Review message" }));
    expect(await screen.findByText("iMessage recipient: +14155550100")).toBeTruthy();
    expect(screen.getByText("Yes, 7pm works", { selector: "pre" })).toBeTruthy();
    const send = screen.getByRole("button", { name: "Confirm and send iMessage" });
    fireEvent.click(send);
    fireEvent.click(send);
    // The send switch is asked again before the confirm goes out.
    await waitFor(() => expect(fakeBridge.callsOf("confirm_local_message")).toHaveLength(1));
    await act(async () => confirm({ draft: { id: "send-1", peer: "+14155550100", text: "Yes, 7pm works" }, state: "submitted" }));
    expect(await screen.findByText("Sent from Ostrel · delivery unverified")).toBeTruthy();
    expect(fakeBridge.callsOf("confirm_local_message")).toEqual([{ expectedOwner: owner, id: "send-1" }]);
    expect(fakeBridge.callsOf("prepare_local_message")).toEqual([{ expectedOwner: owner, source: "messages", peer: "+14155550100", text: "Yes, 7pm works" }]);
  });
});
