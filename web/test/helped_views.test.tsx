import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { CloneDigestSection } from "@/components/helped/clone_digest";
import { ConversationCountsSection } from "@/components/helped/conversation_counts";
import { PracticeSection } from "@/components/practice/practice_section";

describe("the clone digest", () => {
  it("reopens a wrapped conversation with wrapped false and shows the state the back end reports next", async () => {
    let state = "wrapped";
    fakeBridge.handle("clone_face_digest", () => ({
      owner: "o",
      helped: 1,
      wrappedUp: 1,
      faces: [{ face: "public", helped: 1, wrappedUp: 1, entries: [{ threadId: "t1", peer: "+15551234567", topics: ["hours"], state }] }],
    }));
    fakeBridge.handle("clone_face_wrap", (args) => {
      state = args.wrapped ? "wrapped" : "reopened";
      return {};
    });
    render(<CloneDigestSection owner="o" />);
    fireEvent.click(screen.getByRole("button", { name: "Show clone digest" }));
    expect(await screen.findByText("Your clone helped with 1 conversation · 1 wrapped up")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reopen conversation" }));
    expect(await screen.findByText("Reopened by you")).toBeTruthy();
    expect(fakeBridge.callsOf("clone_face_wrap")).toEqual([{ expectedOwner: "o", face: "public", threadId: "t1", wrapped: false }]);
    expect(screen.getByRole("button", { name: "Mark wrapped up" })).toBeTruthy();
    // Clone conversations are iMessage ones, and there is no Messages app here to open them in.
    expect(screen.queryByRole("button", { name: "Open conversation" })).toBeNull();
  });

  // There is no Messages app here: an unconfirmed send is checked on the phone.
  it("sends the owner to Messages on the phone to check an unconfirmed send", async () => {
    fakeBridge.handle("clone_face_digest", () => ({
      owner: "o",
      helped: 2,
      wrappedUp: 0,
      faces: [
        {
          face: "public",
          helped: 2,
          wrappedUp: 0,
          entries: [
            { threadId: "t1", peer: "+1", topics: [], state: "unconfirmed" },
            { threadId: "t2", peer: "+2", topics: [], state: "review", unconfirmed: true },
          ],
        },
      ],
    }));
    render(<CloneDigestSection owner="o" />);
    fireEvent.click(screen.getByRole("button", { name: "Show clone digest" }));
    expect(await screen.findByText("Send outcome unconfirmed · check Messages on your phone")).toBeTruthy();
    expect(screen.getByText("A send outcome is still unconfirmed · check Messages on your phone")).toBeTruthy();
  });

  it("clears the digest with its error when the answer belongs to another owner", async () => {
    fakeBridge.handle("clone_face_digest", () => ({ owner: "x", faces: [] }));
    render(<CloneDigestSection owner="o" />);
    fireEvent.click(screen.getByRole("button", { name: "Show clone digest" }));
    expect((await screen.findByRole("alert")).textContent).toBe("The conversation digest could not be loaded. Try again.");
  });
});

describe("the conversation counts", () => {
  const counts = (days: number, entries: unknown[] = []) => ({ owner: "o", helped: days, wrappedUp: 0, wrongSendReports: 0, entries });

  it("shows only the 7-day answer after switching while the first load runs", async () => {
    const today = deferred<unknown>();
    fakeBridge.handle("conversation_counts", (args) => (args.days === 1 ? today.promise : counts(7)));
    render(<ConversationCountsSection owner="o" />);
    fireEvent.click(screen.getByRole("button", { name: "Show conversation counts" }));
    fireEvent.click(screen.getByRole("radio", { name: "Past 7 days" }));
    expect(await screen.findByText("Ostrel helped with 7 conversations · 0 wrapped up")).toBeTruthy();
    await act(async () => today.resolve(counts(1)));
    expect(screen.queryByText(/helped with 1 conversation/)).toBeNull();
    expect(screen.getByText("Ostrel helped with 7 conversations · 0 wrapped up")).toBeTruthy();
  });

  it("asks before recording a wrong send and undoes a report without asking", async () => {
    let reported = false;
    fakeBridge.handle("conversation_counts", () =>
      counts(1, [{ messageId: "m1", peer: "+15551234567", source: "messages", at: 1_700_000_000, state: "submitted", reported }]),
    );
    fakeBridge.handle("conversation_wrong_send", (args) => {
      reported = args.reported === true;
      return {};
    });
    render(<ConversationCountsSection owner="o" />);
    fireEvent.click(screen.getByRole("button", { name: "Show conversation counts" }));
    fireEvent.click(await screen.findByRole("button", { name: "Report wrong send" }));
    const question = screen.getByRole("group", { name: "Record a wrong send" });
    expect(question.textContent).toContain("Record this attempt to +15551234567 as a wrong send?");
    expect(fakeBridge.callsOf("conversation_wrong_send")).toEqual([]);
    fireEvent.click(within(question).getByRole("button", { name: "Record wrong send" }));
    fireEvent.click(await screen.findByRole("button", { name: "Undo report" }));
    await screen.findByRole("button", { name: "Report wrong send" });
    expect(fakeBridge.callsOf("conversation_wrong_send")).toEqual([
      { expectedOwner: "o", messageId: "m1", reported: true },
      { expectedOwner: "o", messageId: "m1", reported: false },
    ]);
    expect(screen.queryByRole("group", { name: "Record a wrong send" })).toBeNull();
  });

  it("offers no Open conversation for iMessage and WhatsApp attempts, which have no app here", async () => {
    fakeBridge.handle("conversation_counts", () =>
      counts(1, [
        { messageId: "m1", peer: "+15551234567", source: "messages", at: 1_700_000_000, state: "submitted", reported: false },
        { messageId: "m2", peer: "+15557654321", source: "whatsapp", at: 1_700_000_100, state: "submitted", reported: false },
      ]),
    );
    render(<ConversationCountsSection owner="o" />);
    fireEvent.click(screen.getByRole("button", { name: "Show conversation counts" }));
    await screen.findByText("+15557654321");
    expect(screen.queryByRole("button", { name: "Open conversation" })).toBeNull();
    expect(fakeBridge.callsOf("open_reply_app")).toEqual([]);
  });
});

describe("practice chats", () => {
  const characters = { owner: "o", characters: [{ id: "c1", name: "Sam", relationship: "friend", opener: "hey! how was the weekend?" }], voice: {} };

  it("waits for the background answer before saving a reply sent early, then lets the character answer", async () => {
    const background = deferred<unknown>();
    fakeBridge.handle("practice_characters", () => characters);
    let asked = 0;
    fakeBridge.handle("practice_ostrel", () => (++asked === 1 ? background.promise : { owner: "o", draft: "next" }));
    fakeBridge.handle("practice_save", () => ({ score: 64, voice: { friends: { count: 1, score: 64 } } }));
    fakeBridge.handle("practice_character", () => ({ text: "nice, me too" }));
    render(<PracticeSection owner="o" />);
    fireEvent.click(await screen.findByRole("button", { name: "Sam · friend" }));
    expect(screen.getByText("hey! how was the weekend?")).toBeTruthy();
    const box = screen.getByRole("textbox", { name: "Your reply" });
    fireEvent.change(box, { target: { value: "great, went hiking" } });
    fireEvent.keyDown(box, { key: "Enter" });
    expect(await screen.findByText("Saving your reply…")).toBeTruthy();
    expect(fakeBridge.callsOf("practice_save")).toEqual([]);
    await act(async () => background.resolve({ owner: "o", draft: "so good!" }));
    expect(await screen.findByText("nice, me too")).toBeTruthy();
    expect(fakeBridge.callsOf("practice_save")).toEqual([{ expectedOwner: "o", characterId: "c1", text: "great, went hiking", ostrel: "so good!" }]);
    expect(screen.getByText("Ostrel would have said: “so good!” · 64% style match")).toBeTruthy();
    expect(screen.getByText("Friends: 1 reply · 64% match")).toBeTruthy();
    expect(fakeBridge.callsOf("practice_character")[0].conversation).toEqual([
      { mine: false, text: "hey! how was the weekend?" },
      { mine: true, text: "great, went hiking" },
    ]);
    await waitFor(() => expect(fakeBridge.callsOf("practice_ostrel")).toHaveLength(2));
  });

  it("keeps a reply within 300 characters", async () => {
    fakeBridge.handle("practice_characters", () => characters);
    fakeBridge.handle("practice_ostrel", () => ({ owner: "o", draft: "x" }));
    render(<PracticeSection owner="o" />);
    fireEvent.click(await screen.findByRole("button", { name: "Sam · friend" }));
    const box = screen.getByRole("textbox", { name: "Your reply" }) as HTMLTextAreaElement;
    expect(box.maxLength).toBe(300);
    fireEvent.change(box, { target: { value: "a".repeat(400) } });
    expect(box.value).toHaveLength(300);
  });
});
