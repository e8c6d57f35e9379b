import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { sendMessage as send } from "./chat_composer";
import { ChatPane } from "@/components/chat/chat_pane";
import { AgentSettingsTexts } from "@/components/chat/agent_settings_dialog";
import { LinearTexts } from "@/components/integrations/linear_connection";

const owner = "owner-1";
const kRequest = "Create a Linear issue for the leaking tap";
const kConnected = { connected: true, label: "Acme workspace", source: "codex" };

function backEnd(connected = false) {
  fakeBridge.handle("discover_agent_runtimes", () => [{ id: "codex", connectionInstalled: true, auth: "signed_in" }]);
  fakeBridge.handle("ostrel_agent_models", () => ({ models: [], current: null }));
  fakeBridge.handle("ostrel_web_tools_status", () => ({ ready: true, message: "" }));
  fakeBridge.handle("ostrel_chat_preferences", () => ({ status: "ok", preferences: {} }));
  fakeBridge.handle("ostrel_agent_history", () => ({ turns: [], activeRun: null, agentStopped: false, hasMore: false }));
  fakeBridge.handle("ostrel_local_models", () => []);
  fakeBridge.handle("cancel_ostrel_turn", () => null);
  fakeBridge.handle("start_ostrel_turn", () => `run-${fakeBridge.callsOf("start_ostrel_turn").length}`);
  fakeBridge.handle("linear_status", () => (connected ? kConnected : { connected: false, label: null, source: null }));
}

async function renderPane() {
  render(<ChatPane owner={owner} desktop pageContext={null} shown focusToken={0} onHide={() => undefined} onShow={() => undefined} onActivity={() => undefined} />);
  await screen.findByText("Conversation saved privately on this computer.");
  await waitFor(() => expect(fakeBridge.callsOf("linear_status")).toHaveLength(1));
}

// The card in the conversation, once the request that needs Linear was sent.
async function cardFor(request: string) {
  await send(request);
  const log = screen.getByRole("log", { name: "Conversation" });
  return within(log).findByRole("region", { name: "Linear connection" });
}

function buttons(card: HTMLElement) {
  return within(card).getAllByRole("button").map((button) => button.textContent);
}

function composerText() {
  return screen.getByRole("textbox", { name: "Message Ostrel Agent" }).textContent;
}

describe("the chat's Linear card", () => {
  it.each([
    ["Connect Linear", "auto"],
    ["Connect directly", "direct"],
  ])("quotes the request, and %s goes on with it once Linear connected, after a failed try", async (name, source) => {
    backEnd();
    let answer: object = { connected: false, label: null, source: null };
    fakeBridge.handle("connect_linear", () => answer);
    await renderPane();
    const card = await cardFor(kRequest);
    expect(card.querySelector("blockquote")?.textContent).toBe(kRequest);
    expect(buttons(card)).toEqual(["Connect Linear", "Connect directly", "Keep as draft"]);
    expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(0);

    // A connection that did not happen keeps the request on the card.
    fireEvent.click(within(card).getByRole("button", { name }));
    expect(await within(card).findByRole("alert")).toHaveProperty("textContent", LinearTexts.connectFailed);
    expect(buttons(card)).toEqual(["Retry connection", "Connect directly", "Keep as draft"]);
    expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(0);

    answer = kConnected;
    fireEvent.click(within(card).getByRole("button", { name: name === "Connect Linear" ? "Retry connection" : name }));
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(fakeBridge.callsOf("start_ostrel_turn")[0]).toMatchObject({ question: kRequest, mode: "agent", linearTools: true });
    expect(fakeBridge.callsOf("connect_linear")).toEqual([
      { expectedOwner: owner, source },
      { expectedOwner: owner, source },
    ]);
    expect(screen.queryByRole("region", { name: "Linear connection" })?.closest('[role="log"]') ?? null).toBeNull();
  });

  // The failure is the connection's: a card shown again after it carries its
  // alert with the retry the alert speaks of.
  it("offers Retry connection beside the old alert on a card shown again after a failed connection", async () => {
    backEnd();
    fakeBridge.handle("connect_linear", () => ({ connected: false, label: null, source: null }));
    await renderPane();
    let card = await cardFor(kRequest);
    fireEvent.click(within(card).getByRole("button", { name: "Connect Linear" }));
    expect(await within(card).findByRole("alert")).toHaveProperty("textContent", LinearTexts.connectFailed);
    fireEvent.click(within(card).getByRole("button", { name: "Keep as draft" }));
    await waitFor(() => expect(composerText()).toBe(kRequest));
    card = await cardFor("Create a Linear issue for the squeaky door");
    expect(within(card).getByRole("alert").textContent).toBe(LinearTexts.connectFailed);
    expect(buttons(card)).toEqual(["Retry connection", "Connect directly", "Keep as draft"]);
  });

  it("offers Continue with Linear once connected, when Linear was turned off for chat", async () => {
    backEnd(true);
    await renderPane();
    fireEvent.click(screen.getByRole("button", { name: "Ostrel Agent settings" }));
    const dialog = await screen.findByRole("dialog", { name: "Ostrel Agent settings" });
    fireEvent.click(await within(dialog).findByRole("checkbox", { name: AgentSettingsTexts.useLinear }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));

    const card = await cardFor(kRequest);
    expect(card.textContent).toContain("Acme workspace");
    expect(buttons(card)).toEqual(["Continue with Linear", "Disconnect from Ostrel", "Keep as draft"]);
    fireEvent.click(within(card).getByRole("button", { name: "Continue with Linear" }));
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(fakeBridge.callsOf("start_ostrel_turn")[0]).toMatchObject({ question: kRequest, linearTools: true });
    expect(fakeBridge.callsOf("connect_linear")).toHaveLength(0);
  });

  it("gives the request back to the composer on Keep as draft, and sends nothing", async () => {
    backEnd();
    await renderPane();
    const card = await cardFor(kRequest);
    fireEvent.click(within(card).getByRole("button", { name: "Keep as draft" }));
    await waitFor(() => expect(composerText()).toBe(kRequest));
    expect(screen.queryByRole("region", { name: "Linear connection" })).toBeNull();
    expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(0);
  });

  it("cancels a connection still waiting on the browser when the card closes, and sends nothing after it", async () => {
    backEnd();
    const pending = deferred<object>();
    fakeBridge.handle("connect_linear", () => pending.promise);
    fakeBridge.handle("cancel_linear_connection", () => null);
    await renderPane();
    const card = await cardFor(kRequest);
    fireEvent.click(within(card).getByRole("button", { name: "Connect Linear" }));
    await waitFor(() => expect(buttons(card)).toEqual(["Cancel connection"]));
    expect(card.textContent).toContain("Connecting… Finish authorization in your browser if it opens.");

    // A new chat closes the card.
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    await waitFor(() => expect(screen.queryByRole("region", { name: "Linear connection" })).toBeNull());
    expect(fakeBridge.callsOf("cancel_linear_connection")).toEqual([{ expectedOwner: owner }]);
    await act(async () => pending.resolve(kConnected));
    expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(0);
  });
});
