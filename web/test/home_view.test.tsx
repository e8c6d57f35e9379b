import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { Editor } from "@tiptap/react";
import { answerAccessCommands, deferred, fakeBridge } from "./fake_bridge";
import { HomeView } from "@/components/home/home_view";

// The pages the window was sent to load: jsdom loads none.
const loadedPages = vi.hoisted(() => [] as string[]);
vi.mock("@/components/workspace/workspace_links", async (original) => ({
  ...(await original<typeof import("@/components/workspace/workspace_links")>()),
  openInterfacePage: (path: string) => loadedPages.push(path),
}));
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kChatPaneKey } from "@/components/home/frame_state";

function signedIn() {
  answerAccessCommands();
  fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1", email: "ada@example.org" }));
  fakeBridge.handle("fetch_ostrel_life_context", () => ({ owner: "owner-1", context: {}, source: "cloud", localCacheAvailable: true }));
  fakeBridge.handle("set_shared_web", () => null);
  fakeBridge.handle("shared_web_action", () => null);
  fakeBridge.handle("take_ostrel_link", () => null);
}

function renderHome() {
  return render(
    <PermissionsProvider>
      <HomeView />
    </PermissionsProvider>,
  );
}

async function readySharedScreen() {
  await waitFor(() => expect(fakeBridge.listenerCount("ostrel-shared-web-session")).toBe(1));
  act(() => fakeBridge.emit("ostrel-shared-web-session", { owner: "owner-1", status: "ready" }));
  await screen.findByRole("navigation", { name: "Ostrel navigation" });
}

describe("home frame", () => {
  it("shows the sign-in gate to a signed-out owner in the desktop program", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => null);
    renderHome();
    expect(await screen.findByRole("heading", { name: "Log in to Ostrel" })).toBeTruthy();
  });

  it("covers the frame until the shared screen is ready, resetting it once on sign-in", async () => {
    signedIn();
    renderHome();
    expect(await screen.findByRole("status", { name: "Preparing your Ostrel session" })).toBeTruthy();
    await waitFor(() => expect(fakeBridge.listenerCount("ostrel-shared-web-session")).toBe(1));

    act(() => fakeBridge.emit("ostrel-shared-web-session", { owner: "owner-1", status: "sign-in" }));
    await waitFor(() => expect(fakeBridge.callsOf("shared_web_action")).toEqual([{ expectedOwner: "owner-1", action: "reset" }]));
    await waitFor(() => expect(fakeBridge.listenerCount("ostrel-shared-web-session")).toBe(1));
    act(() => fakeBridge.emit("ostrel-shared-web-session", { owner: "someone-else", status: "ready" }));
    expect(screen.getByRole("status", { name: "Preparing your Ostrel session" })).toBeTruthy();

    await readySharedScreen();
    expect(screen.queryByRole("status", { name: "Preparing your Ostrel session" })).toBeNull();
  });

  it("prepares the shared screen under the cover unseen, and shows it only in its own place", async () => {
    signedIn();
    const cover = new DOMRect(0, 0, 1200, 800);
    const place = new DOMRect(210, 52, 640, 748);
    const box = vi
      .spyOn(HTMLElement.prototype, "getBoundingClientRect")
      .mockImplementation(function (this: HTMLElement) {
        return this.classList.contains("os-cover") ? cover : place;
      });
    renderHome();
    await waitFor(() => expect(fakeBridge.callsOf("set_shared_web").length).toBeGreaterThan(0));
    // While the session is prepared: placed where the cover stands, hidden.
    expect(fakeBridge.callsOf("set_shared_web")).toEqual([
      { expectedOwner: "owner-1", page: "today", target: null, visible: false, bounds: { x: 0, y: 0, width: 1200, height: 800 } },
    ]);
    await readySharedScreen();
    await waitFor(() => expect(fakeBridge.callsOf("set_shared_web").at(-1)).toMatchObject({ visible: true }));
    // Shown only in the place the frame laid out for it.
    for (const call of fakeBridge.callsOf("set_shared_web").filter((c) => c.visible === true)) {
      expect(call.bounds).toEqual({ x: 210, y: 52, width: 640, height: 748 });
    }
    box.mockRestore();
  });

  it("places the shared screen no more once its page is going away", async () => {
    signedIn();
    const box = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(new DOMRect(200, 40, 800, 600));
    renderHome();
    await readySharedScreen();
    await waitFor(() => expect(fakeBridge.callsOf("set_shared_web").some((c) => c.visible === true)).toBe(true));
    act(() => {
      window.dispatchEvent(new Event("pagehide"));
    });
    const before = fakeBridge.callsOf("set_shared_web").length;
    // A dialog would otherwise put the screen away with a new placement.
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    act(() => {
      document.body.appendChild(dialog);
    });
    await new Promise((resolve) => setTimeout(resolve, 100));
    dialog.remove();
    box.mockRestore();
    expect(fakeBridge.callsOf("set_shared_web").length).toBe(before);
  });

  it("names a load time only for a page that appeared, and replaces a screen whose page never did on Reload", async () => {
    signedIn();
    renderHome();
    await readySharedScreen();
    const bar = () => document.querySelector(".os-shared-status")?.textContent ?? "";
    // Loaded, confirmed and shown, but never drawn: no time, and Reload
    // makes a new screen rather than loading the page in the same view.
    act(() => fakeBridge.emit("ostrel-shared-web-load", { owner: "owner-1", loading: true, loadMs: 0 }));
    expect(bar()).not.toContain("page load");
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(fakeBridge.callsOf("shared_web_action")).toEqual([{ expectedOwner: "owner-1", action: "reset" }]));
    await readySharedScreen();

    // Drawn: its time shows, and Reload loads the page again in its view.
    act(() => fakeBridge.emit("ostrel-shared-web-load", { owner: "owner-1", loading: false, loadMs: 1234 }));
    expect(bar()).toContain("Shared Ostrel · 1.2s page load");
    fireEvent.click(screen.getByRole("button", { name: "Reload" }));
    await waitFor(() => expect(fakeBridge.callsOf("shared_web_action").at(-1)).toEqual({ expectedOwner: "owner-1", action: "reload" }));
    // The next load clears the time of the page before.
    act(() => fakeBridge.emit("ostrel-shared-web-load", { owner: "owner-1", loading: true, loadMs: 0 }));
    expect(bar()).not.toContain("page load");
  });

  it("never shows an error answer of the web app as a loaded page, and opens the section instead", async () => {
    signedIn();
    let links: unknown[] = [{ page: "contacts", path: "/contacts/ada" }];
    fakeBridge.handle("take_ostrel_link", () => links.shift() ?? null);
    renderHome();
    await readySharedScreen();
    await waitFor(() => expect(fakeBridge.callsOf("set_shared_web").at(-1)).toMatchObject({ page: "contacts", target: "/contacts/ada" }));
    act(() => fakeBridge.emit("ostrel-shared-web-load", { owner: "owner-1", loading: true, loadMs: 0 }));
    act(() => fakeBridge.emit("ostrel-shared-web-load", { owner: "owner-1", loading: false, loadMs: 1500, failedStatus: 404 }));
    expect(document.querySelector(".os-shared-status")?.textContent ?? "").not.toContain("page load");
    expect(
      screen.getByText(
        "Your Ostrel account has no page to show here: the account service answered 404. Open the whole section instead, or use local mode.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Contacts" }));
    await waitFor(() => expect(fakeBridge.callsOf("set_shared_web").at(-1)).toMatchObject({ page: "contacts", target: null }));
    act(() => fakeBridge.emit("ostrel-shared-web-load", { owner: "owner-1", loading: true, loadMs: 0 }));
    expect(screen.queryByText(/has no page to show here/)).toBeNull();
    links = [];
  });

  it("asks a signed-in owner to reconnect when the shared screen needs a new sign-in", async () => {
    signedIn();
    fakeBridge.handle("set_shared_web", () => {
      throw new Error("DESKTOP_SIGN_IN_REQUIRED");
    });
    renderHome();
    expect(await screen.findByText(/Reconnect once to enable one sign-in for the full Ostrel app/)).toBeTruthy();
  });

  it("tells an owner signed in with another account service why, and signs out from the first screen", async () => {
    signedIn();
    // What the back end answers for a sign-in another service issued.
    const elsewhere = "Your Ostrel sign-in was made with another account service. Sign in again.";
    fakeBridge.handle("fetch_ostrel_life_context", () => {
      throw new Error(elsewhere);
    });
    fakeBridge.handle("set_shared_web", () => {
      throw new Error(elsewhere);
    });
    fakeBridge.handle("ostrel_account_service", () => ({ origin: "http://localhost:41234", host: "localhost" }));
    fakeBridge.handle("disconnect_ostrel_account", () => {
      // The interface hears of the sign-out before the revocations end.
      fakeBridge.handle("ostrel_account_status", () => null);
      fakeBridge.emit("ostrel-account-changed", null);
      return true;
    });
    renderHome();
    expect(
      await screen.findByText(
        "Your saved Ostrel sign-in was made with another account service, so nothing was sent to localhost:41234. Sign out of Ostrel, then log in here.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/could not prepare your app session/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Retry connection" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Sign out of Ostrel" }));
    expect(await screen.findByText("Signed out. Life context has been cleared from this view.")).toBeTruthy();
    expect(fakeBridge.callsOf("disconnect_ostrel_account")).toEqual([{}]);
    expect(screen.queryByRole("button", { name: "Sign out of Ostrel" })).toBeNull();
    expect(screen.getByRole("button", { name: "Log in" })).toBeTruthy();
  });

  it("waits for the account's read before it names a failed session, and prepares the next sign-in afresh", async () => {
    signedIn();
    const elsewhere = "Your Ostrel sign-in was made with another account service. Sign in again.";
    const read = deferred();
    fakeBridge.handle("fetch_ostrel_life_context", () => read.promise);
    fakeBridge.handle("ostrel_account_service", () => ({ origin: "http://localhost:41234", host: "localhost" }));
    fakeBridge.handle("disconnect_ostrel_account", () => {
      fakeBridge.handle("ostrel_account_status", () => null);
      fakeBridge.emit("ostrel-account-changed", null);
      return true;
    });
    renderHome();
    // The shared screen's failure comes before the account's read answers.
    await waitFor(() => expect(fakeBridge.listenerCount("ostrel-shared-web-session")).toBe(1));
    act(() => fakeBridge.emit("ostrel-shared-web-session", { owner: "owner-1", status: "error" }));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByText(/could not prepare your app session/)).toBeNull();
    expect(screen.getByRole("status", { name: "Preparing your Ostrel session" })).toBeTruthy();
    await act(async () => read.reject(new Error(elsewhere)));
    expect(await screen.findByText(/Your saved Ostrel sign-in was made with another account service/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Retry connection" })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Sign out of Ostrel" }));
    expect(await screen.findByText("Signed out. Life context has been cleared from this view.")).toBeTruthy();
    // The same owner signs in again, at this service: its session is asked for anew.
    fakeBridge.handle("fetch_ostrel_life_context", () => ({ owner: "owner-1", context: {}, source: "cloud", localCacheAvailable: true }));
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1", email: "ada@example.org" }));
    act(() => fakeBridge.emit("ostrel-account-changed", { sub: "owner-1", email: "ada@example.org" }));
    await waitFor(() => expect(fakeBridge.callsOf("fetch_ostrel_life_context").length).toBe(2));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.queryByText(/could not prepare your app session/)).toBeNull();
    await readySharedScreen();
  });

  it.each([
    [true, "Signed out. Life context has been cleared from this view."],
    [
      false,
      "Signed out on this computer. The account service that issued your sign-in did not confirm that it was revoked; remove Ostrel from Agent access on the web.",
    ],
  ])("reports a sign-out from Settings → Account in the view that follows it (revoked: %s)", async (revoked, report) => {
    signedIn();
    fakeBridge.handle("disconnect_ostrel_account", () => {
      fakeBridge.handle("ostrel_account_status", () => null);
      fakeBridge.emit("ostrel-account-changed", null);
      return revoked;
    });
    renderHome();
    await readySharedScreen();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(await screen.findByRole("button", { name: "Sign out of Ostrel" }));
    expect(await screen.findByText(report)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Back to sign-in" })).toBeTruthy();
  });

  it("toggles the chat with Command-Backslash and remembers the choice", async () => {
    signedIn();
    renderHome();
    await readySharedScreen();
    fireEvent.keyDown(window, { key: "\\", ctrlKey: true });
    expect(window.localStorage.getItem(kChatPaneKey)).toBe("hidden");
    expect(screen.getAllByRole("button", { name: "Show Ostrel chat" }).length).toBeGreaterThan(0);
  });

  it("opens the settings dialog for a known section only, and not twice with Command-comma", async () => {
    signedIn();
    renderHome();
    await readySharedScreen();
    act(() => {
      window.dispatchEvent(new CustomEvent("ostrel:open-workspace-settings", { detail: { section: "developer" } }));
    });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    act(() => {
      window.dispatchEvent(new CustomEvent("ostrel:open-workspace-settings", { detail: { section: "permissions" } }));
    });
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    // The chat shortcut does nothing while the settings are open.
    fireEvent.keyDown(window, { key: "\\", ctrlKey: true });
    expect(window.localStorage.getItem(kChatPaneKey)).toBeNull();
  });

  it("takes a waiting link at start and on every announcement", async () => {
    signedIn();
    let links = [null, { page: "artifacts", path: "art-7" }];
    fakeBridge.handle("take_ostrel_link", () => links.shift() ?? null);
    renderHome();
    await readySharedScreen();
    expect(fakeBridge.callsOf("take_ostrel_link")).toHaveLength(1);
    act(() => fakeBridge.emit("ostrel-open-link", null));
    const artifacts = await screen.findByRole("button", { name: "Artifacts" });
    await waitFor(() => expect(artifacts.getAttribute("aria-current")).toBe("page"));
    links = [];
  });

  it.each([
    [
      "not a page of the account",
      "not-account-page",
      "Ostrel did not open that link: it is not a page of your Ostrel account at localhost:41234. Open it in your browser instead.",
    ],
    [
      "naming no page of the app",
      "not-app-page",
      "Ostrel did not open that link: it names no page of this app. Nothing was opened.",
    ],
    [
      "carrying a sign-in, which no browser is offered",
      "sign-in",
      "Ostrel did not open that link: it carries a sign-in, a token or a redirect, which Ostrel never opens from a link. Nothing was opened.",
    ],
  ])("says so when a link it was handed was refused as %s, until the next link opens", async (_, reason, text) => {
    signedIn();
    fakeBridge.handle("ostrel_account_service", () => ({ origin: "http://localhost:41234", host: "localhost" }));
    let links: unknown[] = [{ refused: true, reason }];
    fakeBridge.handle("take_ostrel_link", () => links.shift() ?? null);
    renderHome();
    await readySharedScreen();
    expect(await screen.findByText(text)).toBeTruthy();
    links = [{ page: "artifacts", path: "art-7" }];
    act(() => fakeBridge.emit("ostrel-open-link", null));
    const artifacts = await screen.findByRole("button", { name: "Artifacts" });
    await waitFor(() => expect(artifacts.getAttribute("aria-current")).toBe("page"));
    expect(screen.queryByText(/Ostrel did not open that link/)).toBeNull();
  });

  it("loads the workspace page a link names, and no other path", async () => {
    loadedPages.length = 0;
    signedIn();
    let links: unknown[] = [{ page: "workspace", path: "/projects" }];
    fakeBridge.handle("take_ostrel_link", () => links.shift() ?? null);
    renderHome();
    await readySharedScreen();
    await waitFor(() => expect(loadedPages).toEqual(["/projects"]));
    links = [{ page: "workspace", path: "/settings" }, { page: "workspace", path: "javascript:alert(1)" }];
    act(() => fakeBridge.emit("ostrel-open-link", null));
    act(() => fakeBridge.emit("ostrel-open-link", null));
    await waitFor(() => expect(fakeBridge.callsOf("take_ostrel_link")).toHaveLength(3));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(loadedPages).toEqual(["/projects"]);
  });

  it("hands a rename made in the chat's settings to the chat's next turn", async () => {
    signedIn();
    fakeBridge.handle("ostrel_agent_name", () => ({ status: "ok" }));
    fakeBridge.handle("discover_agent_runtimes", () => [{ id: "codex", connectionInstalled: true, auth: "signed_in" }]);
    fakeBridge.handle("ostrel_agent_models", () => ({ models: [], current: null }));
    fakeBridge.handle("ostrel_web_tools_status", () => ({ ready: true, message: "" }));
    fakeBridge.handle("ostrel_chat_preferences", () => ({ status: "ok", preferences: {} }));
    fakeBridge.handle("ostrel_agent_history", () => ({ turns: [], activeRun: null, agentStopped: false, hasMore: false }));
    fakeBridge.handle("start_ostrel_turn", () => "run-1");
    renderHome();
    await readySharedScreen();
    fireEvent.click(await screen.findByRole("button", { name: "Ostrel Bot settings" }));
    const dialog = await screen.findByRole("dialog", { name: "Ostrel Bot settings" });
    const name = within(dialog).getByRole("textbox", { name: "Agent name" });
    fireEvent.change(name, { target: { value: "Nova" } });
    fireEvent.keyDown(name, { key: "Enter" });
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Nova settings" })).getByRole("button", { name: "Done" }));
    const box = (await screen.findByRole("textbox", { name: "Message Ostrel Agent" })) as HTMLElement;
    const editor = (box as unknown as { editor: Editor }).editor;
    act(() => {
      editor.commands.setContent({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Who are you?" }] }] });
    });
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(fakeBridge.callsOf("start_ostrel_turn")).toHaveLength(1));
    expect(fakeBridge.callsOf("start_ostrel_turn")[0].agentName).toBe("Nova");
  });
});
