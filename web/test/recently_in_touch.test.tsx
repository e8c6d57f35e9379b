import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { recordedAnswer } from "./command_answers";
import { automaticRetryDelay, type IngestionJob } from "@/components/recent/recent_rules";
import { InstagramRecentCard, RecentSourceCard } from "@/components/recent/recently_in_touch";
import { LocalConversationPanel, kWhatsAppPanelNote, shownThreadMessages, threadContent, type ThreadMessage } from "@/components/recent/local_conversation_panel";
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

  // Each source's thread as its handler answers it: iMessage's under
  // `thread`, WhatsApp's conversation as it is.
  it.each([
    ["messages", "+14155550123", "local_message_thread", ["hi Dana, still on?", "See you at 7", "On my way"]],
    ["whatsapp", "15551234567@s.whatsapp.net", "whatsapp_local_conversation", ["Hi there", "the beach", "ciao"]],
  ] as const)("shows the %s conversation its handler answers", async (source, peer, command, texts) => {
    fakeBridge.handle(command, () => recordedAnswer(command, owner));
    fakeBridge.handle("whatsapp_local_media_thumbnail", () => recordedAnswer("whatsapp_local_media_thumbnail", owner));
    render(<LocalConversationPanel owner={owner} source={source} peer={peer} name="Dana" mode="read_only" onClose={() => undefined} />);
    const panel = await screen.findByRole("region", { name: "Messages with Dana" });
    for (const text of texts) expect(await within(panel).findByText(text)).toBeTruthy();
    expect(within(panel).getByText(recordedAnswer(command).thread?.coverage ?? recordedAnswer(command).coverage)).toBeTruthy();
    expect(within(panel).queryByText("No supported plain-text messages available.")).toBeNull();
  });

  // A message's time as the lists write it, a day where it is not today;
  // one the store holds no time for still shows, under its writer alone.
  it("writes each message's day where it is not today, and keeps one without a time", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 30, 20, 50));
    const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime() / 1000;
    const answer = recordedAnswer("local_message_thread", owner);
    const [first] = answer.thread.messages;
    answer.thread.messages = [
      { ...first, id: "t0", at: null, sent: false, text: "undated" },
      { ...first, id: "t1", at: at(28, 22, 50), sent: false, text: "two days ago" },
      { ...first, id: "t2", at: at(29, 9, 5), sent: true, text: "yesterday" },
      { ...first, id: "t3", at: at(30, 20, 46), sent: false, text: "today" },
    ];
    fakeBridge.handle("local_message_thread", () => answer);
    render(<LocalConversationPanel owner={owner} source="messages" peer="+14155550123" name="Dana" mode="read_only" onClose={() => undefined} />);
    const panel = await screen.findByRole("region", { name: "Messages with Dana" });
    await within(panel).findByText("today");
    const bylines = Array.from(panel.querySelectorAll(".ostrel-thread-message > p.os-muted:first-child")).map((p) => p.textContent);
    expect(bylines).toEqual(["Dana", "Dana · Monday", "You · Yesterday", "Dana · 20:46"]);
    expect(within(panel).getByText("undated")).toBeTruthy();
    vi.useRealTimers();
  });

  it("asks a thumbnail only for a photo that is shown, and none for one it cannot confirm", async () => {
    const peer = "15551234567@s.whatsapp.net";
    const marked = recordedAnswer("whatsapp_local_conversation", owner);
    const shownPhotos = marked.messages.filter((m: ThreadMessage) => m.photo === "photo").map((m: ThreadMessage) => m.id);
    expect(shownPhotos).toHaveLength(1);
    fakeBridge.handle("whatsapp_local_conversation", () => marked);
    fakeBridge.handle("whatsapp_local_media_thumbnail", () => recordedAnswer("whatsapp_local_media_thumbnail", owner));
    const { unmount } = render(<LocalConversationPanel owner={owner} source="whatsapp" peer={peer} mode="read_only" onClose={() => undefined} />);
    expect(await screen.findByRole("img", { name: "Photo" })).toBeTruthy();
    expect(screen.getByText("Photo · Not downloaded in the copied WhatsApp files")).toBeTruthy();
    expect(screen.getByText("Voice message · not shown here")).toBeTruthy();
    expect(screen.getByText("Document · not shown here")).toBeTruthy();
    expect(screen.getByRole("region", { name: "Messages with Dana" })).toBeTruthy();
    expect(fakeBridge.callsOf("whatsapp_local_media_thumbnail")).toEqual([{ expectedOwner: owner, peer, id: shownPhotos[0] }]);
    unmount();

    fakeBridge.handle("whatsapp_local_conversation", () => recordedAnswer("whatsapp_local_conversation unconfirmed", owner));
    render(<LocalConversationPanel owner={owner} source="whatsapp" peer={peer} mode="read_only" onClose={() => undefined} />);
    expect(await screen.findByText("Photo · On this computer, but not shown because Ostrel can’t confirm it isn’t view-once")).toBeTruthy();
    expect(fakeBridge.callsOf("whatsapp_local_media_thumbnail")).toHaveLength(1);
  });

  // Without the WhatsApp helper nothing sends WhatsApp messages from Ostrel:
  // the footer says so and offers no switch to a mode that cannot send; a
  // build with the helper asks for reviewed interaction and names its switch.
  it.each([
    [false, /^Sending WhatsApp messages is not available from Ostrel on this computer\. You can copy a draft and send it from WhatsApp on your phone\. WhatsApp Web accounts you set up in Integrations → WhatsApp read and send in their own window\.$/],
    [true, /turn on Send WhatsApp messages from Ostrel in Settings → Local app access → WhatsApp/],
  ])("with a helper built: %s, the WhatsApp footer says what sending takes", async (built, text) => {
    fakeBridge.handle("whatsapp_local_conversation", () => recordedAnswer("whatsapp_local_conversation", owner));
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner, installed: built, sendEnabled: false, capabilities: { send: false } }));
    fakeBridge.handle("local_message_history", () => ({ owner, items: [{ draft: { id: "a", peer: "p", created_at: 1, text: "hi", source: "whatsapp" }, state: "not_started" }] }));
    render(<LocalConversationPanel owner={owner} source="whatsapp" peer="p" mode="read_only" onClose={() => undefined} />);
    expect(await screen.findByText("Photo · Not downloaded in the copied WhatsApp files")).toBeTruthy();
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Enable reviewed interaction" }) !== null).toBe(built);
    fireEvent.click(screen.getByRole("button", { name: "Show saved message attempts" }));
    const outcome = await screen.findByText(/^Not sent · nothing went to WhatsApp\./);
    expect(outcome.textContent).toContain(built ? "Check that WhatsApp is linked" : "Copy the text and send it from WhatsApp on your phone.");
  });

  // The live connection that syncs photos is the helper's: without it the
  // note under the title does not send the owner to its switch. The photo
  // rule is said once, by the reader's coverage sentence above the note.
  it.each([false, true])("with a helper built: %s, names the WhatsApp live connection only then", async (built) => {
    fakeBridge.handle("whatsapp_local_conversation", () => recordedAnswer("whatsapp_local_conversation", owner));
    fakeBridge.handle("whatsapp_local_media_thumbnail", () => recordedAnswer("whatsapp_local_media_thumbnail", owner));
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner, installed: built, sendEnabled: false, capabilities: { send: false } }));
    render(<LocalConversationPanel owner={owner} source="whatsapp" peer="p" mode="read_only" onClose={() => undefined} />);
    const note = await screen.findByText(/^Videos, voice notes and files aren’t shown here\./);
    const panel = screen.getByRole("region", { name: /^Messages with / });
    expect(panel.textContent?.match(/never asks WhatsApp/g)?.length).toBe(1);
    await waitFor(() => expect(fakeBridge.callsOf("whatsapp_helper_status").length).toBeGreaterThan(0));
    await waitFor(() => expect(/WhatsApp live connection and message sync on/.test(note.textContent ?? "")).toBe(built));
    if (!built) expect(note.textContent).toBe(kWhatsAppPanelNote);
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

  // The row takes the name the Messages chat list shows for the handle.
  it("names a Messages row as the chat list above it does", async () => {
    fakeBridge.handle("saved_recent_interactions", () => recordedAnswer("saved_recent_interactions", owner));
    fakeBridge.handle("recent_local_interactions", () => recordedAnswer("recent_local_interactions", owner));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: {} }));
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null }));
    render(<RecentSourceCard owner={owner} source="messages" mode="read_only" />);
    fireEvent.click(await screen.findByRole("button", { name: "Read recent activity" }));
    await waitFor(() => expect(fakeBridge.callsOf("recent_local_interactions")).toHaveLength(1));
    const row = (await screen.findByText("Dana R.")).closest("li") as HTMLElement;
    expect(row.querySelector("strong")?.textContent).toBe("Dana R.");
    expect(screen.queryByText("+14155550123")).toBeNull();
  });

  it("shows a snapshot's rows with contact status and counts", async () => {
    // The saved read as its handler answers it, with a second row and
    // counts of this case's own.
    const saved = recordedAnswer("saved_recent_interactions", owner);
    const [row] = saved.snapshot.rows;
    saved.snapshot.partial = true;
    saved.snapshot.rows = [
      { ...row, peer: "+14155550100", name: "Row Name", sent: 3, received: 4 },
      { ...row, peer: "+14155550101", name: "Other", sent: 0, received: 1 },
    ];
    fakeBridge.handle("saved_recent_interactions", () => saved);
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: { "phone:+14155550100": [{ name: "Ann Lee", basis: "explicit_link" }] } }));
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null }));
    render(<RecentSourceCard owner={owner} source="messages" mode="read_only" />);
    expect(await screen.findByText("Ann Lee")).toBeTruthy();
    expect(screen.getByText(/^Linked Ostrel contact · /)).toBeTruthy();
    expect(screen.getByText("3 sent · 4 received")).toBeTruthy();
    expect(screen.getByText(/Partial window; records may be missing/)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /Link .* to a Ostrel contact|Change contact link/ })).toHaveLength(2);
  });

  // "Read recent activity" writes the read's time and each row's time as conversations do.
  it("writes the saved read's time and a row's last time as conversation times", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date(2026, 11, 29, 9, 30));
    const at = (day: number, hour: number, minute: number) => new Date(2026, 11, day, hour, minute).getTime() / 1000;
    fakeBridge.handle("saved_recent_interactions", () => ({
      owner,
      snapshot: { checkedAt: at(29, 4, 53), rows: [{ peer: "+14155550100", name: "Row Name", lastAt: at(28, 17, 26), sent: 1, received: 3 }] },
    }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: {} }));
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null }));
    render(<RecentSourceCard owner={owner} source="messages" mode="read_only" />);
    expect(await screen.findByText("Saved local read · 04:53")).toBeTruthy();
    expect(screen.getByText("Not matched to a Ostrel contact · Yesterday")).toBeTruthy();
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

// Linux has no Messages app: with Reviewed interaction chosen, the reader
// still offers no review or send, only the draft with Copy.
describe("reviewed iMessage from the reader", () => {
  it("offers no review or send with Reviewed interaction chosen, and keeps writing with Copy", async () => {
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
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void copied.push(text) } });
    render(
      <PermissionsProvider>
        <MessagesReader owner={owner} />
      </PermissionsProvider>,
    );
    fireEvent.click(await screen.findByText("Dinner?", { selector: ".ostrel-chat-row-preview" }));
    const box = await screen.findByLabelText("Message text");
    fireEvent.change(box, { target: { value: "Yes, 7pm works" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(screen.getByText("Sending iMessages is not available on Linux: there is no Messages app here to send through.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Review message|Confirm and send iMessage/ })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(copied).toEqual(["Yes, 7pm works"]);
    expect(fakeBridge.commands()).not.toContain("prepare_local_message");
  });
});
