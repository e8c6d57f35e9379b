import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { sendMessage as send } from "./chat_composer";
import { ChatPane } from "@/components/chat/chat_pane";
import { LocalModelsSettings } from "@/components/runtimes/local_models_settings";
import { AgentSettingsTexts, pageContextLine } from "@/components/chat/agent_settings_dialog";
import type { PageContext } from "@/components/chat/turn_request";

const owner = "owner-1";
const signedIn = { connectionInstalled: true, auth: "signed_in" };

function backEnd() {
  fakeBridge.handle("discover_agent_runtimes", () => [{ id: "codex", ...signedIn }]);
  fakeBridge.handle("ostrel_agent_models", () => ({ models: [], current: null }));
  fakeBridge.handle("ostrel_web_tools_status", () => ({ ready: true, message: "" }));
  fakeBridge.handle("ostrel_chat_preferences", () => ({ status: "ok", preferences: {} }));
  fakeBridge.handle("ostrel_agent_history", () => ({ turns: [], activeRun: null, agentStopped: false, hasMore: false }));
  fakeBridge.handle("ostrel_local_models", () => []);
  fakeBridge.handle("cancel_ostrel_turn", () => null);
}

function renderPane(pageContext: PageContext | null = null) {
  render(
    <ChatPane owner={owner} desktop pageContext={pageContext} shown focusToken={0} onHide={() => undefined} onShow={() => undefined} onActivity={() => undefined} />,
  );
}

async function openDialog() {
  await screen.findByText("Conversation saved privately on this computer.");
  fireEvent.click(screen.getByRole("button", { name: "Ostrel Agent settings" }));
  return screen.findByRole("dialog", { name: "Ostrel Agent settings" });
}

function modelList(dialog: HTMLElement) {
  const select = within(dialog).getByRole("combobox", { name: "Model" }) as HTMLSelectElement;
  return { select, entries: Array.from(select.options).map((option) => option.textContent) };
}

describe("the agent settings dialog's Model list", () => {
  it.each([
    [
      "a listed runtime offers its default and its models",
      () => fakeBridge.handle("ostrel_agent_models", () => ({ models: [{ id: "default" }, { id: "gpt-5" }, { id: "gpt-5-mini", name: "GPT-5 mini" }], current: "gpt-5" })),
      ["Default · gpt-5", "gpt-5", "GPT-5 mini"],
      false,
    ],
    ["a list still loading", () => fakeBridge.handle("ostrel_agent_models", () => deferred().promise), ["Loading models…"], true],
    [
      "a failed list",
      () =>
        fakeBridge.handle("ostrel_agent_models", () => {
          throw new Error("adapter down");
        }),
      ["Models unavailable"],
      true,
    ],
    [
      "a runtime never signed in",
      () => fakeBridge.handle("discover_agent_runtimes", () => [{ id: "codex", connectionInstalled: true, auth: "sign_in_needed" }]),
      ["Runtime default"],
      true,
    ],
  ])("%s", async (_, answer, entries, disabled) => {
    backEnd();
    answer();
    renderPane();
    const dialog = await openDialog();
    await waitFor(() => expect(modelList(dialog).entries).toEqual(entries));
    expect(modelList(dialog).select.disabled).toBe(disabled);
    expect(within(dialog).queryByRole("button", { name: AgentSettingsTexts.retryModels }) !== null).toBe(entries[0] === "Models unavailable");
  });

  it("runs the next turn on the model chosen there, and retries a failed list", async () => {
    backEnd();
    let fail = true;
    fakeBridge.handle("ostrel_agent_models", () => {
      if (fail) throw new Error("adapter down");
      return { models: [{ id: "gpt-5" }, { id: "gpt-5-mini" }], current: "gpt-5" };
    });
    fakeBridge.handle("start_ostrel_turn", () => "run-1");
    renderPane();
    const dialog = await openDialog();
    const retry = await within(dialog).findByRole("button", { name: AgentSettingsTexts.retryModels });
    fail = false;
    fireEvent.click(retry);
    await waitFor(() => expect(modelList(dialog).entries).toEqual(["Default · gpt-5", "gpt-5", "gpt-5-mini"]));
    fireEvent.change(modelList(dialog).select, { target: { value: "gpt-5-mini" } });
    expect(modelList(dialog).select.value).toBe("gpt-5-mini");
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await send("What is on today?");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(fakeBridge.callsOf("start_ostrel_turn")[0]).toMatchObject({ runtimeId: "codex", model: "gpt-5-mini" });
  });

  it.each([
    [
      "names the server that answers, without its scheme and path",
      [{ id: "ollama", endpoint: "http://127.0.0.1:11434/v1", label: "Ollama", running: true, models: [{ id: "llama3.1:8b" }] }],
      "Runs on your Ollama server at 127.0.0.1:11434. Selected context stays on this computer. No tools: Agent and Inbox run as Ask.",
      ["Default · llama3.1:8b", "llama3.1:8b"],
    ],
    [
      "names a server whose label says server once",
      [{ id: "llamacpp", endpoint: "http://127.0.0.1:8080/v1", label: "llama.cpp server", running: true, models: [{ id: "phi4" }] }],
      "Runs on your llama.cpp server at 127.0.0.1:8080. Selected context stays on this computer.",
      ["Default · phi4", "phi4"],
    ],
    [
      "says where no server answered",
      [{ id: "ollama", endpoint: "http://127.0.0.1:11434/v1", label: "Ollama", running: false, models: [] }],
      "No local model server answered at 127.0.0.1:11434. Start Ollama or LM Studio, or choose a server in Settings → Agent runtimes.",
      ["Models unavailable"],
    ],
  ])("on the local runtime %s", async (_, servers, line, entries) => {
    backEnd();
    fakeBridge.handle("ostrel_local_models", () => servers);
    localStorage.setItem(`ostrel.runtime.${owner}`, "local");
    renderPane();
    const dialog = await openDialog();
    const runtime = within(dialog).getByRole("region", { name: "Runtime" });
    await waitFor(() => expect(runtime.textContent).toContain(line));
    expect(modelList(dialog).entries).toEqual(entries);
  });
});

// The dialog's last words say where a message's selected context goes: a
// local model keeps it on this computer.
describe("the agent settings dialog's closing note", () => {
  it.each([
    ["codex", "Selected context goes to your chosen AI provider when you send a message."],
    ["local", "Selected context goes to your local model on this computer when you send a message."],
  ])("under %s says: %s", async (runtime, sentence) => {
    backEnd();
    localStorage.setItem(`ostrel.runtime.${owner}`, runtime);
    renderPane();
    const dialog = await openDialog();
    const note = dialog.querySelector("footer p")?.textContent ?? "";
    expect(note).toBe(`Chat is saved privately on this computer. ${sentence} Ostrel changes require review; Instagram plans stay private drafts.`);
  });
});

describe("the agent settings dialog's page line", () => {
  it.each([
    [true, { schemaVersion: 1, pageId: "settings", title: "Settings", viewId: "agent-runtimes" }, "Viewing Settings · Agent runtimes"],
    [true, { schemaVersion: 1, pageId: "instagram", title: "Instagram", viewId: "plan.week" }, "Viewing Instagram · Week planner"],
    [true, { schemaVersion: 1, pageId: "photos", title: "Photos", viewId: "recent_album-2" }, "Viewing Photos · recent album 2"],
    [true, { schemaVersion: 1, pageId: "today", title: "Today" }, "Viewing Today"],
    [true, null, null],
    [false, { schemaVersion: 1, pageId: "today", title: "Today" }, "Page sharing off"],
  ] as const)("sharing %s with %j says %j", (sharing, context, line) => {
    expect(pageContextLine(sharing, context as PageContext | null)).toBe(line);
  });

  it("follows Share current page", async () => {
    backEnd();
    renderPane({ schemaVersion: 1, pageId: "calendar", title: "Calendar", viewId: "week" });
    const dialog = await openDialog();
    const runtime = within(dialog).getByRole("region", { name: "Runtime" });
    expect(runtime.textContent).toContain("Viewing Calendar · Week view");
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Share current page" }));
    expect(runtime.textContent).toContain("Page sharing off");
    expect(runtime.textContent).not.toContain("Viewing");
    // The two explanations of what the context switches share.
    const tools = within(dialog).getByRole("region", { name: "Context & tools" });
    expect(tools.textContent).toContain(AgentSettingsTexts.proactive);
    expect(tools.textContent).toContain(AgentSettingsTexts.recentConversations);
  });
});

describe("the agent settings dialog's activity", () => {
  it("offers the last run's activity once there is some, and opens the status row's list", { timeout: 20000 }, async () => {
    backEnd();
    fakeBridge.handle("start_ostrel_turn", () => "run-a");
    renderPane();
    let dialog = await openDialog();
    expect(within(dialog).queryByRole("button", { name: AgentSettingsTexts.viewActivity })).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await send("What is on today?");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    act(() => fakeBridge.emit("ostrel-agent-turn", { owner, runId: "run-a", phase: "tool", text: "Reading your calendar" }));
    act(() => fakeBridge.emit("ostrel-agent-turn", { owner, runId: "run-a", phase: "done", text: "Nothing today." }));
    await screen.findByText("Nothing today.");
    // Long after the turn the row is hidden; the list still opens from here.
    await waitFor(() => expect(screen.getByTestId("bot-status-row").getAttribute("data-visible")).toBe("false"), { timeout: 10000 });
    fireEvent.click(screen.getByRole("button", { name: "Ostrel Agent settings" }));
    dialog = await screen.findByRole("dialog", { name: "Ostrel Agent settings" });
    fireEvent.click(within(dialog).getByRole("button", { name: AgentSettingsTexts.viewActivity }));
    expect(screen.queryByRole("dialog", { name: "Ostrel Agent settings" })).toBeNull();
    const list = screen.getByRole("list", { name: "Run activity" });
    expect(Array.from(list.querySelectorAll("li"), (line) => line.textContent)).toEqual(["Preparing your turn…", "Reading your calendar", "Response received and saved."]);
    expect(screen.getByTestId("bot-status-row").getAttribute("data-visible")).toBe("true");
  });
});

describe("the agent settings dialog's Linear", () => {
  it("shows the connection card, and Use Linear in chat decides whether a turn gets the Linear tools", async () => {
    backEnd();
    let connected = false;
    fakeBridge.handle("linear_status", () => ({ connected, label: connected ? "Acme workspace" : null, source: connected ? "codex" : null }));
    fakeBridge.handle("connect_linear", () => {
      connected = true;
      return { connected: true, label: "Acme workspace", source: "codex" };
    });
    let run = 0;
    fakeBridge.handle("start_ostrel_turn", () => `run-${++run}`);
    renderPane();
    let dialog = await openDialog();
    const card = within(dialog).getByRole("region", { name: "Linear connection" });
    await waitFor(() => expect(fakeBridge.callsOf("linear_status")).toEqual([{ expectedOwner: owner }]));
    expect(within(dialog).queryByRole("checkbox", { name: AgentSettingsTexts.useLinear })).toBeNull();
    fireEvent.click(within(card).getByRole("button", { name: "Connect Linear" }));
    await waitFor(() => expect(card.textContent).toContain("Acme workspace"));
    expect(fakeBridge.callsOf("connect_linear")).toEqual([{ expectedOwner: owner, source: "auto" }]);
    const use = within(dialog).getByRole("checkbox", { name: AgentSettingsTexts.useLinear }) as HTMLInputElement;
    expect(use.checked).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));

    const finish = async (id: string) => {
      act(() => fakeBridge.emit("ostrel-agent-turn", { owner, runId: id, phase: "done", text: `Answer ${id}.` }));
      await screen.findByText(`Answer ${id}.`);
    };
    await send("What is on today?");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(fakeBridge.callsOf("start_ostrel_turn")[0].linearTools).toBe(true);
    await finish("run-1");

    dialog = await openDialog();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: AgentSettingsTexts.useLinear }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    await send("And tomorrow?");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(2));
    expect(fakeBridge.callsOf("start_ostrel_turn")[1].linearTools).toBe(false);
  });

  it("gives no turn the Linear tools while Linear is not connected", async () => {
    backEnd();
    fakeBridge.handle("linear_status", () => ({ connected: false, label: null, source: null }));
    fakeBridge.handle("start_ostrel_turn", () => "run-1");
    renderPane();
    await openDialog();
    await waitFor(() => expect(fakeBridge.callsOf("linear_status")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await send("What is on today?");
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(fakeBridge.callsOf("start_ostrel_turn")[0].linearTools).toBe(false);
  });
});

describe("the agent settings dialog's name field", () => {
  it("drops an edit on Escape and keeps the dialog open; a second Escape closes it", async () => {
    backEnd();
    localStorage.setItem(`ostrel.agent-name.${owner}`, "Iris");
    renderPane();
    const dialog = await openDialog();
    const name = within(dialog).getByRole("textbox", { name: "Agent name" }) as HTMLInputElement;
    fireEvent.change(name, { target: { value: "Juno" } });
    fireEvent.keyDown(name, { key: "Escape" });
    expect(name.value).toBe("Iris");
    expect(screen.getByRole("dialog", { name: "Ostrel Agent settings" })).toBe(dialog);
    expect(localStorage.getItem(`ostrel.agent-name.${owner}`)).toBe("Iris");
    fireEvent.keyDown(name, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Ostrel Agent settings" })).toBeNull();
  });
});

describe("the agent settings dialog's approvals", () => {
  it("says under each setting what it approves, and the read-only one promises no git and only reads of the project and software folders", async () => {
    backEnd();
    renderPane();
    const dialog = await openDialog();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Let Ostrel help on this computer" }));
    const approvals = await within(dialog).findByRole("group", { name: "Approvals" });
    const readOnly = within(approvals).getByRole("radio", { name: "Auto-approve read-only commands" });
    const described = document.getElementById(readOnly.getAttribute("aria-describedby") ?? "")?.textContent ?? "";
    expect(described).toContain("read inside the project folder and the system's software folders");
    expect(described).not.toMatch(/git log|git status/);
    expect(within(approvals).getAllByRole("radio")).toHaveLength(3);
    for (const radio of within(approvals).getAllByRole("radio")) {
      expect(document.getElementById(radio.getAttribute("aria-describedby") ?? "")?.textContent).toBeTruthy();
    }
  });
});

describe("the agent settings dialog on a local server the owner picked", () => {
  const custom = "http://127.0.0.1:8000/v1";
  const ollamaOff = { id: "ollama", endpoint: "http://127.0.0.1:11434/v1", label: "Ollama", running: false, models: [] };
  const customOn = { id: "custom", endpoint: custom, label: "Custom server", running: true, models: [{ id: "qwen3:8b" }, { id: "gemma3:4b" }] };
  const kRuns = "Runs on your Custom server at 127.0.0.1:8000. Selected context stays on this computer. No tools: Agent and Inbox run as Ask.";

  // The back end finds the custom server only when asked about its address.
  function servers() {
    fakeBridge.handle("ostrel_local_models", (args) => (args.endpoint === custom ? [ollamaOff, customOn] : [ollamaOff]));
  }

  async function localRuntime(dialog: HTMLElement) {
    const runtime = within(dialog).getByRole("region", { name: "Runtime" });
    await waitFor(() => expect(runtime.textContent).toContain(kRuns));
    expect(within(runtime).getByRole("radio", { name: "Local model · on this computer" })).toHaveProperty("checked", true);
    expect(modelList(dialog).entries).toEqual(["Default · qwen3:8b", "qwen3:8b", "gemma3:4b"]);
  }

  it.each([
    [
      "chosen in Settings → Agent runtimes in this window",
      () => {
        const settings = screen.getByRole("region", { name: "Local models" });
        fireEvent.change(within(settings).getByLabelText("Custom server on this computer"), { target: { value: custom } });
        fireEvent.click(within(settings).getByRole("button", { name: "Use address" }));
      },
    ],
    [
      "chosen in the settings window",
      () => {
        localStorage.setItem("ostrel.local-endpoint", custom);
        window.dispatchEvent(new StorageEvent("storage", { key: "ostrel.local-endpoint", newValue: custom }));
      },
    ],
  ])("asks the new address when it is %s, and says what runs there", async (_, choose) => {
    backEnd();
    servers();
    localStorage.setItem(`ostrel.runtime.${owner}`, "local");
    render(
      <>
        <ChatPane owner={owner} desktop pageContext={null} shown focusToken={0} onHide={() => undefined} onShow={() => undefined} onActivity={() => undefined} />
        <LocalModelsSettings desktop />
      </>,
    );
    await screen.findByText("Conversation saved privately on this computer.");
    await waitFor(() => expect(fakeBridge.callsOf("ostrel_local_models").length).toBeGreaterThanOrEqual(2));
    act(choose);
    const dialog = await openDialog();
    await localRuntime(dialog);
    expect(fakeBridge.callsOf("ostrel_local_models")).toContainEqual({ endpoint: custom });
    expect(within(dialog).getByRole("img", { name: /^Ostrel Agent: / }).getAttribute("aria-label")).toBe("Ostrel Agent: Ready");
  });

  it("asks again when it opens, so a server started since is seen", async () => {
    backEnd();
    let started = false;
    fakeBridge.handle("ostrel_local_models", () => (started ? [ollamaOff, customOn] : [ollamaOff, { ...customOn, running: false, models: [] }]));
    localStorage.setItem(`ostrel.runtime.${owner}`, "local");
    localStorage.setItem("ostrel.local-endpoint", custom);
    renderPane();
    let dialog = await openDialog();
    const runtime = within(dialog).getByRole("region", { name: "Runtime" });
    await waitFor(() => expect(runtime.textContent).toContain("No local model server answered at 127.0.0.1:8000."));
    fireEvent.click(within(dialog).getByRole("button", { name: "Done" }));
    started = true;
    dialog = await openDialog();
    await localRuntime(dialog);
  });

  it("never says Ready while the local server does not run", async () => {
    backEnd();
    localStorage.setItem(`ostrel.runtime.${owner}`, "local");
    renderPane();
    const dialog = await openDialog();
    await waitFor(() => expect(within(dialog).getByRole("radio", { name: "Local model · not running" })).toBeTruthy());
    const dot = within(dialog).getByRole("img", { name: /^Ostrel Agent: / });
    expect(dot.getAttribute("aria-label")).toBe("Ostrel Agent: Start your local model server");
    expect(dot.className).not.toContain("--ready");
    expect(dialog.textContent).not.toContain("Ready for your next message.");
  });

  it("shows the tools a local turn goes without as off, and gives them back on another runtime", async () => {
    backEnd();
    fakeBridge.handle("ostrel_local_models", () => [customOn]);
    fakeBridge.handle("linear_status", () => ({ connected: true, label: "Acme workspace", source: "codex" }));
    localStorage.setItem(`ostrel.runtime.${owner}`, "local");
    localStorage.setItem("ostrel.local-endpoint", custom);
    localStorage.setItem(`ostrel.computer.${owner}`, "true");
    renderPane();
    const dialog = await openDialog();
    const switches = () =>
      [AgentSettingsTexts.useLinear, "Let Ostrel help on this computer", "Use additional Ostrel records & actions", "Search web & use browser"].map((name) => {
        const box = within(dialog).getByRole("checkbox", { name }) as HTMLInputElement;
        return [name, box.checked, box.disabled, document.getElementById(box.getAttribute("aria-describedby") ?? "")?.textContent ?? null];
      });
    await waitFor(() => expect(within(dialog).getByRole("checkbox", { name: AgentSettingsTexts.useLinear })).toBeTruthy());
    for (const [name, checked, disabled, note] of switches()) {
      expect([name, checked, disabled, note]).toEqual([name, false, true, AgentSettingsTexts.localNoTools]);
    }
    expect(within(dialog).queryByRole("group", { name: "Approvals" })).toBeNull();

    fireEvent.click(within(dialog).getByRole("radio", { name: "Codex · signed in" }));
    const computer = within(dialog).getByRole("checkbox", { name: "Let Ostrel help on this computer" }) as HTMLInputElement;
    expect([computer.checked, computer.disabled]).toEqual([true, false]);
    expect((within(dialog).getByRole("checkbox", { name: AgentSettingsTexts.useLinear }) as HTMLInputElement).checked).toBe(true);
    expect(within(dialog).queryByText(AgentSettingsTexts.localNoTools)).toBeNull();
    expect(within(dialog).getByRole("group", { name: "Approvals" })).toBeTruthy();
  });
});

// A local model's turn has no tools: nothing under it connects one, and no
// line says a tool is available above its switched-off switch.
describe("the agent settings dialog's connections under a local model", () => {
  it.each([
    ["local", true],
    ["codex", false],
  ] as const)("on %s, Connect Linear, Connect directly and Allow Gmail in chat are off: %s", async (runtime, off) => {
    backEnd();
    const web = "Web research is available with your browser tools.";
    fakeBridge.handle("ostrel_web_tools_status", () => ({ ready: true, message: web }));
    fakeBridge.handle("ostrel_local_models", () => [
      { id: "ollama", endpoint: "http://127.0.0.1:11434/v1", label: "Ollama", running: true, models: [{ id: "qwen3:8b" }] },
    ]);
    fakeBridge.handle("linear_status", () => ({ connected: false }));
    fakeBridge.handle("ostrel_permission_status", () => ({ owner, grants: [] }));
    localStorage.setItem(`ostrel.runtime.${owner}`, runtime);
    renderPane();
    const dialog = await openDialog();
    const card = within(dialog).getByRole("region", { name: "Linear connection" });
    await waitFor(() => expect(within(card).getByRole("button", { name: "Connect Linear" })).toBeTruthy());
    const allow = await within(dialog).findByRole("button", { name: "Allow Gmail in chat" });
    const disabled = [
      within(card).getByRole("button", { name: "Connect Linear" }),
      within(card).getByRole("button", { name: "Connect directly" }),
      allow,
    ].map((button) => (button as HTMLButtonElement).disabled);
    expect(disabled).toEqual([off, off, off]);
    await waitFor(() => expect(within(dialog).queryByText(web) === null).toBe(off));
    // The dialog says it once, and the switched-off switches point to it.
    expect(within(dialog).queryAllByText(AgentSettingsTexts.localNoTools).length).toBe(off ? 1 : 0);
  });
});

describe("the agent settings dialog's full-access confirmation", () => {
  it("carries its question as a visible heading, and Cancel keeps the setting", async () => {
    backEnd();
    renderPane();
    const dialog = await openDialog();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Let Ostrel help on this computer" }));
    fireEvent.click(within(dialog).getByRole("radio", { name: "Full access in this project folder" }));
    const confirm = within(dialog).getByRole("alertdialog", { name: AgentSettingsTexts.fullAccessTitle });
    expect(within(confirm).getByRole("heading", { name: AgentSettingsTexts.fullAccessTitle })).toBeTruthy();
    fireEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect(within(dialog).getByRole("radio", { name: "Ask every time" })).toHaveProperty("checked", true);
  });
});
