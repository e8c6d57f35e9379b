import { afterEach, describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { AgentRequests, OstrelMessagesView } from "@/components/ostrel_messages/ostrel_messages_view";
import { agentModeDetail, canStartChat, deliveryLabel, requestPreview, type Delivery } from "@/components/ostrel_messages/rules";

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
    ["bob", false],
    ["@relay.test", false],
    ["bob@", false],
  ])("a chat with %j can start: %s", (typed, can) => {
    expect(canStartChat(typed)).toBe(can);
  });

  it.each<[Delivery, boolean, string | null]>([
    ["queued", false, "Waiting to send"],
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
    ["ask", "Every request from their agent waits for you in Needs you. Agent messages are always labelled as your Ostrel agent."],
    ["auto", "RSVPs and free/busy are answered for you. Plans, places, introductions and money always ask you. Agent messages are always labelled as your Ostrel agent."],
    ["Ask", null],
    [undefined, null],
  ])("the agent mode %j reads %j", (mode, detail) => {
    expect(agentModeDetail(mode)).toBe(detail);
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
    fireEvent.change(within(form).getByPlaceholderText("name@your-relay"), { target: { value: "me" } });
    fireEvent.change(within(form).getByPlaceholderText("wss://relay.example.ts.net/v1"), { target: { value: "wss://r.ts.net/v1" } });
    expect((within(form).getByRole("button", { name: "Set up" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(form).getByPlaceholderText("name@your-relay"), { target: { value: "me@relay.test" } });
    fireEvent.click(within(form).getByRole("button", { name: "Set up" }));
    expect(await screen.findByText("carol: 3 messages")).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_messages_setup")[0]).toEqual({ expectedOwner: kOwner, handle: "me@relay.test", relayUrl: "wss://r.ts.net/v1" });
    const start = screen.getByRole("form", { name: "Start a chat" });
    expect((within(start).getByRole("button", { name: "Start chat" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(start).getByRole("textbox", { name: "Address" }), { target: { value: "dan@relay.test" } });
    expect((within(start).getByRole("button", { name: "Start chat" }) as HTMLButtonElement).disabled).toBe(false);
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
        messages: [{ id: "aa", outgoing: true, at: 1, text: "hi", agentLabel: null, delivery: "unknown", read: false }] },
    });
    fakeBridge.handle("ostrel_messages_thread", thread);
    fakeBridge.handle("ostrel_messages_acknowledge_identity", () => {
      changed = false;
      return thread();
    });
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "bob (1): hello" }));
    const pane = await screen.findByRole("region", { name: "Conversation with bob" });
    fireEvent.change(within(pane).getByRole("textbox", { name: "Message" }), { target: { value: "are you there" } });
    expect((within(pane).getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(pane).getByText("Not sure it arrived")).toBeTruthy();
    expect(within(pane).getByRole("button", { name: "Try again" })).toBeTruthy();
    fireEvent.click(within(pane).getByRole("button", { name: "I checked it" }));
    await waitFor(() => expect((within(pane).getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(false));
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
    fireEvent.click(await screen.findByRole("button", { name: "bob (1): hello" }));
    const pane = await screen.findByRole("region", { name: "Conversation with bob" });
    fireEvent.change(within(pane).getByRole("textbox", { name: "Message" }), { target: { value: "is this you?" } });
    fireEvent.click(within(pane).getByRole("button", { name: "Send" }));
    expect(await within(pane).findByRole("button", { name: "I checked it" })).toBeTruthy();
    expect((within(pane).getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(pane).getByRole("textbox", { name: "Message" }) as HTMLTextAreaElement).value).toBe("is this you?");
    expect(within(pane).getAllByRole("alert").map((a) => a.textContent)).toContain("bob's safety number changed. Check it with them before sending.");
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
    fireEvent.click(await screen.findByRole("button", { name: "bob (1): hello" }));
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
    fireEvent.click(await screen.findByRole("button", { name: "bob (1): hello" }));
    await waitFor(() => expect(reads).toBe(1));
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: kOwner }));
    const pane = await screen.findByRole("region", { name: "Conversation with bob" });
    expect(await within(pane).findByText("Delivered")).toBeTruthy();
    await act(async () => first.resolve(thread("sent")));
    expect(within(pane).getByText("Delivered")).toBeTruthy();
    expect(within(pane).queryByText("Sent")).toBeNull();
  });

  it("a waiting item resolved stays gone when an older read of the items answers after", async () => {
    const item = { id: 3, peer: "bob@relay.test", summary: "Coffee with bob", disclosure: "bob's Ostrel agent", options: [{ index: 0, label: "Decline", tone: "decline" }] };
    const late = deferred<unknown>();
    let reads = 0;
    fakeBridge.handle("ostrel_messages_needs_you", () => (++reads === 1 ? { owner: kOwner, items: [item] } : late.promise));
    fakeBridge.handle("ostrel_messages_resolve", () => ({ owner: kOwner, items: [] }));
    render(<AgentRequests owner={kOwner} />);
    const region = await screen.findByRole("region", { name: "Agent requests" });
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: kOwner }));
    fireEvent.click(within(region).getByRole("button", { name: "Decline" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Agent requests" })).toBeNull());
    await act(async () => late.resolve({ owner: kOwner, items: [item] }));
    expect(screen.queryByRole("region", { name: "Agent requests" })).toBeNull();
  });

  it("turns the options off while a choice is being sent", async () => {
    const item = { id: 1, peer: "bob@relay.test", summary: "Coffee with bob", disclosure: "bob's Ostrel agent", options: [
      { index: 0, label: "Accept Thu 1 Jan 09:00", tone: "primary" }, { index: 1, label: "Decline", tone: "decline" }] };
    answerLists([item]);
    const held = deferred<unknown>();
    fakeBridge.handle("ostrel_messages_resolve", () => held.promise);
    render(<OstrelMessagesView owner={kOwner} previews />);
    fireEvent.click(await screen.findByRole("button", { name: "Accept Thu 1 Jan 09:00" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Decline" }) as HTMLButtonElement).disabled).toBe(true));
    await act(async () => held.resolve({ owner: kOwner, items: [] }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "Agent requests" })).toBeNull());
    expect(fakeBridge.callsOf("ostrel_messages_resolve")[0]).toEqual({ expectedOwner: kOwner, itemId: 1, option: 0 });
  });

  it("the agent's waiting items join what needs the owner and follow the change event", async () => {
    let items: unknown[] = [];
    fakeBridge.handle("ostrel_messages_needs_you", () => ({ owner: kOwner, items }));
    render(<AgentRequests owner={kOwner} />);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.queryByRole("region", { name: "Agent requests" })).toBeNull();
    items = [{ id: 2, peer: "bob@relay.test", summary: "Coffee with bob", disclosure: "bob's Ostrel agent", options: [{ index: 0, label: "Decline", tone: "decline" }] }];
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: "owner-2" }));
    expect(screen.queryByRole("region", { name: "Agent requests" })).toBeNull();
    await act(async () => fakeBridge.emit("ostrel-messages-changed", { owner: kOwner }));
    expect(await screen.findByRole("region", { name: "Agent requests" })).toBeTruthy();
  });
});
