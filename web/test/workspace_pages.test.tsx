// The workspace pages on the fake bridge: the header's name and initials, the
// coding chat's session and failures, the file workspace's opens and saves,
// and the agents, analytics, paths and governance pages.
import { describe, expect, it, vi } from "vitest";
import type { ReactElement } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { IndexingProvider } from "@/components/local_chat/indexing_state";
import { ChatSessionsProvider } from "@/components/local_chat/chat_sessions";
import { WorkspaceHeader } from "@/components/workspace/workspace_frame";
import { CursorPage, kCursorFailed } from "@/components/workspace/cursor_page";
import { FileWorkspace } from "@/components/workspace/file_workspace";
import { AgentsPage, kMissionFolderTitle, kNoMissionFolder } from "@/components/workspace/agents_page";
import { AnalyticsPage } from "@/components/workspace/analytics_page";
import { ProjectsPage } from "@/components/workspace/projects_page";
import { DomainsPage, kDomainsHint } from "@/components/workspace/domains_page";
import { GovernancePage } from "@/components/workspace/governance_page";
import { kKeyKeptText, kKeyMissingText, kKeyUnreadText } from "@/components/workspace/mercury_key_card";
import { setDeveloperMode } from "@/components/settings/developer_mode";
import { kEarlierSettingsKey, kLocalSettingsKey } from "@/components/workspace/local_settings";

vi.mock("@/components/workspace/code_editor", () => ({
  default: ({ value, readOnly, onChange }: { value: string; readOnly: boolean; onChange(text: string): void }) => (
    <textarea aria-label="Code editor" value={value} readOnly={readOnly} onChange={(event) => onChange(event.target.value)} />
  ),
}));

function quietBackEnd(home = "/home/ada") {
  fakeBridge.handle("init_vector_db", () => ({ connected: true, num_vectors: 0, indexed_folders: [] }));
  fakeBridge.handle("list_ollama_models", () => []);
  fakeBridge.handle("list_chat_sessions", () => []);
  fakeBridge.handle("plugin:path|resolve_directory", (args) => {
    const folders: Record<string, string> = { home, data: "/data/app/", config: "/config/app", cache: "/cache/app" };
    return folders[String(args.directory)];
  });
}

function renderPage(page: ReactElement) {
  return render(
    <IndexingProvider>
      <ChatSessionsProvider>{page}</ChatSessionsProvider>
    </IndexingProvider>,
  );
}

describe("header", () => {
  it("shows the earlier settings' name with two initials", async () => {
    quietBackEnd();
    window.localStorage.setItem(kEarlierSettingsKey, JSON.stringify({ displayName: "Ada Byron Lovelace" }));
    renderPage(<WorkspaceHeader />);
    const user = screen.getByLabelText("User");
    expect(await within(user).findByText("Ada Byron Lovelace")).toBeTruthy();
    expect(within(user).getByText("AB")).toBeTruthy();
    expect(within(user).getByText("Local")).toBeTruthy();
  });

  it("takes the home folder's name when the settings are not JSON, and follows another window's change", async () => {
    quietBackEnd("/home/ada/");
    window.localStorage.setItem(kLocalSettingsKey, "{not json");
    renderPage(<WorkspaceHeader />);
    const user = screen.getByLabelText("User");
    expect(await within(user).findByText("ada")).toBeTruthy();
    expect(within(user).getByText("A")).toBeTruthy();
    window.localStorage.setItem(kLocalSettingsKey, JSON.stringify({ displayName: "   ", accountLabel: "Work" }));
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: kLocalSettingsKey }));
    });
    expect(await within(user).findByText("Work")).toBeTruthy();
    expect(within(user).getByText("U")).toBeTruthy();
  });
});

async function askCursor(text: string) {
  const box = screen.getByRole("textbox", { name: "Ask anything" });
  fireEvent.change(box, { target: { value: text } });
  fireEvent.keyDown(box, { key: "Enter" });
}

describe("coding chat", () => {
  it("names its session by the first 60 characters and reuses it during the visit", async () => {
    quietBackEnd();
    fakeBridge.handle("create_chat_session", () => null);
    fakeBridge.handle("save_chat_message", () => null);
    fakeBridge.handle("search_codebase", () => []);
    fakeBridge.handle("ask_ai", (args) => `Answer to ${String(args.prompt)}`);
    const first = renderPage(<CursorPage />);
    await askCursor("q".repeat(80));
    expect(await screen.findByText(`Answer to ${"q".repeat(80)}`)).toBeTruthy();
    await askCursor("second");
    expect(await screen.findByText("Answer to second")).toBeTruthy();
    const created = fakeBridge.callsOf("create_chat_session");
    expect(created).toHaveLength(1);
    expect(created[0].title).toBe("q".repeat(60));
    const asks = fakeBridge.callsOf("ask_ai");
    expect(asks.map((a) => a.sessionId)).toEqual([created[0].id, created[0].id]);
    expect(asks[0]).not.toHaveProperty("model");
    // No project chosen: the back end picks the assistant's own private folder.
    expect(asks[0].workspaceRoot).toBe("");
    first.unmount();
    renderPage(<CursorPage />);
    await askCursor("third");
    expect(await screen.findByText("Answer to third")).toBeTruthy();
    expect(fakeBridge.callsOf("create_chat_session")).toHaveLength(2);
  });

  it("fails the whole question when the question cannot be saved", async () => {
    quietBackEnd();
    fakeBridge.handle("create_chat_session", () => null);
    fakeBridge.handle("save_chat_message", () => {
      throw new Error("disk full");
    });
    renderPage(<CursorPage />);
    await askCursor("Why?");
    expect(await screen.findByText(kCursorFailed)).toBeTruthy();
    expect(fakeBridge.callsOf("ask_ai")).toHaveLength(0);
  });

  it("shows an indexing result once", async () => {
    quietBackEnd();
    fakeBridge.handle("init_vector_db", () => ({ connected: true, num_vectors: 5, indexed_folders: ["/p"] }));
    fakeBridge.handle("plugin:dialog|open", () => "/work/app");
    fakeBridge.handle("index_project", () => "Indexed 2 files.");
    renderPage(<CursorPage />);
    expect(await screen.findByText(/Database connected with 5 vectors/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Index Project" }));
    expect(await screen.findByText(/✅ Indexed "app" in .*s\. Indexed 2 files\./)).toBeTruthy();
    expect(screen.getAllByText(/Indexed 2 files/)).toHaveLength(1);
    expect(screen.queryByText(/Database connected/)).toBeTruthy();
  });
});

function fileTree() {
  fakeBridge.handle("get_file_tree", (args) => ({
    name: "ada",
    path: String(args.path),
    is_dir: true,
    children: [
      { name: "photo.JPG", path: "/home/ada/photo.JPG", is_dir: false },
      { name: "logo.svg", path: "/home/ada/logo.svg", is_dir: false },
      { name: "a.ts", path: "/home/ada/a.ts", is_dir: false },
      { name: "b.ts", path: "/home/ada/b.ts", is_dir: false },
    ],
  }));
}

const pressSave = () => fireEvent.keyDown(window, { key: "s", ctrlKey: true });

describe("file workspace", () => {
  it("opens images by their type and sends no save for them", async () => {
    quietBackEnd();
    fileTree();
    fakeBridge.handle("read_image_base64", () => "QUJD");
    renderPage(<FileWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "photo.JPG" }));
    expect(((await screen.findByAltText("/home/ada/photo.JPG")) as HTMLImageElement).src).toBe("data:image/jpeg;base64,QUJD");
    fireEvent.click(screen.getByRole("button", { name: "logo.svg" }));
    expect(((await screen.findByAltText("/home/ada/logo.svg")) as HTMLImageElement).src).toBe("data:image/svg+xml;base64,QUJD");
    pressSave();
    expect(fakeBridge.callsOf("save_file_content")).toHaveLength(0);
  });

  it("shows the file opened last when an earlier one answers late", async () => {
    quietBackEnd();
    fileTree();
    const slow = deferred<string>();
    fakeBridge.handle("read_file_content", (args) => (args.path === "/home/ada/a.ts" ? slow.promise : "content of B"));
    renderPage(<FileWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "a.ts" }));
    fireEvent.click(screen.getByRole("button", { name: "b.ts" }));
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Code editor" }) as HTMLTextAreaElement).value).toBe("content of B"));
    await act(async () => slow.resolve("content of A"));
    expect((screen.getByRole("textbox", { name: "Code editor" }) as HTMLTextAreaElement).value).toBe("content of B");
  });

  it("saves a changed file, keeps it dirty when edited during the save, and sends nothing for a clean file", async () => {
    quietBackEnd();
    fileTree();
    fakeBridge.handle("read_file_content", () => "one");
    const saved = deferred();
    fakeBridge.handle("save_file_content", () => saved.promise);
    renderPage(<FileWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "a.ts" }));
    const editor = (await screen.findByRole("textbox", { name: "Code editor" })) as HTMLTextAreaElement;
    await waitFor(() => expect(editor.value).toBe("one"));
    pressSave();
    expect(fakeBridge.callsOf("save_file_content")).toHaveLength(0);
    fireEvent.change(editor, { target: { value: "two" } });
    expect(screen.getByLabelText("Unsaved changes")).toBeTruthy();
    pressSave();
    expect(fakeBridge.callsOf("save_file_content")).toEqual([{ path: "/home/ada/a.ts", content: "two" }]);
    fireEvent.change(editor, { target: { value: "three" } });
    await act(async () => saved.resolve(null));
    expect(screen.getByLabelText("Unsaved changes")).toBeTruthy();
  });

  it("keeps the file and its changes when discarding is declined", async () => {
    quietBackEnd();
    fileTree();
    fakeBridge.handle("read_file_content", () => "one");
    vi.spyOn(window, "confirm").mockReturnValue(false);
    renderPage(<FileWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "a.ts" }));
    const editor = (await screen.findByRole("textbox", { name: "Code editor" })) as HTMLTextAreaElement;
    await waitFor(() => expect(editor.value).toBe("one"));
    fireEvent.change(editor, { target: { value: "changed" } });
    fireEvent.click(screen.getByRole("button", { name: "b.ts" }));
    expect(window.confirm).toHaveBeenCalledWith("Discard unsaved changes to this file?");
    expect(editor.value).toBe("changed");
    expect(fakeBridge.callsOf("read_file_content")).toHaveLength(1);
  });
});

describe("projects", () => {
  it("shows on the folder's card why Open opened nothing, until an Open succeeds", async () => {
    quietBackEnd();
    fakeBridge.handle("init_vector_db", () => ({ connected: true, num_vectors: 2, indexed_folders: ["/home/ada/orbit", "/home/ada/gone"] }));
    const refusals: Record<string, string> = {
      "/home/ada/gone": "This project folder is no longer on this computer",
      "/home/ada/orbit": "The folder could not be opened: no app on this computer is set to open it",
    };
    fakeBridge.handle("plugin:opener|open_path", (args) => {
      const refusal = refusals[String(args.path)];
      if (refusal) throw new Error(refusal);
      return null;
    });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    renderPage(<ProjectsPage />);
    const card = async (name: string) => screen.findByRole("article", { name });
    for (const [path, text] of Object.entries(refusals)) {
      const name = path.split("/").pop()!;
      fireEvent.click(within(await card(name)).getByRole("button", { name: "Open" }));
      expect((await within(await card(name)).findByRole("alert")).textContent).toBe(text);
      expect(screen.getAllByRole("alert")).toHaveLength(1);
    }
    delete refusals["/home/ada/orbit"];
    fireEvent.click(within(await card("orbit")).getByRole("button", { name: "Open" }));
    await waitFor(() => expect(fakeBridge.callsOf("plugin:opener|open_path")).toHaveLength(3));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    quiet.mockRestore();
  });
});

describe("agents", () => {
  it("counts the agents at work and offers no model when none is listed", async () => {
    quietBackEnd();
    fakeBridge.handle("list_agents", () => [
      { id: "a", name: "Scout", role: "Research", status: "idle", power: 40, rag_enabled: true },
      { id: "b", name: "Auditor", role: "Security", status: "running", power: 70, rag_enabled: false },
      { id: "c", name: "Thinker", role: "Plans", status: "idle", power: 10, rag_enabled: true },
    ]);
    fakeBridge.handle("get_recent_events", () => []);
    renderPage(<AgentsPage />);
    expect(await screen.findByText("1 / 3")).toBeTruthy();
    expect(screen.getByText("Agents with context").previousElementSibling?.textContent).toBe("2");
    fakeBridge.handle("list_agents", () => [
      { id: "a", name: "Scout", role: "Research", status: "idle" },
      { id: "c", name: "Thinker", role: "Plans", status: "thinking" },
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("1 / 2")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Run Thinker" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Run Scout" }));
    expect(await screen.findByRole("dialog", { name: "Assign Mission: Scout" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Abort" }));
    fireEvent.click(screen.getByRole("button", { name: /Deploy New Agent/ }));
    const dialog = await screen.findByRole("dialog", { name: "Initialize New Agent" });
    expect(within(dialog).getByRole("option", { name: "No local models detected" })).toBeTruthy();
    fireEvent.change(within(dialog).getByPlaceholderText("e.g. Ostrel Researcher"), { target: { value: "New" } });
    fireEvent.change(within(dialog).getByPlaceholderText("e.g. Security Auditor"), { target: { value: "Role" } });
    expect((within(dialog).getByRole("button", { name: "Inaugurate Agent" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("agent missions", () => {
  it("launch only in a chosen project folder and show the back end's refusal", async () => {
    quietBackEnd();
    fakeBridge.handle("list_agents", () => [{ id: "a", name: "Scout", role: "Research", status: "idle", power: 40, rag_enabled: true }]);
    fakeBridge.handle("get_recent_events", () => []);
    fakeBridge.handle("plugin:dialog|open", () => "/home/ada/project");
    const refusal = deferred<unknown>();
    fakeBridge.handle("run_agent_mission", () => refusal.promise);
    renderPage(<AgentsPage />);
    fireEvent.click(await screen.findByRole("button", { name: "Run Scout" }));
    const dialog = await screen.findByRole("dialog", { name: "Assign Mission: Scout" });
    fireEvent.change(within(dialog).getByPlaceholderText("Describe the autonomous mission for this agent..."), {
      target: { value: "tidy the docs" },
    });
    const launch = within(dialog).getByRole("button", { name: "Launch Mission" }) as HTMLButtonElement;
    expect(within(dialog).getByText(kNoMissionFolder)).toBeTruthy();
    expect(launch.disabled).toBe(true);
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose folder" }));
    expect(await within(dialog).findByText("/home/ada/project")).toBeTruthy();
    expect(fakeBridge.callsOf("plugin:dialog|open")[0]).toEqual({
      options: { directory: true, multiple: false, title: kMissionFolderTitle },
    });
    fireEvent.click(launch);
    expect(fakeBridge.callsOf("run_agent_mission")[0]).toEqual({
      agentId: "a",
      missionPrompt: "tidy the docs",
      workspaceRoot: "/home/ada/project",
    });
    await act(async () => refusal.reject("Choose a project folder, not your home folder or the whole disk."));
    expect((await screen.findByRole("alert")).textContent).toBe("Choose a project folder, not your home folder or the whole disk.");
  });
});

describe("analytics", () => {
  it("records seven views in one minute", async () => {
    vi.useFakeTimers();
    quietBackEnd();
    fakeBridge.handle("log_event", () => null);
    fakeBridge.handle("get_dashboard_stats", () => [{ campaign_id: "spring", scan_count: 4 }]);
    fakeBridge.handle("get_analytics_overview", () => ({ total_events: 12, retention_days: 30 }));
    fakeBridge.handle("get_recent_events", () => []);
    renderPage(<AnalyticsPage />);
    for (let i = 0; i < 6; i += 1) await act(async () => vi.advanceTimersByTimeAsync(10000));
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(fakeBridge.callsOf("log_event")).toHaveLength(7);
    expect(fakeBridge.callsOf("log_event")[0]).toEqual({ eventType: "DASHBOARD_VIEW", metadata: { path: "/analytics" } });
    expect(screen.getByText("30 Days")).toBeTruthy();
  });
});

describe("paths", () => {
  it("follows developer mode", async () => {
    quietBackEnd();
    renderPage(<DomainsPage />);
    expect(screen.getByText(kDomainsHint)).toBeTruthy();
    act(() => void setDeveloperMode(true));
    expect(await screen.findByText("/data/app/ostrel.db")).toBeTruthy();
    expect(screen.getByText("/config/app")).toBeTruthy();
    act(() => void setDeveloperMode(false));
    expect(screen.getByText(kDomainsHint)).toBeTruthy();
  });
});

describe("governance", () => {
  const items = [
    { id: 1, name: "Annual Report", status: "pending", priority: "critical", deadline: "2027-03-01", fee: "$60", authority: "WY SOS" },
    { id: 2, name: "BOI Report", status: "pending", priority: "normal", deadline: "2027-04-01", fee: "$0", authority: "FinCEN" },
    { id: 3, name: "Registered Agent", status: "pending", priority: "normal", deadline: "2027-05-01", fee: "$125", authority: "WY" },
    { id: 4, name: "Franchise Tax", status: "completed", priority: "normal", deadline: "2026-01-01", fee: "$50", authority: "WY" },
  ];

  // The back end's Mercury side: the keyring holds at most one key, and the
  // bank, like the real one, answers only its own key.
  const kBankKey = "secret-key";
  const kRefusal = 'Mercury API error (401 Unauthorized): {"errors":{"message":"Invalid API key"}}';
  let keyring: string | null = null;

  function governance(rows = 6) {
    quietBackEnd();
    keyring = null;
    fakeBridge.handle("list_ledger", () =>
      Array.from({ length: rows }, (_, i) => ({ id: `l${i}`, date: `2026-0${i + 1}-01`, vendor: `Vendor ${i}`, category: "Ops", amount: 10, status: "posted" })),
    );
    fakeBridge.handle("list_compliance_items", () => items);
    fakeBridge.handle("list_legal_documents", () => []);
    fakeBridge.handle("update_compliance_status", () => null);
    fakeBridge.handle("mercury_api_key", (args) => {
      if (args.action === "set") keyring = String(args.apiKey);
      if (args.action === "remove") keyring = null;
      return { set: keyring !== null };
    });
    const bank = (answer: unknown) => () => {
      if (keyring === null) throw new Error("Add your Mercury API key first");
      if (keyring !== kBankKey) throw new Error(kRefusal);
      return answer;
    };
    fakeBridge.handle(
      "fetch_mercury_transactions",
      bank([{ id: "l0", postedAt: "2026-09-09T00:00:00Z", counterpartyName: "Mercury Vendor", amount: 99, status: "sent" }]),
    );
    fakeBridge.handle("fetch_mercury_balance", bank(5000));
  }

  const mercuryCalls = () => fakeBridge.commands().filter((c) => c.startsWith("fetch_mercury"));

  it("figures cost and health from local data without calling Mercury", async () => {
    governance();
    renderPage(<GovernancePage />);
    expect(await screen.findByText("$180.00")).toBeTruthy();
    expect(screen.getByText("25%")).toBeTruthy();
    expect(screen.getByText("$60.00")).toBeTruthy();
    expect(screen.getByText("Local Ledger Balance")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Load More History" })).toBeTruthy();
    expect(await screen.findByLabelText("Mercury API key")).toBeTruthy();
    expect(screen.queryByText("Mercury Live")).toBeNull();
    expect(screen.queryByText(/Sync Error/)).toBeNull();
    expect(mercuryCalls()).toEqual([]);
  });

  it("hands a typed key to the back end, which fetches with it, and forgets it on removal", async () => {
    governance(2);
    renderPage(<GovernancePage />);
    const field = (await screen.findByLabelText("Mercury API key")) as HTMLInputElement;
    expect(field.type).toBe("password");
    fireEvent.change(field, { target: { value: `  ${kBankKey}\n` } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    expect(await screen.findByText("Mercury Live")).toBeTruthy();
    expect(fakeBridge.callsOf("mercury_api_key")).toContainEqual({ action: "set", apiKey: kBankKey });
    expect(screen.getByText("Mercury Vendor")).toBeTruthy();
    expect(screen.queryByText("Vendor 0")).toBeNull();
    expect(screen.getByText("Vendor 1")).toBeTruthy();
    expect(screen.getByText("$5,000.00")).toBeTruthy();
    expect(screen.getByText("Live Mercury Balance")).toBeTruthy();
    expect(fakeBridge.callsOf("fetch_mercury_balance")).toEqual([{}]);
    expect(fakeBridge.callsOf("fetch_mercury_transactions")).toEqual([{}]);
    expect(screen.getByText(kKeyKeptText)).toBeTruthy();
    expect(screen.queryByLabelText("Mercury API key")).toBeNull();
    expect(document.body.innerHTML).not.toContain(kBankKey);
    expect(JSON.stringify({ ...window.localStorage })).not.toContain(kBankKey);

    fireEvent.click(screen.getByRole("button", { name: "Remove key" }));
    expect(await screen.findByLabelText("Mercury API key")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Mercury Live")).toBeNull());
    expect(fakeBridge.callsOf("mercury_api_key")).toContainEqual({ action: "remove" });
    expect(await screen.findByText("Local Ledger Balance")).toBeTruthy();
    expect(screen.getByText("Vendor 0")).toBeTruthy();
    expect(mercuryCalls()).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(fakeBridge.callsOf("list_ledger")).toHaveLength(4));
    expect(mercuryCalls()).toHaveLength(2);
  });

  it("shows the bank's refusal of a wrong key as a sync error, with the local ledger", async () => {
    governance(2);
    renderPage(<GovernancePage />);
    fireEvent.change(await screen.findByLabelText("Mercury API key"), { target: { value: "not-the-key" } });
    fireEvent.click(screen.getByRole("button", { name: "Save key" }));
    expect(await screen.findByText(/Sync Error/)).toBeTruthy();
    expect(screen.getByText(kRefusal)).toBeTruthy();
    expect(screen.queryByText("Mercury Live")).toBeNull();
    expect(screen.getByText("Vendor 0")).toBeTruthy();
    expect(document.body.innerHTML).not.toContain("not-the-key");
  });

  it("moves an earlier version's key out of the page storage into the keyring", async () => {
    governance(2);
    window.localStorage.setItem(kLocalSettingsKey, JSON.stringify({ mercuryApiKey: kBankKey, displayName: "Ada" }));
    window.localStorage.setItem(kEarlierSettingsKey, JSON.stringify({ mercuryApiKey: kBankKey }));
    renderPage(<GovernancePage />);
    expect(await screen.findByText("Mercury Live")).toBeTruthy();
    expect(keyring).toBe(kBankKey);
    expect(fakeBridge.callsOf("fetch_mercury_balance")).toEqual([{}]);
    expect(JSON.parse(window.localStorage.getItem(kLocalSettingsKey) ?? "{}")).toEqual({ displayName: "Ada" });
    expect(JSON.parse(window.localStorage.getItem(kEarlierSettingsKey) ?? "{}")).toEqual({});
    expect(document.body.innerHTML).not.toContain(kBankKey);
  });

  it("keeps an earlier key in the page storage while the keyring refuses it", async () => {
    governance(2);
    fakeBridge.handle("mercury_api_key", () => {
      throw new Error("The Mercury API key could not be saved in the keyring");
    });
    window.localStorage.setItem(kLocalSettingsKey, JSON.stringify({ mercuryApiKey: kBankKey }));
    renderPage(<GovernancePage />);
    expect(await screen.findByText("The Mercury API key could not be saved in the keyring")).toBeTruthy();
    expect(screen.getByText(/Sync Error/)).toBeTruthy();
    expect(mercuryCalls()).toEqual([]);
    expect(window.localStorage.getItem(kLocalSettingsKey)).toContain(kBankKey);
  });

  it.each([
    ["saves a new key", "Save key", "Mercury Live"],
    ["removes the key", "Remove key", kKeyMissingText],
  ])("offers a key and its removal while the keyring cannot say whether one is set, and %s", async (_, press, after) => {
    governance(2);
    // The keyring holds a key it cannot read until something is written over it or removed.
    keyring = "unreadable";
    let readable = false;
    fakeBridge.handle("mercury_api_key", (args) => {
      if (args.action === "status" && !readable) throw new Error("The Mercury API key could not be read from the keyring");
      readable = true;
      if (args.action === "set") keyring = String(args.apiKey);
      if (args.action === "remove") keyring = null;
      return { set: keyring !== null };
    });
    renderPage(<GovernancePage />);
    const card = await screen.findByRole("region", { name: "Mercury" });
    expect(await screen.findByText(/Sync Error/)).toBeTruthy();
    expect(within(card).getByLabelText("Mercury API key")).toBeTruthy();
    expect(within(card).getByRole("button", { name: "Remove key" })).toBeTruthy();
    expect(within(card).getByText(kKeyUnreadText)).toBeTruthy();
    expect(mercuryCalls()).toEqual([]);
    if (press === "Save key") fireEvent.change(within(card).getByLabelText("Mercury API key"), { target: { value: kBankKey } });
    fireEvent.click(within(card).getByRole("button", { name: press }));
    expect(await screen.findByText(after)).toBeTruthy();
    expect(screen.queryByText(kKeyUnreadText)).toBeNull();
  });

  it("changes a filing's status with Start Filing, and View Receipt sends nothing", async () => {
    governance();
    renderPage(<GovernancePage />);
    await screen.findByText("$180.00");
    fireEvent.click(screen.getByRole("tab", { name: "COMPLIANCE" }));
    fireEvent.click(within(screen.getByRole("article", { name: "Franchise Tax" })).getByRole("button", { name: "View Receipt" }));
    expect(fakeBridge.callsOf("update_compliance_status")).toEqual([]);
    fireEvent.click(within(screen.getByRole("article", { name: "Annual Report" })).getByRole("button", { name: "Start Filing" }));
    await waitFor(() => expect(fakeBridge.callsOf("update_compliance_status")).toEqual([{ id: 1, status: "completed" }]));
    expect(await within(screen.getByRole("article", { name: "Annual Report" })).findByRole("button", { name: "View Receipt" })).toBeTruthy();
  });
});
