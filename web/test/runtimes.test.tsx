import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { AgentRuntimesSettings, RuntimeTexts } from "@/components/runtimes/agent_runtimes_settings";
import { AssistantInstallCard } from "@/components/runtimes/assistant_install_card";
import {
  endpointInUse,
  kLocalEndpointKey,
  kLocalModelKey,
  localChatMode,
  modelChoice,
  normaliseLocalEndpoint,
  readServers,
  sameServer,
  serverFor,
} from "@/components/runtimes/local_models";
import { LocalModelTexts } from "@/components/runtimes/local_models_settings";
import {
  firstReadyAssistant,
  installProgressOf,
  needsAssistantSetup,
  readRuntimeList,
  runtimeBadge,
  type RuntimeStatus,
} from "@/components/runtimes/runtime_status";

// Lets the queued checks of the section and of its local models block run.
const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

function runtime(fields: Partial<RuntimeStatus> & { id: string }): Record<string, unknown> {
  return {
    label: fields.id,
    connection: "",
    auth: "signed_in",
    connectionInstalled: true,
    connectionSource: null,
    setupAvailable: true,
    setupCommand: `${fields.id} login`,
    docsUrl: "https://example.test/docs",
    installed: true,
    installAvailable: true,
    ...fields,
  };
}

const ollama = {
  id: "ollama",
  endpoint: "http://127.0.0.1:11434/v1",
  label: "Ollama",
  running: true,
  message: "2 models",
  models: [
    { id: "llama3", name: "Llama 3", description: "8B" },
    { id: "qwen", name: "Qwen" },
  ],
};
const lmStudio = { id: "lmstudio", endpoint: "http://127.0.0.1:1234/v1", label: "LM Studio", running: false, message: "Not running", models: [] };

describe("loopback server addresses", () => {
  it.each([
    ["http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"],
    ["  http://localhost:11434  ", "http://localhost:11434/v1"],
    ["HTTP://LOCALHOST:8000/V1/", "http://localhost:8000/v1"],
    ["http://[::1]:1234/", "http://[::1]:1234/v1"],
    ["http://127.0.0.1:011434/v1", null],
    ["http://127.0.0.1:0420/v1", "http://127.0.0.1:420/v1"],
    ["http://127.0.0.1:65535", "http://127.0.0.1:65535/v1"],
    ["http://127.0.0.1:0", null],
    ["http://127.0.0.1:70000", null],
    ["http://192.168.1.20:11434/v1", null],
    ["https://127.0.0.1:11434/v1", null],
    ["http://127.0.0.1/v1", null],
    ["http://127.0.0.1:11434/v2", null],
    ["http://127.0.0.1:11434/v1?x=1", null],
    ["http://localhost.evil.test:11434", null],
    ["", null],
  ])("%j", (address, expected) => {
    expect(normaliseLocalEndpoint(address)).toBe(expected);
  });

  it("treats addresses with the same port as one server", () => {
    expect(sameServer("http://localhost:11434", "http://127.0.0.1:11434/v1")).toBe(true);
    expect(sameServer("http://127.0.0.1:11435/v1", "http://127.0.0.1:11434/v1")).toBe(false);
    expect(sameServer("http://10.0.0.1:11434/v1", "http://127.0.0.1:11434/v1")).toBe(false);
  });
});

describe("the local model choice", () => {
  const servers = readServers([lmStudio, ollama, { endpoint: "http://127.0.0.1:9/v1", label: "no models list", running: true }]);

  it("keeps only servers with an address, label, running flag and model list", () => {
    expect(Array.isArray(servers) && servers.map((server) => server.id)).toEqual(["lmstudio", "ollama"]);
    expect(readServers({ servers: [] })).toBe("error");
  });

  it.each([
    ["the stored address", "http://127.0.0.1:1234/v1", "http://127.0.0.1:1234/v1"],
    ["else the first running server with models", null, "http://127.0.0.1:11434/v1"],
  ])("uses %s", (_name, stored, expected) => {
    expect(endpointInUse(stored, servers)).toBe(expected);
  });

  it("falls back to the default server while nothing is known", () => {
    expect(endpointInUse(null, undefined)).toBe("http://127.0.0.1:11434/v1");
    expect(endpointInUse(null, "error")).toBe("http://127.0.0.1:11434/v1");
  });

  it("shows the first model when the stored one is not offered", () => {
    const server = serverFor("http://localhost:11434/v1", servers);
    expect(server?.id).toBe("ollama");
    expect(modelChoice(server, servers, "mistral")).toMatchObject({ current: "llama3" });
    expect(modelChoice(server, servers, "qwen")).toMatchObject({ current: "qwen" });
    expect(modelChoice(serverFor("http://127.0.0.1:1234/v1", servers), servers, null)).toBe("error");
    expect(modelChoice(null, undefined, null)).toBeUndefined();
  });

  it.each([
    ["ask", "ask", null],
    ["agent", "ask", "Local models have no tools, so this ran in Ask instead of Agent. Choose a Codex or Claude model to make changes."],
    [
      "inbox",
      "ask",
      "Local models have no tools, so this ran in Ask instead of Inbox. Choose a Codex or Claude model to make changes or read your messages.",
    ],
  ])("runs %s turns on a local model as %s", (mode, expected, note) => {
    expect(localChatMode(mode)).toEqual({ mode: expected, note });
  });
});

describe("runtime states", () => {
  it.each([
    [{ connectionInstalled: false, auth: "signed_in" }, "Not installed"],
    [{ auth: "signed_in" }, "Signed in locally"],
    [{ auth: "sign_in_needed" }, "Sign in needed"],
    [{ auth: "unverified" }, "Installed · verify setup"],
    [{ auth: "check_failed" }, "Check failed · retry"],
    [{ auth: "not_installed" }, "CLI needed"],
  ] as const)("%j reads %s", (fields, badge) => {
    const [status] = readRuntimeList([runtime({ id: "codex", ...fields })]) ?? [];
    expect(runtimeBadge(status)).toBe(badge);
  });

  it("picks the first ready assistant, Codex before Claude", () => {
    const [codex, claude] = readRuntimeList([
      runtime({ id: "codex", auth: "sign_in_needed" }),
      runtime({ id: "claude" }),
    ]) as RuntimeStatus[];
    expect(needsAssistantSetup(codex)).toBe(true);
    expect(needsAssistantSetup(null)).toBe(false);
    expect(firstReadyAssistant({ codex, claude })).toBe("claude");
    expect(firstReadyAssistant({ codex: { ...codex, auth: "signed_in" }, claude })).toBe("codex");
    expect(firstReadyAssistant({ codex })).toBeNull();
  });

  it.each([
    [{ runtimeId: "claude", stage: "download", fraction: 0.456, message: "Downloading Node.js" }, { message: "Downloading Node.js", percent: 46 }],
    [{ runtimeId: "claude", stage: "download", fraction: 1.7, message: "" }, { message: "", percent: 100 }],
    [{ runtimeId: "claude", stage: "verify", fraction: null, message: "Checking" }, { message: "Checking", percent: null }],
    [{ runtimeId: "claude", stage: "done", fraction: 1, message: "Installed" }, null],
    [{ runtimeId: "claude", stage: "error", fraction: null, message: "Failed" }, null],
    [{ runtimeId: "codex", stage: "download", fraction: 0.5, message: "" }, null],
  ])("install progress %j", (payload, expected) => {
    expect(installProgressOf(payload, "claude")).toEqual(expected);
  });
});

function bar(name: string): HTMLElement {
  return screen.getByRole("progressbar", { name });
}

describe("AgentRuntimesSettings", () => {
  it("says what it needs outside the desktop program and asks nothing", async () => {
    fakeBridge.setDesktop(false);
    render(<AgentRuntimesSettings />);
    await flush();
    expect(screen.getByText(RuntimeTexts.browser)).toBeTruthy();
    expect(fakeBridge.commands()).toEqual([]);
    expect(screen.getByRole("button", { name: "Check again" }).hasAttribute("disabled")).toBe(true);
  });

  it("lists runtimes with their states and opens the setup panel", async () => {
    fakeBridge.handle("discover_agent_runtimes", () => [
      runtime({ id: "codex", label: "Codex", auth: "sign_in_needed", connectionSource: "buzz" }),
      runtime({ id: "goose", label: "Goose", auth: "unverified", connectionSource: "path" }),
      runtime({ id: "aider", label: "Aider", setupAvailable: false, installed: false }),
    ]);
    fakeBridge.handle("ostrel_local_models", () => []);
    fakeBridge.handle("begin_runtime_setup", () => {
      throw new Error("");
    });
    render(<AgentRuntimesSettings />);
    await flush();
    const codex = screen.getByRole("listitem", { name: "Codex" });
    expect(within(codex).getByText("Sign in needed")).toBeTruthy();
    expect(within(codex).getByText("Using Buzz’s installed connection")).toBeTruthy();
    expect(within(screen.getByRole("listitem", { name: "Goose" })).getByRole("button", { name: "Set up" })).toBeTruthy();
    expect(within(screen.getByRole("listitem", { name: "Aider" })).getByRole("button", { name: "Install guide" })).toBeTruthy();
    // Chat runs on the runtimes set up here, so the note does not say otherwise.
    expect(document.body.textContent).toContain("Installed tools with unverified provider setup are not marked ready.");
    expect(document.body.textContent).not.toContain("does not yet route");

    fireEvent.click(within(codex).getByRole("button", { name: "Sign in" }));
    const panel = screen.getByRole("region", { name: "Connect Codex" });
    expect(within(panel).getByText("codex login")).toBeTruthy();
    fireEvent.click(within(panel).getByRole("button", { name: "Open provider setup" }));
    expect(await within(panel).findByText(RuntimeTexts.setupFailed)).toBeTruthy();
    expect(fakeBridge.callsOf("begin_runtime_setup")).toEqual([{ runtimeId: "codex" }]);
    fireEvent.click(within(panel).getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("region", { name: "Connect Codex" })).toBeNull();
  });

  it("says why an installed runtime cannot run here", async () => {
    const problem = "The Cursor sandbox could not start: Can't mount on symlink destination /home/o/.claude";
    fakeBridge.handle("discover_agent_runtimes", () => [
      runtime({ id: "cursor", label: "Cursor", auth: "check_failed", problem }),
      runtime({ id: "codex", label: "Codex", problem: null }),
    ]);
    fakeBridge.handle("ostrel_local_models", () => []);
    render(<AgentRuntimesSettings />);
    await flush();
    const cursor = screen.getByRole("listitem", { name: "Cursor" });
    expect(within(cursor).getByRole("alert").textContent).toBe(problem);
    expect(within(cursor).getByText("Check failed · retry")).toBeTruthy();
    expect(within(screen.getByRole("listitem", { name: "Codex" })).queryByRole("alert")).toBeNull();
  });

  it("empties the list when a new check fails", async () => {
    const first = deferred();
    let call = 0;
    fakeBridge.handle("discover_agent_runtimes", () => (++call === 1 ? first.promise : Promise.reject(new Error("boom"))));
    fakeBridge.handle("ostrel_local_models", () => []);
    render(<AgentRuntimesSettings />);
    await flush();
    expect(screen.getByText(RuntimeTexts.checking)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Checking…" }).hasAttribute("disabled")).toBe(true);
    await act(async () => first.resolve([runtime({ id: "claude", label: "Claude Code" })]));
    expect(screen.getByText("Signed in locally")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await flush();
    expect(screen.getByText(RuntimeTexts.failed)).toBeTruthy();
    expect(screen.queryByText("Signed in locally")).toBeNull();
  });

  it("installs a missing Claude Code connection with progress, then shows its sign-in state", async () => {
    let installed = false;
    fakeBridge.handle("discover_agent_runtimes", () => [
      runtime({ id: "claude", label: "Claude Code", auth: installed ? "sign_in_needed" : "signed_in", connectionInstalled: installed }),
    ]);
    fakeBridge.handle("ostrel_local_models", () => []);
    const install = deferred();
    fakeBridge.handle("install_ostrel_assistant", () => install.promise);
    render(<AgentRuntimesSettings />);
    await flush();
    const row = screen.getByRole("listitem", { name: "Claude Code" });
    expect(within(row).getByText("Not installed")).toBeTruthy();
    expect(within(row).queryByRole("button", { name: "Sign in" })).toBeNull();

    fireEvent.click(within(row).getByRole("button", { name: "Install Claude Code" }));
    expect(screen.getByText("Starting…")).toBeTruthy();
    expect(bar("Installing Claude Code").getAttribute("aria-valuenow")).toBe("0");
    act(() => fakeBridge.emit("ostrel-assistant-install", { runtimeId: "claude", stage: "download", fraction: 0.424, message: "Downloading Node.js" }));
    expect(screen.getByText("Downloading Node.js")).toBeTruthy();
    expect(bar("Installing Claude Code").getAttribute("aria-valuenow")).toBe("42");
    act(() => fakeBridge.emit("ostrel-assistant-install", { runtimeId: "codex", stage: "download", fraction: 0.9, message: "Codex" }));
    act(() => fakeBridge.emit("ostrel-assistant-install", { runtimeId: "claude", stage: "done", fraction: 1, message: "Done" }));
    expect(bar("Installing Claude Code").getAttribute("aria-valuenow")).toBe("42");
    act(() => fakeBridge.emit("ostrel-assistant-install", { runtimeId: "claude", stage: "verify", fraction: null, message: "Checking" }));
    expect(bar("Installing Claude Code").hasAttribute("aria-valuenow")).toBe(false);

    installed = true;
    await act(async () => install.resolve(null));
    await flush();
    const after = screen.getByRole("listitem", { name: "Claude Code" });
    expect(within(after).getByText("Sign in needed")).toBeTruthy();
    expect(within(after).getByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(fakeBridge.callsOf("discover_agent_runtimes")).toHaveLength(2);
  });
});

describe("AssistantInstallCard", () => {
  it("offers Try again after a failed install and shows the back end's text", async () => {
    fakeBridge.handle("install_ostrel_assistant", () => {
      throw new Error("The Node.js download did not match its checksum");
    });
    render(<AssistantInstallCard runtime="codex" status={null} missing />);
    expect(screen.getByText(/about 170 MB/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Install Codex" }));
    expect(await screen.findByText("The Node.js download did not match its checksum")).toBeTruthy();
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  it("opens the sign-in of an installed assistant and lets the chooser switch", async () => {
    const status = readRuntimeList([runtime({ id: "claude", label: "Claude Code", auth: "sign_in_needed" })])![0];
    fakeBridge.handle("begin_runtime_setup", () => null);
    const chosen: string[] = [];
    render(<AssistantInstallCard runtime="claude" status={status} onChoose={(id) => chosen.push(id)} />);
    fireEvent.click(screen.getByRole("button", { name: "Sign in to Claude Code" }));
    expect(await screen.findByText("Claude Code sign-in opened in Terminal. Finish it in your browser, then choose Check again.")).toBeTruthy();
    fireEvent.click(within(screen.getByRole("group", { name: "Choose your assistant" })).getByRole("button", { name: "Codex" }));
    expect(chosen).toEqual(["codex"]);
  });

  it("shows nothing for a ready assistant", () => {
    const status = readRuntimeList([runtime({ id: "codex" })])![0];
    const { container } = render(<AssistantInstallCard runtime="codex" status={status} />);
    expect(container.innerHTML).toBe("");
  });
});

describe("LocalModelsSettings", () => {
  it("reads a stored localhost address as the listed 127.0.0.1 server and keeps an unknown stored model", async () => {
    window.localStorage.setItem(kLocalEndpointKey, "http://localhost:11434");
    window.localStorage.setItem(kLocalModelKey, "mistral");
    fakeBridge.handle("discover_agent_runtimes", () => []);
    fakeBridge.handle("ostrel_local_models", () => [ollama, lmStudio]);
    render(<AgentRuntimesSettings />);
    await flush();
    expect(fakeBridge.callsOf("ostrel_local_models")).toEqual([{ endpoint: "http://localhost:11434/v1" }]);
    expect(within(screen.getByRole("listitem", { name: "Ollama" })).getByText("In use")).toBeTruthy();
    expect(screen.getByText("In use: localhost:11434 · 2 models")).toBeTruthy();
    const select = screen.getByRole("combobox", { name: "Default local model" }) as HTMLSelectElement;
    expect(select.value).toBe("llama3");
    expect(screen.getByRole("option", { name: "Llama 3 · 8B" })).toBeTruthy();
    expect(window.localStorage.getItem(kLocalModelKey)).toBe("mistral");
    expect(within(screen.getByRole("listitem", { name: "LM Studio" })).getByRole("button", { name: "Use this server" }).hasAttribute("disabled")).toBe(true);

    fireEvent.change(select, { target: { value: "qwen" } });
    expect(window.localStorage.getItem(kLocalModelKey)).toBe("qwen");
    expect(select.value).toBe("qwen");
  });

  it("stores a custom loopback address in normal form and refuses others", async () => {
    fakeBridge.handle("discover_agent_runtimes", () => []);
    fakeBridge.handle("ostrel_local_models", () => []);
    render(<AgentRuntimesSettings />);
    await flush();
    expect(screen.getByRole("option", { name: LocalModelTexts.noModels })).toBeTruthy();
    const field = screen.getByLabelText("Custom server on this computer");
    fireEvent.change(field, { target: { value: "http://192.168.0.4:8000/v1" } });
    fireEvent.click(screen.getByRole("button", { name: "Use address" }));
    expect(screen.getByText(LocalModelTexts.invalidAddress)).toBeTruthy();
    expect(window.localStorage.getItem(kLocalEndpointKey)).toBeNull();
    fireEvent.change(field, { target: { value: "HTTP://LOCALHOST:8000" } });
    expect(screen.queryByText(LocalModelTexts.invalidAddress)).toBeNull();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(window.localStorage.getItem(kLocalEndpointKey)).toBe("http://localhost:8000/v1");
    expect((field as HTMLInputElement).value).toBe("");
    await flush();
    expect(fakeBridge.callsOf("ostrel_local_models").at(-1)).toEqual({ endpoint: "http://localhost:8000/v1" });
    expect(screen.getByText("In use: localhost:8000")).toBeTruthy();
  });

  it("says when the check failed", async () => {
    fakeBridge.handle("discover_agent_runtimes", () => []);
    fakeBridge.handle("ostrel_local_models", () => ({ not: "a list" }));
    render(<AgentRuntimesSettings />);
    await flush();
    expect(screen.getByText(LocalModelTexts.failed)).toBeTruthy();
  });
});
