import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { sendMessage as send } from "./chat_composer";
import { ChatPane } from "@/components/chat/chat_pane";
import { ToolTexts, withFirstListing } from "@/components/chat/chat_tools";

const owner = "owner-1";

function backEnd() {
  fakeBridge.handle("discover_agent_runtimes", () => [{ id: "codex", connectionInstalled: true, auth: "signed_in" }]);
  fakeBridge.handle("ostrel_agent_models", () => ({ models: [], current: null }));
  fakeBridge.handle("ostrel_web_tools_status", () => ({ ready: true, message: "" }));
  fakeBridge.handle("ostrel_chat_preferences", () => ({ status: "ok", preferences: {} }));
  fakeBridge.handle("ostrel_agent_history", () => ({ turns: [], activeRun: null, agentStopped: false, hasMore: false }));
  fakeBridge.handle("cancel_ostrel_turn", () => null);
  fakeBridge.handle("start_ostrel_turn", () => `run-${fakeBridge.callsOf("start_ostrel_turn").length - 1}`);
}

async function renderPane() {
  render(
    <ChatPane owner={owner} desktop pageContext={null} shown focusToken={0} onHide={() => undefined} onShow={() => undefined} onActivity={() => undefined} />,
  );
  await screen.findByText("Conversation saved privately on this computer.");
}

function emit(payload: object) {
  act(() => fakeBridge.emit("ostrel-agent-turn", { owner, ...payload }));
}

function openSettings() {
  fireEvent.click(screen.getByRole("button", { name: "Ostrel Agent settings" }));
  return screen.getByRole("dialog", { name: "Ostrel Agent settings" });
}

function lastStart() {
  const starts = fakeBridge.callsOf("start_ostrel_turn");
  return starts[starts.length - 1];
}

describe("jump to latest", () => {
  it("follows the answer at the bottom, stays put when scrolled up and jumps back on request", async () => {
    backEnd();
    await renderPane();
    const log = screen.getByRole("log", { name: "Conversation" });
    let height = 1000;
    Object.defineProperty(log, "scrollHeight", { configurable: true, get: () => height });
    Object.defineProperty(log, "clientHeight", { configurable: true, get: () => 400 });
    await send("Tell me a long story");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    height = 1200;
    emit({ runId: "run-0", phase: "text", text: "Once upon a time" });
    expect(log.scrollTop).toBe(1200);
    expect(screen.queryByRole("button", { name: "Jump to latest ↓" })).toBeNull();

    // 33 pixels from the bottom no longer follows; 32 still would.
    log.scrollTop = 1200 - 400 - 33;
    fireEvent.scroll(log);
    height = 1500;
    emit({ runId: "run-0", phase: "text", text: " there was a pane." });
    expect(log.scrollTop).toBe(767);
    fireEvent.click(screen.getByRole("button", { name: "Jump to latest ↓" }));
    expect(log.scrollTop).toBe(1500);
    expect(screen.queryByRole("button", { name: "Jump to latest ↓" })).toBeNull();

    log.scrollTop = 1500 - 400 - 32;
    fireEvent.scroll(log);
    expect(screen.queryByRole("button", { name: "Jump to latest ↓" })).toBeNull();
  });
});

describe("trusted edits", () => {
  it("shows the switch only with data tools, sends trustedEdits while on and resets with data tools and New chat", async () => {
    backEnd();
    fakeBridge.handle("ostrel_permission_status", () => ({ owner, qa: true, mail: false }));
    await renderPane();
    expect(screen.queryByTestId("trust-edits")).toBeNull();
    fireEvent.click(within(openSettings()).getByRole("checkbox", { name: "Use additional Ostrel records & actions" }));
    await waitFor(() => expect(screen.getByTestId("trust-edits")).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Done" }));

    fireEvent.click(screen.getByRole("switch", { name: ToolTexts.trustOff }));
    expect(screen.getByRole("switch", { name: ToolTexts.trustOn })).toBeTruthy();
    expect(screen.getByLabelText("Trusted edits on")).toBeTruthy();
    await send("Rename Ana");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(lastStart()).toMatchObject({ dataTools: true, trustedEdits: true });
    emit({ runId: "run-0", phase: "done", text: "Renamed." });

    // New chat turns it off.
    await waitFor(() => expect(screen.getByRole("button", { name: "Ostrel Agent settings" })).toBeTruthy());
    fireEvent.click(within(openSettings()).getByRole("button", { name: /New chat/ }));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.getByRole("switch", { name: ToolTexts.trustOff })).toBeTruthy();
    expect(screen.queryByLabelText("Trusted edits on")).toBeNull();

    // Data tools off takes the switch away and trusted edits with it.
    fireEvent.click(screen.getByRole("switch", { name: ToolTexts.trustOff }));
    fireEvent.click(within(openSettings()).getByRole("checkbox", { name: "Use additional Ostrel records & actions" }));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.queryByTestId("trust-edits")).toBeNull();
    await send("Rename Bo");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(2));
    expect(lastStart()).toMatchObject({ dataTools: false, trustedEdits: false });
  });
});

describe("hosted connectors", () => {
  it("selects every connected connector the first time and keeps a saved choice", () => {
    const listed = [
      { id: "gmail", name: "Gmail", status: "connected" },
      { id: "slack", name: "Slack", status: "needs_auth" },
      { id: "notion", name: "Notion", status: "connected" },
    ];
    expect(withFirstListing({ enabled: true, services: {} }, "codex", listed).services).toEqual({ codex: ["gmail", "notion"] });
    const saved = { enabled: true, services: { codex: [] as string[] } };
    expect(withFirstListing(saved, "codex", listed)).toBe(saved);
    expect(withFirstListing(saved, "claude", listed).services).toEqual({ codex: [], claude: ["gmail", "notion"] });
  });

  it("lists the runtime's connectors, retries a failed check and sends the chosen ones, which spare the Gmail card", async () => {
    backEnd();
    let fail = true;
    fakeBridge.handle("ostrel_hosted_connectors", () => {
      if (fail) throw new Error("offline");
      return {
        connectors: [
          { id: "gmail", name: "Gmail", status: "connected" },
          { id: "slack", name: "Slack", status: "needs_auth" },
          { id: "notion", name: "Notion", status: "not_connected" },
          { id: "google_drive", name: "Drive", status: "connected" },
        ],
      };
    });
    await renderPane();
    const dialog = openSettings();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Use your ChatGPT connectors" }));
    expect(await within(dialog).findByText("Could not check your ChatGPT connectors.", { exact: false })).toBeTruthy();
    fail = false;
    fireEvent.click(within(dialog).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(within(dialog).getByRole("checkbox", { name: "Gmail · read only" })).toHaveProperty("checked", true));
    expect(fakeBridge.callsOf("ostrel_hosted_connectors")).toEqual([{ runtimeId: "codex" }, { runtimeId: "codex", refresh: true }]);
    expect(within(dialog).getByText("Slack · Reconnect in ChatGPT")).toBeTruthy();
    expect(within(dialog).getByText("Notion · Not connected in ChatGPT")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Drive · read only" }));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(JSON.parse(localStorage.getItem(`ostrel.hosted-connectors.${owner}`)!)).toEqual({ enabled: true, services: { codex: ["gmail"] } });

    await send("What is in my inbox?");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(lastStart()).toMatchObject({ hostedConnectors: ["gmail"] });
    expect(screen.queryByRole("group", { name: "Allow Gmail in chat" })).toBeNull();
  });
});

describe("gmail in chat", () => {
  it("allows Gmail from the card and then runs the request; a refusal says what to tick", async () => {
    backEnd();
    let mail = false;
    let grant = false;
    fakeBridge.handle("ostrel_permission_status", () => ({ owner, qa: false, mail }));
    fakeBridge.handle("connect_ostrel_permission", () => {
      mail = grant;
      return { owner };
    });
    await renderPane();
    await send("Search my email for the lease");
    const card = await screen.findByRole("group", { name: "Allow Gmail in chat" });
    expect(within(card).getByText("Search my email for the lease")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Allow Gmail in chat" }));
    expect(await within(card).findByText(ToolTexts.gmailNotGranted)).toBeTruthy();
    expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(0);

    grant = true;
    fireEvent.click(within(card).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(fakeBridge.callsOf("connect_ostrel_permission").map((args) => args.kind)).toEqual(["mail", "mail"]);
    expect(screen.queryByRole("group", { name: "Allow Gmail in chat" })).toBeNull();
  });

  it("shows the Gmail line and removes access, saying so when removal fails", async () => {
    backEnd();
    let mail = true;
    const removal = deferred<unknown>();
    fakeBridge.handle("ostrel_permission_status", () => ({ owner, mail }));
    fakeBridge.handle("disconnect_gmail_chat", () => removal.promise);
    await renderPane();
    const dialog = openSettings();
    expect(await within(dialog).findByText(ToolTexts.gmailAllowed, { exact: false })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove" }));
    await act(async () => removal.reject(new Error("offline")));
    expect(await within(dialog).findByText(ToolTexts.gmailRemoveFailed)).toBeTruthy();
    expect(within(dialog).getByText(ToolTexts.gmailAllowed, { exact: false })).toBeTruthy();

    fakeBridge.handle("disconnect_gmail_chat", () => {
      mail = false;
      return null;
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove" }));
    expect(await within(dialog).findByText(ToolTexts.gmailNotAllowed, { exact: false })).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Allow Gmail in chat" })).toBeTruthy();
  });
});

describe("project folder", () => {
  it("takes the folder chosen in the shell, drops a choice that returns after a new chat and says when the chooser fails", async () => {
    backEnd();
    localStorage.setItem(`ostrel.computer.${owner}`, "true");
    let picked = deferred<unknown>();
    fakeBridge.handle("plugin:dialog|open", () => picked.promise);
    await renderPane();
    let dialog = openSettings();
    expect(within(dialog).getByTestId("project-folder").textContent).toBe(ToolTexts.taskFolder);
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose project folder" }));
    expect(within(dialog).getByRole("button", { name: "Choosing…" })).toHaveProperty("disabled", true);
    expect(fakeBridge.callsOf("plugin:dialog|open")).toEqual([{ options: { directory: true, multiple: false, title: ToolTexts.projectTitle } }]);
    await act(async () => picked.resolve("/home/owner/code/site"));
    expect(within(dialog).getByTestId("project-folder").textContent).toBe("/home/owner/code/site");
    expect(localStorage.getItem(`ostrel.project.${owner}`)).toBe("/home/owner/code/site");

    // Use task folder clears it.
    fireEvent.click(within(dialog).getByRole("button", { name: "Use task folder" }));
    expect(localStorage.getItem(`ostrel.project.${owner}`)).toBeNull();

    // A choice that comes back after a new chat is dropped.
    await send("Hello");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    emit({ runId: "run-0", phase: "done", text: "Hi." });
    picked = deferred<unknown>();
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose project folder" }));
    fireEvent.click(within(dialog).getByRole("button", { name: /New chat/ }));
    await act(async () => picked.resolve("/tmp/late"));
    expect(within(dialog).getByTestId("project-folder").textContent).toBe(ToolTexts.taskFolder);

    // Cancelled in the chooser: nothing changes; a failure says so.
    fakeBridge.handle("plugin:dialog|open", () => null);
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose project folder" }));
    await waitFor(() => expect(within(dialog).getByRole("button", { name: "Choose project folder" })).toBeTruthy());
    expect(within(dialog).getByTestId("project-folder").textContent).toBe(ToolTexts.taskFolder);
    fakeBridge.handle("plugin:dialog|open", () => {
      throw new Error("plugin:dialog|open is not available yet");
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose project folder" }));
    expect(await within(dialog).findByText(ToolTexts.projectFailed)).toBeTruthy();
    dialog = screen.getByRole("dialog", { name: "Ostrel Agent settings" });
    expect(dialog).toBeTruthy();
  });
});
