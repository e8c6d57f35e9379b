import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { recordedAnswer } from "./command_answers";
import {
  acceptedLocalPicture,
  acceptedWebPicture,
  chatMatches,
  groupMessages,
  imageData,
  initialsOf,
  letterInitials,
  numberQuery,
  rowTime,
} from "@/components/readers/reader_kit";
import { MessagesReader, resolvePeer } from "@/components/readers/messages_reader";
import { tapbackChip } from "@/components/readers/messages_conversation";
import { forgetAvatarRefreshes } from "@/components/readers/reader_data";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

process.env.TZ = "UTC";

const owner = "owner-1";

function allowMessages(mode: "read_only" | "interact" = "read_only") {
  window.localStorage.setItem(
    kPermissionsKey,
    JSON.stringify({ appAccess: { messages: mode }, reviewedMessaging: { messages: mode === "interact" } }),
  );
}

describe("reader kit rules", () => {
  it.each([
    ["data:image/png;base64,iVBORw0KGgo=", true],
    ["data:image/jpeg;base64,/9j/4AAQ", true],
    ["data:image/webp;base64,UklGRg==", true],
    ["data:image/gif;base64,R0lGOD==", false],
    ["data:image/png;base64,<script>", false],
    ["https://example.com/a.png", false],
    [`data:image/png;base64,${"A".repeat(1_500_000)}`, false],
  ])("%s is an accepted picture: %s", (value, ok) => {
    expect(imageData(value) !== null).toBe(ok);
  });

  it.each([
    ["https://cdn.example.com/a.jpg", true],
    ["http://cdn.example.com/a.jpg", false],
    ["https://user:pw@cdn.example.com/a.jpg", false],
    [`https://cdn.example.com/${"a".repeat(8_200)}`, false],
    ["javascript:alert(1)", false],
  ])("web picture %s is accepted: %s", (address, ok) => {
    expect(acceptedWebPicture(address) !== null).toBe(ok);
  });

  it("accepts only JPEG data of at most 400,000 characters as a local picture", () => {
    expect(acceptedLocalPicture("data:image/jpeg;base64,/9j/")).not.toBeNull();
    expect(acceptedLocalPicture("data:image/png;base64,iVBO")).toBeNull();
    expect(acceptedLocalPicture(`data:image/jpeg;base64,${"A".repeat(400_000)}`)).toBeNull();
  });

  it.each([
    ["Dana Scully", "DS"],
    ["+1 415 555", "#"],
    ["ana maria lopez", "AM"],
    ["", "?"],
    ["  ", "?"],
  ])("initials of %j are %j", (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it.each([
    ["Dana Scully", "DS"],
    ["(Work) Ann", "WA"],
    ["+1 415", ""],
  ])("contact avatar initials of %j are %j", (name, initials) => {
    expect(letterInitials(name)).toBe(initials);
  });

  it.each([
    ["+1 (415) 555", "1415555"],
    ["415.555-0100", "4155550100"],
    ["12", null],
    ["a12345", null],
  ])("number query %j is %j", (query, digits) => {
    expect(numberQuery(query)).toBe(digits);
  });

  it("filters by folded text and by the digits of a number query", () => {
    expect(chatMatches("+1 (415) 555", ["Someone"], ["+14155550100"])).toBe(true);
    expect(chatMatches("+1 (415) 555", ["Someone"], ["+14165550100"])).toBe(false);
    expect(chatMatches("jose", ["José Núñez"], [])).toBe(true);
    expect(chatMatches("a", ["Dana"], [])).toBe(true);
  });

  it("times rows and groups by the time rule", () => {
    const now = Date.UTC(2026, 11, 18, 12, 0) ;
    const at = (d: number, h: number, m = 0) => Date.UTC(2026, 11, d, h, m) / 1000;
    expect(rowTime(at(18, 9, 5), now)).toBe("09:05");
    expect(rowTime(at(17, 9), now)).toBe("Yesterday");
    expect(rowTime(at(14, 9), now)).toBe("Monday");
    expect(rowTime(at(1, 9), now)).toBe("1 Dec");
    expect(rowTime(Date.UTC(2025, 0, 3) / 1000, now)).toBe("3 Jan 2025");
    const groups = groupMessages([{ at: at(18, 9) }, { at: at(18, 9, 59) }, { at: at(18, 10, 59) }, { at: at(17, 23) }].sort((a, b) => a.at - b.at), "time", now);
    expect(groups.map((g) => [g.label, g.messages.length])).toEqual([
      ["Yesterday 23:00", 1],
      ["Today 09:00", 2],
      ["Today 10:59", 1],
    ]);
    expect(groupMessages([{ at: at(17, 23) }, { at: at(18, 1) }], "day", now).map((g) => g.label)).toEqual(["Yesterday", "Today"]);
  });

  it("names tapbacks", () => {
    expect(tapbackChip({ kind: "love", fromMe: true })).toEqual({ shown: "❤️", described: "Loved by you" });
    expect(tapbackChip({ kind: "emoji", emoji: "🎉" })).toEqual({ shown: "🎉", described: "Reacted 🎉 by them" });
    expect(tapbackChip({ kind: "sparkle" })).toEqual({ shown: "•", described: "Reacted by them" });
  });

  it("shows the handle or the computer's name when two contacts match", () => {
    const who = resolvePeer("+14155550100", { contactName: "Computer Name" }, { "phone:+14155550100": [{ name: "A" }, { name: "B" }] });
    expect(who.displayName).toBe("Computer Name");
    expect(who.matches).toBe(2);
    expect(resolvePeer("+14155550100", null, { "phone:+14155550100": [{ name: "A" }, { name: "B" }] }).displayName).toBe("+14155550100");
  });
});

function answerReader(revisions: () => unknown = () => ({ owner, revision: "r1" })) {
  fakeBridge.handle("imessage_local_chats", () => ({
    owner,
    partial: false,
    chats: [
      { peer: "+14155550100", last: 1_700_000_000, preview: "See you", lastFromMe: false, unread: 1 },
      { peer: "ann@example.com", last: 1_700_000_100, preview: "Thanks", lastFromMe: true, contactName: "Ann Lee" },
    ],
  }));
  fakeBridge.handle("imessage_local_revision", revisions);
  fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: {} }));
  fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
  fakeBridge.handle("source_avatars_lookup", () => ({ owner, photos: {} }));
  fakeBridge.handle("reply_owed_list", () => ({ owner, items: [] }));
}

describe("Messages reader", () => {
  it("says what to do when signed out or off", () => {
    const { rerender } = render(<MessagesReader owner={null} />);
    expect(screen.getByText("Connect your Ostrel account first.")).toBeTruthy();
    rerender(<MessagesReader owner={owner} />);
    expect(screen.getByText(/Off · no Messages conversations are accessed/)).toBeTruthy();
    expect(fakeBridge.commands()).not.toContain("imessage_local_chats");
  });

  // Without Contacts the list names people by their numbers and addresses; the page says why and where to change it.
  it("says that names need Contacts, and where to turn it on, only while Contacts is off", async () => {
    allowMessages();
    answerReader();
    const { unmount } = render(<MessagesReader owner={owner} />);
    expect(await screen.findByText("See you")).toBeTruthy();
    const note = "Names from the contacts on this computer show once Contacts is on in Settings → Local app access → Contacts; until then, people who are not Ostrel contacts show as numbers and addresses.";
    expect(screen.getByText(note)).toBeTruthy();
    unmount();
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { messages: "read_only", contacts: "read_only" } }));
    render(<MessagesReader owner={owner} />);
    expect(await screen.findByText("See you")).toBeTruthy();
    expect(screen.queryByText(note)).toBeNull();
  });

  it("polls the revision 2 s after an answer, 10 s after a failure, and counts focus as a change", async () => {
    vi.useFakeTimers();
    forgetAvatarRefreshes();
    allowMessages();
    let fail = false;
    answerReader(() => {
      if (fail) throw new Error("locked");
      return { owner, revision: "same" };
    });
    render(<MessagesReader owner={owner} />);
    const revisions = () => fakeBridge.callsOf("imessage_local_revision").length;
    const lists = () => fakeBridge.callsOf("imessage_local_chats").length;
    await act(async () => vi.advanceTimersByTimeAsync(0));
    expect(revisions()).toBe(1);
    const afterFirst = lists();
    await act(async () => vi.advanceTimersByTimeAsync(1_999));
    expect(revisions()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(revisions()).toBe(2);
    // An unchanged revision reads nothing again.
    expect(lists()).toBe(afterFirst);
    fail = true;
    await act(async () => vi.advanceTimersByTimeAsync(2_000));
    expect(revisions()).toBe(3);
    await act(async () => vi.advanceTimersByTimeAsync(9_999));
    expect(revisions()).toBe(3);
    fail = false;
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(revisions()).toBe(4);
    expect(lists()).toBe(afterFirst);
    // Focus: the first answer afterwards is a change, once.
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(lists()).toBe(afterFirst + 1);
    await act(async () => vi.advanceTimersByTimeAsync(2_000));
    expect(lists()).toBe(afterFirst + 1);
  });

  it("keeps a message whose time the copy lost in its place, without a time", async () => {
    allowMessages();
    answerReader();
    fakeBridge.handle("imessage_local_conversation", () => recordedAnswer("imessage_local_conversation lost time", owner));
    render(<MessagesReader owner={owner} />);
    fireEvent.click(await screen.findByText("See you"));
    const lost = await screen.findByText("Sent before the copy lost its time");
    const talk = lost.closest("section.ostrel-conversation") as HTMLElement;
    // In the reader's order, the timeless one where the copy put it.
    expect(Array.from(talk.querySelectorAll(".ostrel-bubble p")).map((p) => p.textContent)).toEqual([
      "Sent before the copy lost its time",
      "Dinner on Friday?",
      "Friday works",
    ]);
    expect(talk.textContent).not.toMatch(/2001/);
    expect(lost.closest(".ostrel-bubble")?.getAttribute("title")).toBeNull();
    // No label of its own; the next message with a time has its day and time.
    const separators = within(talk).getAllByRole("separator").map((s) => s.getAttribute("aria-label"));
    expect(separators).toEqual(["Sunday, 21 December 2025 08:53"]);
    const group = lost.closest(".ostrel-message-group") as HTMLElement;
    expect(within(group).queryByRole("separator")).toBeNull();
  });

  it("reloads the open conversation once when the window regains focus", async () => {
    vi.useFakeTimers();
    allowMessages();
    answerReader();
    fakeBridge.handle("imessage_local_conversation", () => ({ owner, messages: [{ id: "1", at: 1_700_000_000, sent: false, text: "Hi" }] }));
    render(<MessagesReader owner={owner} />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByText("See you"));
    await act(async () => vi.advanceTimersByTimeAsync(0));
    const conversations = () => fakeBridge.callsOf("imessage_local_conversation").length;
    expect(conversations()).toBe(1);
    await act(async () => vi.advanceTimersByTimeAsync(4_000));
    expect(conversations()).toBe(1);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(conversations()).toBe(2);
    await act(async () => vi.advanceTimersByTimeAsync(4_000));
    expect(conversations()).toBe(2);
  });

  it("filters with one character, searches with two, and never shows a stale answer", async () => {
    vi.useFakeTimers();
    allowMessages();
    answerReader();
    const pending = new Map<string, ReturnType<typeof deferred>>();
    fakeBridge.handle("imessage_local_search", (args) => {
      const held = deferred();
      pending.set(args.query as string, held);
      return held.promise;
    });
    render(<MessagesReader owner={owner} />);
    await act(async () => vi.advanceTimersByTimeAsync(0));
    const search = screen.getByLabelText("Search conversations and messages");
    fireEvent.change(search, { target: { value: "a" } });
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(fakeBridge.callsOf("imessage_local_search")).toHaveLength(0);
    expect(screen.queryByLabelText("Message results")).toBeNull();
    expect(screen.getByText("Ann Lee")).toBeTruthy();

    fireEvent.change(search, { target: { value: "se" } });
    await act(async () => vi.advanceTimersByTimeAsync(349));
    expect(fakeBridge.callsOf("imessage_local_search")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(fakeBridge.callsOf("imessage_local_search")).toEqual([{ expectedOwner: owner, query: "se" }]);
    fireEvent.change(search, { target: { value: "see" } });
    await act(async () => {
      pending.get("se")!.resolve({ owner, hits: [{ peer: "+14155550100", id: "m1", at: 1_700_000_000, sent: false, snippet: "stale hit" }] });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.queryByText("stale hit")).toBeNull();
    expect(within(screen.getByLabelText("Message results")).getByText("Searching on this computer…")).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(350));
    await act(async () => {
      pending.get("see")!.resolve({ owner, hits: [{ peer: "+14155550100", id: "m2", at: 1_700_000_000, sent: true, snippet: "See you" }], partial: true });
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("You: See you")).toBeTruthy();
    expect(screen.getByText("Showing the newest matches.")).toBeTruthy();
  });

  it("leaves out chats and messages it cannot show and keeps the rest", async () => {
    allowMessages();
    answerReader();
    fakeBridge.handleMalformed("imessage_local_chats", () => ({
      owner,
      chats: [null, { peer: 42, last: 1 }, { peer: "+14155550100" }, { peer: "+14155550199", last: 1_700_000_000, preview: "Kept" }],
    }));
    fakeBridge.handleMalformed("imessage_local_conversation", () => ({ owner, messages: [null, { id: 7 }, { id: "ok", at: 1_700_000_000, sent: false, text: "Fine" }] }));
    render(<MessagesReader owner={owner} />);
    fireEvent.click(await screen.findByText("Kept"));
    expect(await screen.findByText("Fine")).toBeTruthy();
    expect(screen.getAllByRole("listitem")).toHaveLength(1);
  });

  it("filters chats by the digits of \"+1 (415) 555\"", async () => {
    allowMessages();
    answerReader();
    fakeBridge.handle("imessage_local_search", () => ({ owner, hits: [] }));
    render(<MessagesReader owner={owner} />);
    expect(await screen.findByText("Ann Lee")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Search conversations and messages"), { target: { value: "+1 (415) 555" } });
    expect(screen.queryByText("Ann Lee")).toBeNull();
    expect(screen.getAllByText("+14155550100").length).toBeGreaterThan(0);
  });

  // A copy taken away after it was read: the list it gave is not shown beside the error.
  it("shows no conversations of a copy that can no longer be read", async () => {
    allowMessages();
    answerReader();
    render(<MessagesReader owner={owner} />);
    expect(await screen.findByText("Ann Lee")).toBeTruthy();
    fakeBridge.handle("imessage_local_chats", () => {
      throw new Error("Messages data is unavailable.");
    });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("Messages data is unavailable.")).toBeTruthy();
    expect(screen.queryByText("Ann Lee")).toBeNull();
    expect(screen.queryByText("See you")).toBeNull();
  });

  // The back end says why a photo has no preview; each reason reads as what is true.
  it("says for each photo without a preview why it has none", async () => {
    allowMessages();
    answerReader();
    const gaps: Array<[string | undefined, string]> = [
      ["folder_not_copied", "Photo unavailable: the Attachments folder was not copied to this computer."],
      ["no_file", "Photo unavailable: the copied chat.db names no file for it; Messages on the macOS computer may not have downloaded it."],
      ["absent", "Photo unavailable: its file is not in the copied Attachments folder."],
      ["too_large", "Photo unavailable: its file is larger than 25 MB, too large to preview here."],
      ["outside", "Photo unavailable: its file lies outside the copied Attachments folder, so Ostrel does not open it."],
      ["not_file", "Photo unavailable: the copied Attachments folder holds a folder, not a file, where its file should be."],
      ["not_image", "Photo unavailable: its file in the copied Attachments folder is not a picture Ostrel can show."],
      ["unreadable", "Photo unavailable: its file in the copied Attachments folder could not be read."],
      [undefined, "Photo unavailable on this computer."],
    ];
    fakeBridge.handle("imessage_local_conversation", () => ({
      owner,
      messages: [
        {
          id: "1",
          at: 1_700_000_000,
          sent: false,
          text: "Photos",
          attachments: gaps.map(([missing], index) => ({ id: `a${index}`, kind: "image", name: `IMG_${index}.jpg`, thumbnail: false, missing })),
        },
      ],
    }));
    render(<MessagesReader owner={owner} />);
    fireEvent.click(await screen.findByText("See you"));
    expect(await screen.findByText("Photos")).toBeTruthy();
    for (const [, text] of gaps) expect(screen.getByText(text)).toBeTruthy();
    expect(fakeBridge.callsOf("imessage_local_attachment")).toEqual([]);
  });

  it("says a photo is loading until its copy answers, never first that its file could not be read", async () => {
    allowMessages();
    answerReader();
    fakeBridge.handle("imessage_local_conversation", () => ({
      owner,
      more: false,
      service: "iMessage",
      messages: [{ id: "3", at: 1_700_000_030, sent: false, text: "", attachments: [{ id: "a2", kind: "image", name: "IMG_2.heic", thumbnail: true }] }],
    }));
    const copy = deferred();
    fakeBridge.handle("imessage_local_attachment", () => copy.promise);
    // Every text the page shows while the copy has not answered, even one that a later render replaces.
    const shown: string[] = [];
    const note = (records: MutationRecord[]) => {
      for (const record of records) {
        if (record.type === "characterData") shown.push(record.oldValue ?? "", record.target.textContent ?? "");
        for (const node of record.addedNodes) shown.push(node.textContent ?? "");
      }
    };
    const watch = new MutationObserver(note);
    watch.observe(document.body, { subtree: true, childList: true, characterData: true, characterDataOldValue: true });
    try {
      render(<MessagesReader owner={owner} />);
      fireEvent.click(await screen.findByText("See you"));
      await waitFor(() => expect(fakeBridge.callsOf("imessage_local_attachment")).toHaveLength(1));
      expect(await screen.findByText("Loading photo…")).toBeTruthy();
      note(watch.takeRecords());
    } finally {
      watch.disconnect();
    }
    expect(shown.filter((text) => text.includes("could not be read"))).toEqual([]);
    await act(async () => copy.resolve({ owner, image: null }));
    expect(await screen.findByText("Photo unavailable: its file in the copied Attachments folder could not be read.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Retry photo" })).toBeTruthy();
  });

  it("opens a conversation and shows an attachment without a thumbnail as not copied at once, with no Messages app to open", async () => {
    allowMessages();
    answerReader();
    fakeBridge.handle("imessage_local_conversation", () => ({
      owner,
      more: true,
      service: "SMS",
      messages: [
        { id: "1", at: 1_700_000_000, sent: false, text: "Hi", attachments: [{ id: "a1", kind: "image", name: "IMG_1.jpg", thumbnail: false, missing: "folder_not_copied" }] },
        { id: "3", at: 1_700_000_030, sent: false, text: "", attachments: [{ id: "a2", kind: "image", name: "IMG_2.heic", thumbnail: true }] },
        { id: "2", at: 1_700_000_060, sent: true, text: "Hello", status: "read", edited: true },
      ],
    }));
    render(<MessagesReader owner={owner} />);
    fireEvent.click(await screen.findByText("See you"));
    expect(await screen.findByText("Showing the latest 200 messages. Older messages in the copied chat.db are not shown here.")).toBeTruthy();
    expect(screen.getByText("Not matched to a Ostrel contact · +14155550100 · Text Message")).toBeTruthy();
    expect(screen.getByText("Photo unavailable: the Attachments folder was not copied to this computer.")).toBeTruthy();
    expect(screen.getByText("Edited · Read")).toBeTruthy();
    expect(await screen.findByText("Photo unavailable: its file in the copied Attachments folder could not be read.", {}, { timeout: 10_000 })).toBeTruthy();
    expect(fakeBridge.callsOf("imessage_local_attachment")).toEqual([{ expectedOwner: owner, peer: "+14155550100", id: "a2" }]);
    expect(screen.getByText(/Sending iMessages is not available on Linux/)).toBeTruthy();
    // Nothing here handles a Messages link: neither the header nor the reply panel offers one.
    fireEvent.click(screen.getByRole("button", { name: "Draft reply" }));
    expect(screen.queryByRole("button", { name: "Open in Messages" })).toBeNull();
    expect(screen.queryByText(/Open Messages/)).toBeNull();
    expect(fakeBridge.commands()).not.toContain("open_reply_app");
  });
});
