import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { AgentRequests, OstrelMessagesView } from "@/components/ostrel_messages/ostrel_messages_view";
import { agentModeDetail, canResend, canStartChat, conversationLine, deliveryLabel, kindLabel, matchesSearch, requestPreview, threadName, type Delivery } from "@/components/ostrel_messages/rules";

const kOwner = "owner-1";
const status = { handle: "me@relay.test", relayUrl: "wss://relay.example.ts.net/v1", connected: true, error: null, agentReady: true, needsYou: 0, requests: 1 };

function answerLists(items: unknown[] = []) {
  fakeBridge.handle("ostrel_messages_status", () => ({ owner: kOwner, configured: true, status }));
  fakeBridge.handle("ostrel_messages_conversations", () => ({
    owner: kOwner,
    status,
    conversations: [{ peer: "bob@relay.test", name: "bob", lastAt: 5, preview: "hello", lastFromMe: false, unread: 1 }],
    requests: [{ peer: "carol@relay.test", name: "carol", messages: 3, preview: "secret plans", lastAt: 4 }],
  }));
  fakeBridge.handle("ostrel_messages_needs_you", () => ({ owner: kOwner, items }));
  fakeBridge.handle("ostrel_messages_mark_seen", () => ({ owner: kOwner }));
}

afterEach(() => {
  cleanup();
  fakeBridge.reset();
});

describe("Ostrel Messages rules", () => {
  it.each([
    ["bob@relay.test", true],
    ["  bob@relay.test ", true],
    ["Bob.Smith_1-x@Relay.Example.ts.net", true],
    ["bob", false],
    ["@relay.test", false],
    ["bob@", false],
    ["bob smith@relay.test", false],
    ["bob@relay@test", false],
    [`${"a".repeat(33)}@relay.test`, false],
    ["bøb@relay.test", false],
  ])("a chat with %j can start: %s", (typed, can) => {
    expect(canStartChat(typed)).toBe(can);
  });

  it.each<[Delivery, boolean, string | null]>([
    ["queued", false, "Not sent yet"],
    ["sent", false, "Sent"],
    ["delivered", false, "Delivered"],
    ["unknown", false, "Not sure it arrived"],
    ["failed", false, "Not sent"],
    ["delivered", true, "Read"],
    [null, false, null],
  ])("delivery %s (read %s) reads %j", (delivery, read, label) => {
    expect(deliveryLabel(delivery, read)).toBe(label);
  });

  it.each([
    ["off", "Your Ostrel agent ignores this person’s agent. Agent messages are always labelled as your Ostrel agent."],
    [
      "ask",
      "Every request from their agent waits for you in Needs you. RSVPs are turned down: your agent can’t tell which events are yours. Agent messages are always labelled as your Ostrel agent.",
    ],
    [
      "auto",
      "Free/busy is answered for you from your calendar. RSVPs are turned down: your agent can’t tell which events are yours. Plans, places, introductions and money always ask you. Agent messages are always labelled as your Ostrel agent.",
    ],
    ["Ask", null],
    [undefined, null],
  ])("the agent mode %j reads %j", (mode, detail) => {
    expect(agentModeDetail(mode)).toBe(detail);
  });

  it.each<[Delivery, string | null, boolean]>([
    ["unknown", null, true],
    ["failed", null, true],
    ["failed", "Your Ostrel agent", false],
    ["queued", null, false],
    ["delivered", null, false],
  ])("a %s message from %j offers Try again: %s", (delivery, agentLabel, offered) => {
    expect(canResend(delivery, agentLabel)).toBe(offered);
  });

  it.each([
    ["bob", "bob@relay.test", "bob"],
    ["", "carol@relay.test", "carol"],
    [null, "dan@relay.test", "dan"],
  ])("a thread named %j at %s goes by %j", (name, address, shown) => {
    expect(threadName(name, address)).toBe(shown);
  });

  it("the list line is the preview with previews on, else the address", () => {
    const row = { peer: "bob@relay.test", preview: "see you", lastFromMe: true };
    expect(conversationLine(true, row)).toBe("You: see you");
    expect(conversationLine(true, { ...row, lastFromMe: false })).toBe("see you");
    expect(conversationLine(false, row)).toBe("bob@relay.test");
    expect(conversationLine(true, { ...row, preview: null })).toBe("bob@relay.test");
  });

  it("search matches the name or the address, whatever the case", () => {
    const row = { name: "Bob Smith", peer: "bob@relay.test" };
    expect(matchesSearch(row, "SMITH")).toBe(true);
    expect(matchesSearch(row, "relay")).toBe(true);
    expect(matchesSearch(row, "carol")).toBe(false);
    expect(matchesSearch(row, "  ")).toBe(true);
  });

  it.each([
    ["propose_meeting", "Meeting"],
    ["split_expense", "Split a bill"],
    ["introduce_contact", "Introduction"],
    ["something_new", "Agent request"],
    [undefined, "Agent request"],
  ])("the request kind %j reads %j", (kind, label) => {
    expect(kindLabel(kind)).toBe(label);
  });

  it("a request shows its count when previews are off", () => {
    expect(requestPreview(false, "secret", 3)).toBe("3 messages");
    expect(requestPreview(false, "secret", 1)).toBe("1 message");
    expect(requestPreview(true, "secret", 3)).toBe("secret");
  });
});

describe("Ostrel Messages view", () => {
  it("sets up once the address has an @ and shows the lists after", async () => {
    let configured = false;
    fakeBridge.handle("ostrel_messages_status", () => (configured ? { owner: kOwner, configured: true, status } : { owner: kOwner, configured: false }));
    fakeBridge.handle("ostrel_messages_setup", () => {
      configured = true;
      return { owner: kOwner, configured: true, status };
    });
    answerLists();
    fakeBridge.handle("ostrel_messages_status", () => (configured ? { owner: kOwner, configured: true, status } : { owner: kOwner, configured: false }));
    render(<OstrelMessagesView owner={kOwner} previews={false} />);
    const form = await screen.findByRole("form", { name: "Set up Ostrel Messages" });
    fireEvent.change(within(form).getByRole("textbox", { name: "Your Ostrel Messages address" }), { target: { value: "me" } });
    fireEvent.change(within(form).getByRole("textbox", { name: "Home relay address" }), { target: { value: " wss://r.ts.net/v1 " } });
    expect((within(form).getByRole("button", { name: "Set up Ostrel Messages" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(form).getByRole("textbox", { name: "Your Ostrel Messages address" }), { target: { value: "me@relay.test " } });
    fireEvent.click(within(form).getByRole("button", { name: "Set up Ostrel Messages" }));
    expect(await screen.findByRole("button", { name: "carol: 3 messages" })).toBeTruthy();
    expect(screen.getByText("me@relay.test · Connected")).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_messages_setup")[0]).toEqual({ expectedOwner: kOwner, handle: "me@relay.test", relayUrl: "wss://r.ts.net/v1" });
    const start = screen.getByRole("form", { name: "Start a conversation" });
    expect((within(start).getByRole("button", { name: "Start chat" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(start).getByRole("textbox", { name: "New conversation address" }), { target: { value: "Dan@Relay.test" } });
    fireEvent.click(within(start).getByRole("button", { name: "Start chat" }));
    await waitFor(() => expect(fakeBridge.callsOf("ostrel_messages_thread").at(-1)).toEqual({ expectedOwner: kOwner, peerHandle: "dan@relay.test" }));
  });

  it("a setup the back end refuses without a text says the view's own sentence", async () => {
    fakeBridge.handle("ostrel_messages_status", () => ({ owner: kOwner, configured: false }));
    fakeBridge.handle("ostrel_messages_setup", () => {
      throw new Error("");
    });
    render(<OstrelMessagesView owner={kOwner} previews />);
    const form = await screen.findByRole("form", { name: "Set up Ostrel Messages" });
    fireEvent.change(within(form).getByRole("textbox", { name: "Your Ostrel Messages address" }), { target: { value: "me@relay.test" } });
    fireEvent.change(within(form).getByRole("textbox", { name: "Home relay address" }), { target: { value: "wss://r.ts.net/v1" } });
    fireEvent.click(within(form).getByRole("button", { name: "Set up Ostrel Messages" }));
    expect((await within(form).findByRole("alert")).textContent).toBe("Ostrel Messages couldn’t be set up.");
  });

  it("the list shows previews or addresses, the unread count, and filters by the search", async () => {
    answerLists();
    const { rerender } = render(<OstrelMessagesView owner={kOwner} previews />);
    expect(await screen.findByRole("button", { name: "bob: hello · 1 unread" })).toBeTruthy();
    expect(screen.getByText("End-to-end encrypted · stored only on this computer · never given to the assistant.")).toBeTruthy();
    expect(screen.getByText("Choose a conversation, or start one with someone’s Ostrel Messages address.")).toBeTruthy();
    rerender(<OstrelMessagesView owner={kOwner} previews={false} />);
    expect(screen.getByRole("button", { name: "bob: bob@relay.test · 1 unread" })).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search Ostrel conversations" }), { target: { value: "zed" } });
    expect(screen.getByText("No conversations match.")).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search Ostrel conversations" }), { target: { value: "CAROL" } });
    expect(screen.getByRole("button", { name: "carol: 3 messages" })).toBeTruthy();
    expect(screen.queryByRole("list", { name: "Conversations" })).toBeNull();
  });

  it("with a reading pane, the opened conversation is drawn there and the list stays beside it", async () => {
    answerLists();
    fakeBridge.handle("ostrel_messages_thread", () => ({
      owner: kOwner,
      thread: { peer: "bob@relay.test", name: "bob", state: "accepted", identityChanged: false, safetyNumber: "00000 11111", messages: [] },
    }));
    const reading = document.createElement("div");
    document.body.appendChild(reading);
    try {
      const { container } = render(<OstrelMessagesView owner={kOwner} previews pane={reading} />);
      fireEvent.click(await screen.findByRole("button", { name: "bob: hello · 1 unread" }));
      const thread = await screen.findByRole("region", { name: "Ostrel conversation with bob" });
      expect(reading.contains(thread)).toBe(true);
      expect(container.contains(thread)).toBe(false);
      expect(within(container).getByRole("button", { name: "bob: hello · 1 unread" }).getAttribute("aria-current")).toBe("true");
    } finally {
      reading.remove();
    }
  });

  it("the unread count goes once the open thread marks its messages seen", async () => {
    let unread = 1;
    answerLists();
    fakeBridge.handle("ostrel_messages_conversations", () => ({
      owner: kOwner,
      status,
      conversations: [{ peer: "bob@relay.test", name: "bob", lastAt: 5, preview: "hello", lastFromMe: false, unread }],
      requests: [],
    }));
    fakeBridge.handle("ostrel_messages_mark_seen", () => {
      unread = 0;
      return { owner: kOwner };
    });
    fakeBridge.handle("ostrel_messages_thread", () => ({
      owner: kOwner,
      thread: { peer: "bob@relay.test", name: "bob", state: "accepted", identityChanged: false, safetyNumber: null, agentMode: "off",
        messages: [{ id: "bb", outgoing: false, at: 1, text: "hello", agentLabel: null, delivery: null, read: false }] },
    }));
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "bob: hello · 1 unread" }));
    expect(await screen.findByRole("button", { name: "bob: hello" })).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_messages_mark_seen")).toEqual([{ expectedOwner: kOwner, peerHandle: "bob@relay.test" }]);
  });

  it("a message request names the sender and offers its actions", async () => {
    answerLists();
    fakeBridge.handle("ostrel_messages_thread", () => ({
      owner: kOwner,
      thread: { peer: "carol@relay.test", name: "carol", state: "request", identityChanged: false, safetyNumber: null, agentMode: "off", messages: [] },
    }));
    fakeBridge.handle("ostrel_messages_request_action", () => ({
      owner: kOwner,
      thread: { peer: "carol@relay.test", name: "carol", state: "blocked", identityChanged: false, safetyNumber: null, agentMode: "off", messages: [] },
    }));
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "carol: secret plans" }));
    const request = await screen.findByRole("group", { name: "Message request" });
    expect(within(request).getByText("carol wants to message you")).toBeTruthy();
    expect(within(request).getByText("carol@relay.test isn’t in your Ostrel Messages yet. They can’t see that you read this, and nothing is sent back unless you accept.")).toBeTruthy();
    expect(within(request).getByText("3 messages waiting")).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_messages_mark_seen")).toEqual([]);
    fireEvent.click(within(request).getByRole("button", { name: "Block and report" }));
    expect(await screen.findByText("You blocked carol. Their messages are dropped without telling them.")).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_messages_request_action")[0]).toEqual({ expectedOwner: kOwner, peerHandle: "carol@relay.test", action: "block", report: true });
  });

  it("another owner's answer reads as a changed account", async () => {
    fakeBridge.handle("ostrel_messages_status", () => ({ owner: "owner-2", configured: false }));
    render(<OstrelMessagesView owner={kOwner} previews />);
    expect((await screen.findByRole("alert")).textContent).toBe("Ostrel account changed");
  });

  it("keeps sending off until the changed safety number is checked", async () => {
    answerLists();
    let changed = true;
    const thread = () => ({
      owner: kOwner,
      thread: { peer: "bob@relay.test", name: "bob", state: "accepted", identityChanged: changed, safetyNumber: "00000 11111",
        waiting: changed ? 2 : 0,
        messages: [{ id: "aa", outgoing: true, at: 1, text: "hi", agentLabel: null, delivery: "unknown", read: false }] },
    });
    fakeBridge.handle("ostrel_messages_thread", thread);
    fakeBridge.handle("ostrel_messages_acknowledge_identity", () => {
      changed = false;
      return thread();
    });
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "bob: hello · 1 unread" }));
    const pane = await screen.findByRole("region", { name: "Ostrel conversation with bob" });
    expect(within(pane).getByRole("alert").textContent).toBe(
      "bob’s safety number changed. Sending is paused until you check the new number with them. 2 messages from them wait until then.I checked it",
    );
    fireEvent.change(within(pane).getByRole("textbox", { name: "Message bob" }), { target: { value: "are you there" } });
    expect((within(pane).getByRole("button", { name: "Send to bob" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(pane).getByText(/ · Not sure it arrived$/)).toBeTruthy();
    expect(within(pane).getByRole("button", { name: "Try again" })).toBeTruthy();
    expect(within(pane).getByText("Compare it with bob in person or on a call. If it matches, your messages are only readable by the two of you.")).toBeTruthy();
    fireEvent.click(within(pane).getByRole("button", { name: "I checked it" }));
    await waitFor(() => expect((within(pane).getByRole("button", { name: "Send to bob" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.keyDown(within(pane).getByRole("textbox", { name: "Message bob" }), { key: "Enter", shiftKey: true });
    expect(fakeBridge.callsOf("ostrel_messages_send")).toEqual([]);
  });

  it("a send refused for a changed safety number shows the notice and turns sending off", async () => {
    answerLists();
    let changed = false;
    fakeBridge.handle("ostrel_messages_thread", () => ({
      owner: kOwner,
      thread: { peer: "bob@relay.test", name: "bob", state: "accepted", identityChanged: changed, safetyNumber: "00000 11111", agentMode: "off", messages: [] },
    }));
    fakeBridge.handle("ostrel_messages_send", () => {
      changed = true;
      throw new Error("bob's safety number changed. Check it with them before sending.");
    });
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "bob: hello · 1 unread" }));
    const pane = await screen.findByRole("region", { name: "Ostrel conversation with bob" });
    fireEvent.change(within(pane).getByRole("textbox", { name: "Message bob" }), { target: { value: "is this you?" } });
    fireEvent.keyDown(within(pane).getByRole("textbox", { name: "Message bob" }), { key: "Enter" });
    expect(await within(pane).findByRole("button", { name: "I checked it" })).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_messages_send")[0]).toEqual({ expectedOwner: kOwner, peerHandle: "bob@relay.test", text: "is this you?" });
    expect((within(pane).getByRole("button", { name: "Send to bob" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(pane).getByRole("textbox", { name: "Message bob" }) as HTMLTextAreaElement).value).toBe("is this you?");
    // The sentence shows once: in the notice, not again as the error line.
    expect(within(pane).getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "bob’s safety number changed. Sending is paused until you check the new number with them.I checked it",
    ]);
  });

  it("another refusal of a send shows its text under the thread", async () => {
    answerLists();
    fakeBridge.handle("ostrel_messages_thread", () => ({
      owner: kOwner,
      thread: { peer: "bob@relay.test", name: "bob", state: "accepted", identityChanged: false, safetyNumber: null, agentMode: "off", messages: [] },
    }));
    fakeBridge.handle("ostrel_messages_send", () => {
      throw new Error("");
    });
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "bob: hello · 1 unread" }));
    const pane = await screen.findByRole("region", { name: "Ostrel conversation with bob" });
    fireEvent.change(within(pane).getByRole("textbox", { name: "Message bob" }), { target: { value: "hi" } });
    fireEvent.click(within(pane).getByRole("button", { name: "Send to bob" }));
    expect((await within(pane).findByRole("alert")).textContent).toBe("Ostrel Messages couldn’t do that.");
  });

  it("the agent mode of an accepted person is chosen in the thread and shows what the back end kept", async () => {
    answerLists();
    let mode = "off";
    fakeBridge.handle("ostrel_messages_thread", () => ({
      owner: kOwner,
      thread: { peer: "bob@relay.test", name: "bob", state: "accepted", identityChanged: false, safetyNumber: null, agentMode: mode, messages: [] },
    }));
    fakeBridge.handle("ostrel_messages_set_agent_mode", (args) => {
      mode = String((args as { mode: string }).mode);
      return { owner: kOwner, agentMode: mode };
    });
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "bob: hello · 1 unread" }));
    const agent = await screen.findByRole("group", { name: "Ostrel agent for bob" });
    expect((within(agent).getByRole("radio", { name: "Off" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(within(agent).getByRole("radio", { name: "Ask me" }));
    await waitFor(() => expect((within(agent).getByRole("radio", { name: "Ask me" }) as HTMLInputElement).checked).toBe(true));
    expect(within(agent).getByText(/^Every request from their agent waits for you in Needs you\./)).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_messages_set_agent_mode")[0]).toEqual({ expectedOwner: kOwner, peerHandle: "bob@relay.test", mode: "ask" });
  });

  it("an older answer of the thread that comes back last does not cover a newer one", async () => {
    answerLists();
    const thread = (delivery: Delivery) => ({
      owner: kOwner,
      thread: { peer: "bob@relay.test", name: "bob", state: "accepted", identityChanged: false, safetyNumber: null, agentMode: "off",
        messages: [{ id: "aa", outgoing: true, at: 1, text: "hi", agentLabel: null, delivery, read: false }] },
    });
    const first = deferred<unknown>();
    let reads = 0;
    fakeBridge.handle("ostrel_messages_thread", () => (++reads === 1 ? first.promise : thread("delivered")));
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "bob: hello · 1 unread" }));
    await waitFor(() => expect(reads).toBe(1));
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: kOwner }));
    const pane = await screen.findByRole("region", { name: "Ostrel conversation with bob" });
    expect(await within(pane).findByText(/ · Delivered$/)).toBeTruthy();
    await act(async () => first.resolve(thread("sent")));
    expect(within(pane).getByText(/ · Delivered$/)).toBeTruthy();
    expect(within(pane).queryByText(/ · Sent$/)).toBeNull();
  });

  it("a waiting item resolved stays gone when an older read of the items answers after", async () => {
    const item = { id: 3, peer: "bob@relay.test", summary: "Coffee with bob", disclosure: "bob's Ostrel agent", options: [{ index: 0, label: "Decline", tone: "decline" }] };
    const late = deferred<unknown>();
    let reads = 0;
    fakeBridge.handle("ostrel_messages_needs_you", () => (++reads === 1 ? { owner: kOwner, items: [item] } : late.promise));
    fakeBridge.handle("ostrel_messages_resolve", () => ({ owner: kOwner, items: [] }));
    render(<AgentRequests owner={kOwner} />);
    const region = await screen.findByRole("region", { name: "Requests from Ostrel agents" });
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: kOwner }));
    fireEvent.click(within(region).getByRole("button", { name: "Decline" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Requests from Ostrel agents" })).toBeNull());
    await act(async () => late.resolve({ owner: kOwner, items: [item] }));
    expect(screen.queryByRole("region", { name: "Requests from Ostrel agents" })).toBeNull();
  });

  it("turns the options off while a choice is being sent", async () => {
    const item = { id: 1, peer: "bob@relay.test", summary: "Coffee with bob", disclosure: "bob's Ostrel agent", options: [
      { index: 0, label: "Accept Thu 1 Jan 09:00", tone: "primary" }, { index: 1, label: "Decline", tone: "decline" }] };
    answerLists([item, { ...item, id: 2, kind: "split_expense", money: true, peer: "carol@relay.test", summary: "Dinner bill" }]);
    const held = deferred<unknown>();
    fakeBridge.handle("ostrel_messages_resolve", () => held.promise);
    render(<AgentRequests owner={kOwner} />);
    const bill = await screen.findByRole("article", { name: "Dinner bill" });
    expect(within(bill).getByText("Split a bill · carol@relay.test")).toBeTruthy();
    expect(within(bill).getByText("Ostrel never pays or moves money. Choosing here only records your answer.")).toBeTruthy();
    fireEvent.click((await screen.findAllByRole("button", { name: "Accept Thu 1 Jan 09:00" }))[0]);
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Decline" }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true));
    await act(async () => held.resolve({ owner: kOwner, items: [] }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Requests from Ostrel agents" })).toBeNull());
    expect(fakeBridge.callsOf("ostrel_messages_resolve")[0]).toEqual({ expectedOwner: kOwner, itemId: 1, option: 0 });
  });

  it("the agent's waiting items join what needs the owner and follow the change event", async () => {
    let items: unknown[] = [];
    fakeBridge.handle("ostrel_messages_needs_you", () => ({ owner: kOwner, items }));
    render(<AgentRequests owner={kOwner} />);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole("region", { name: "Requests from Ostrel agents" })).toBeNull();
    items = [{ id: 2, peer: "bob@relay.test", summary: "Coffee with bob", disclosure: "bob's Ostrel agent", options: [{ index: 0, label: "Decline", tone: "decline" }] }];
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: "owner-2" }));
    expect(screen.queryByRole("region", { name: "Requests from Ostrel agents" })).toBeNull();
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: kOwner }));
    expect(await screen.findByRole("region", { name: "Requests from Ostrel agents" })).toBeTruthy();
  });
});
