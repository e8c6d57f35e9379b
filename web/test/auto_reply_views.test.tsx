import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { AutoReplyExperimental, kRepliesAsMeUnavailable } from "@/components/auto_reply/experimental_block";
import { autoReplyTicker } from "@/components/auto_reply/auto_reply_ticker";
import { kLogWithoutSending } from "@/components/auto_reply/auto_reply_log";
import { ConversationAutomations } from "@/components/automations/conversation_automations";
import type { AutoReplyStatus } from "@/components/auto_reply/auto_reply_rules";
import { PageEvents } from "@/lib/events";

const now = () => Math.floor(Date.now() / 1000);

function statusOf(extra: Partial<AutoReplyStatus> = {}): AutoReplyStatus {
  return {
    owner: "o",
    items: [],
    settings: { enabled: true, delayMinutes: 5, dailyCap: 10, quietStart: 1_380, quietEnd: 480, signature: true },
    canSend: true,
    canRead: true,
    paused: false,
    sent24h: 2,
    people: [{ personId: "p1", name: "Ann" }],
    ...extra,
  };
}

function serve(status: AutoReplyStatus) {
  let current = status;
  fakeBridge.handle("auto_reply_status", () => current);
  return (next: AutoReplyStatus) => {
    current = next;
  };
}

describe("the Experimental block", () => {
  it("shows Paused and no Send now on every waiting card while paused", async () => {
    const items = [
      { id: "a", threadId: "t1", name: "Ann", text: "On my way", state: "held", dueAt: now() + 75 },
      { id: "b", threadId: "t2", name: "Bo", text: "Sure", state: "held", dueAt: now() + 600 },
      { id: "c", threadId: "t3", name: "Cy", text: "Done", state: "sent", sentAt: now() - 60 },
    ];
    const update = serve(statusOf({ items }));
    render(<AutoReplyExperimental owner="o" />);
    const first = await screen.findByRole("region", { name: "Auto-reply to Ann" });
    expect(within(first).getByRole("timer").textContent).toMatch(/^in 1:1\d$/);
    expect((within(first).getByRole("button", { name: "Send now" }) as HTMLButtonElement).disabled).toBe(false);

    fakeBridge.handle("auto_reply_pause", (args) => args.paused);
    update(statusOf({ items, paused: true }));
    fireEvent.click(screen.getByRole("button", { name: "Pause all auto-replies" }));
    await screen.findByRole("button", { name: "Resume auto-replies" });
    expect(fakeBridge.callsOf("auto_reply_pause")).toEqual([{ paused: true }]);
    for (const name of ["Auto-reply to Ann", "Auto-reply to Bo"]) {
      const card = screen.getByRole("region", { name });
      expect(within(card).getByRole("timer").textContent).toBe("Paused");
      expect((within(card).getByRole("button", { name: "Send now" }) as HTMLButtonElement).disabled).toBe(true);
    }
    const log = screen.getByRole("region", { name: "Auto-replies" });
    expect(within(log).getByText("Sent")).toBeTruthy();
    expect(within(log).getByText("Done")).toBeTruthy();
  });

  // The pause is this computer's, not an owner's: the command takes only the flag.
  it("pauses all message automations from the shadow trials with auto-reply off", async () => {
    const update = serve(statusOf({ settings: { enabled: false }, shadow: { people: [{ threadId: "t", personId: "p", peer: "+15551234567", enabled: true }] } }));
    fakeBridge.handle("auto_reply_pause", (args) => args.paused);
    render(<AutoReplyExperimental owner="o" />);
    const pause = await screen.findByRole("button", { name: "Pause all message automations" });
    update(statusOf({ settings: { enabled: false }, paused: true, shadow: { people: [{ threadId: "t", personId: "p", peer: "+15551234567", enabled: true }] } }));
    fireEvent.click(pause);
    await screen.findByRole("button", { name: "Resume all message automations" });
    expect(fakeBridge.callsOf("auto_reply_pause")).toEqual([{ paused: true }]);
  });

  it("refuses a quiet hour written 7:5 and saves 7:05 as 425", async () => {
    serve(statusOf());
    fakeBridge.handle("auto_reply_configure", () => ({}));
    render(<AutoReplyExperimental owner="o" />);
    const start = await screen.findByRole("textbox", { name: "Quiet hours start" });
    fireEvent.change(start, { target: { value: "7:5" } });
    fireEvent.blur(start);
    expect(screen.getByRole("alert").textContent).toBe("Enter quiet hours as times, like 23:00 and 08:00.");
    expect(fakeBridge.callsOf("auto_reply_configure")).toEqual([]);
    fireEvent.change(start, { target: { value: "7:05" } });
    fireEvent.blur(start);
    await waitFor(() => expect(fakeBridge.callsOf("auto_reply_configure")).toEqual([{ expectedOwner: "o", quietStart: 425, quietEnd: 480 }]));
    expect(screen.queryByText("Enter quiet hours as times, like 23:00 and 08:00.")).toBeNull();
  });

  it("edits a waiting reply and shows a failure without losing the card", async () => {
    const items = [{ id: "a", threadId: "t1", name: "Ann", text: "On my way", state: "held", dueAt: now() + 75 }];
    serve(statusOf({ items }));
    fakeBridge.handle("auto_reply_edit", () => {
      throw new Error("");
    });
    render(<AutoReplyExperimental owner="o" />);
    const card = await screen.findByRole("region", { name: "Auto-reply to Ann" });
    fireEvent.click(within(card).getByRole("button", { name: "Edit" }));
    const box = within(card).getByRole("textbox", { name: "Auto-reply text" });
    fireEvent.change(box, { target: { value: "  " } });
    expect((within(card).getByRole("button", { name: "Save edit" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(box, { target: { value: "Running late" } });
    fireEvent.click(within(card).getByRole("button", { name: "Save edit" }));
    expect((await within(card).findByRole("alert")).textContent).toContain("That did not work. Nothing was sent.");
    expect(fakeBridge.callsOf("auto_reply_edit")).toEqual([{ expectedOwner: "o", id: "a", text: "Running late" }]);
    expect(within(card).getByRole("textbox", { name: "Auto-reply text" })).toBeTruthy();
  });

  it("says that replying as the owner cannot work on Linux instead of offering the switch, and keeps a switch that is on", async () => {
    serve(statusOf({ settings: { enabled: false, delayMinutes: 5, dailyCap: 10 } }));
    const { unmount } = render(<AutoReplyExperimental owner="o" />);
    expect(await screen.findByText(kRepliesAsMeUnavailable)).toBeTruthy();
    expect(screen.queryByRole("switch")).toBeNull();
    // Nor does it explain how replies would be sent through iMessage.
    expect(screen.queryByText(/sends through iMessage as you|At most 10 a day/)).toBeNull();
    unmount();
    serve(statusOf());
    fakeBridge.handle("auto_reply_configure", () => ({}));
    render(<AutoReplyExperimental owner="o" />);
    fireEvent.click(await screen.findByRole("switch", { name: "Let Ostrel reply as me (iMessage only)" }));
    await waitFor(() => expect(fakeBridge.callsOf("auto_reply_configure")).toEqual([{ expectedOwner: "o", enabled: false }]));
  });

  // Where iMessages cannot be sent, a switch left on from before promises no
  // send as the owner, and there is no log of auto-sent messages unless it
  // holds something.
  it.each([
    ["no records", [], false],
    ["a reply that waited for the owner", [{ id: "w", threadId: "t1", name: "Ann", state: "needs_you", updatedAt: now() - 60 }], true],
  ] as const)("offers no auto-sent log without sending, with %s", async (_, items, logged) => {
    serve(statusOf({ canSend: false, items: [...items] }));
    render(<AutoReplyExperimental owner="o" />);
    await screen.findByRole("switch", { name: "Let Ostrel reply as me (iMessage only)" });
    expect(screen.queryByText(/sends through iMessage as you/)).toBeNull();
    expect(screen.getByText(/so Ostrel only drafts here and nothing is sent as you/)).toBeTruthy();
    expect(screen.queryByText(/every auto-sent message/)).toBeNull();
    const log = screen.queryByRole("region", { name: "Auto-replies" });
    expect(log !== null).toBe(logged);
    if (log) expect(within(log).getByText(kLogWithoutSending)).toBeTruthy();
  });

  it("renders nothing when the status cannot be loaded", async () => {
    fakeBridge.handle("auto_reply_status", () => {
      throw new Error("locked");
    });
    const { container } = render(<AutoReplyExperimental owner="o" />);
    await waitFor(() => expect(fakeBridge.callsOf("auto_reply_status")).toHaveLength(1));
    expect(container.textContent).toBe("");
  });
});

describe("the tick loop", () => {
  async function settle() {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  }

  it("ticks with a shadow trial on while auto-reply is off, and a changing tick reloads the status once", async () => {
    vi.useFakeTimers();
    serve(statusOf({ settings: { enabled: false }, shadow: { people: [{ threadId: "t", personId: "p", peer: "+15551234567", enabled: true }] } }));
    let release!: () => void;
    fakeBridge.handle("auto_reply_tick", () => new Promise((resolve) => (release = () => resolve({ owner: "o", shadowed: 1 }))));
    const repliesChanged = vi.fn();
    window.addEventListener(PageEvents.repliesChanged, repliesChanged);
    renderHook(() => autoReplyTicker("o"));
    await settle();
    expect(fakeBridge.callsOf("auto_reply_status")).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_000);
    });
    expect(fakeBridge.callsOf("auto_reply_tick")).toHaveLength(1);
    expect(fakeBridge.callsOf("auto_reply_tick")[0]).toMatchObject({ expectedOwner: "o", runtimeId: "claude" });
    await act(async () => {
      release();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(fakeBridge.callsOf("auto_reply_tick")).toHaveLength(1);
    expect(fakeBridge.callsOf("auto_reply_status")).toHaveLength(2);
    expect(repliesChanged).toHaveBeenCalledTimes(1);
    window.removeEventListener(PageEvents.repliesChanged, repliesChanged);
  });

  it("stays still while nothing may act", async () => {
    vi.useFakeTimers();
    serve(statusOf({ settings: { enabled: false } }));
    fakeBridge.handle("auto_reply_tick", () => ({ owner: "o" }));
    renderHook(() => autoReplyTicker("o"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(65_000);
    });
    expect(fakeBridge.callsOf("auto_reply_tick")).toEqual([]);
  });
});

describe("a conversation's automations", () => {
  const conversation = { owner: "o", source: "messages", peer: "+15551234567", personId: "p1", name: "Ann", threadId: "t1" };

  it("offers no switch for a short code or an automated sender, with the reason", () => {
    render(<ConversationAutomations {...conversation} peer="12345" status={statusOf()} />);
    expect(screen.getByText("Auto-reply is not available for short codes, businesses or automated senders.")).toBeTruthy();
    expect(screen.queryByRole("switch")).toBeNull();
    expect(screen.queryByRole("region", { name: "Mission" })).toBeNull();
  });

  it("blocks starting a shadow trial in a conversation with an active mission, but not stopping one", () => {
    const mission = { id: "m", threadId: "t1", state: "active", goal: "Get a meeting", offers: [{ id: "a", label: "Tue 10:00" }], opened: true };
    const off = statusOf({ missions: [mission] });
    const { rerender } = render(<ConversationAutomations {...conversation} status={off} />);
    expect((screen.getByRole("switch", { name: "Shadow trial for Ann · never sends" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Waiting for Ann. Ostrel drafts the next message after they reply.")).toBeTruthy();
    const on = statusOf({ missions: [mission], shadow: { people: [{ threadId: "t1", personId: "p1", peer: conversation.peer, enabled: true }] } });
    rerender(<ConversationAutomations {...conversation} status={on} />);
    expect((screen.getByRole("switch", { name: "Shadow trial for Ann · never sends" }) as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole("switch", { name: "Auto-reply for Ann" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("warns an allowed person's trial cancels countdowns, and shows a needs-you record", () => {
    const items = [{ id: "a", threadId: "t1", state: "needs_you", updatedAt: 5 }];
    render(<ConversationAutomations {...conversation} status={statusOf({ items })} />);
    expect(screen.getByText(/Turning this on cancels this person’s countdowns/)).toBeTruthy();
    expect(screen.getByText("Ostrel did not auto-reply: it needs you. The draft above is ready for you to review.")).toBeTruthy();
  });

  it("says that Linux cannot send iMessages where a reply cannot go out", () => {
    const items = [{ id: "a", threadId: "t1", state: "needs_you", reason: "Sending iMessages is not available on Linux, so this was not sent", updatedAt: 5 }];
    render(<ConversationAutomations {...conversation} status={statusOf({ canSend: false, items })} />);
    expect(screen.getByText("Sending iMessages is not available on Linux, so Ostrel can only draft.")).toBeTruthy();
    expect(
      screen.getByText("Ostrel did not auto-reply: Sending iMessages is not available on Linux, so this was not sent. The draft above is ready for you to review."),
    ).toBeTruthy();
    expect(screen.queryByText(/Turn on reviewed interaction/)).toBeNull();
    expect(screen.queryByText(/sends it as you in iMessage/)).toBeNull();
    expect(screen.getByText(/so it is never sent as you/)).toBeTruthy();
  });

  it("keeps Start mission off for an invitation without upcoming events", async () => {
    fakeBridge.handle("mission_options", () => ({ owner: "o", slots: [], events: [], saved: true }));
    render(<ConversationAutomations {...conversation} status={statusOf()} />);
    fireEvent.click(screen.getByRole("button", { name: "Start a mission" }));
    fireEvent.click(screen.getByRole("radio", { name: "Invite to an event" }));
    expect(await screen.findByText("No upcoming Ostrel events to invite Ann to.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Start mission" }) as HTMLButtonElement).disabled).toBe(true);
    expect(fakeBridge.callsOf("mission_options")[0]).toEqual({ expectedOwner: "o", minutes: 30, days: 7 });
  });

  it("shows no calendar card for a done mission whose offer has no start", () => {
    const mission = { id: "m", threadId: "t1", state: "done", outcome: "a", offers: [{ id: "a", label: "a coffee" }] };
    render(<ConversationAutomations {...conversation} status={statusOf({ missions: [mission] })} />);
    expect(screen.getByText("Done: Ann accepted a coffee.")).toBeTruthy();
    expect(screen.getByText("Send the confirmation above.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "New mission" })).toBeTruthy();
    expect(screen.queryByText(/Meeting with Ann/)).toBeNull();
  });
});
