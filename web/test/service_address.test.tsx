import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { SignInGate } from "@/components/home/sign_in_gate";
import { HomeView } from "@/components/home/home_view";
import { openOutsideLink } from "@/components/home/outside_links";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { servedPage } from "@/lib/service";

// The account services a program can be started with: the built-in one and
// the local stand-in that scripts/run starts.
const kBuiltIn = { origin: "https://ostrel.app", host: "ostrel.app" };
const kLocal = { origin: "http://localhost:41234", host: "localhost" };

function serves(service: { origin: string; host: string; launched?: boolean }) {
  fakeBridge.handle("ostrel_account_service", () => service);
}

function gate() {
  return render(
    <SignInGate checking={false} desktop onConnected={() => undefined} onSetUpLocalApps={() => undefined} onSetUpRuntimes={() => undefined} />,
  );
}

describe("the account service's address", () => {
  const kRemote = "in your browser, then brings you back here. Works with Apple, Google, passkeys, password managers and new accounts.";
  // The stand-in on this computer has one test account and nothing else: its
  // fine print says so, and names the file the launcher keeps only for a
  // stand-in the launcher started.
  const kStandIn =
    "in your browser, which signs you in to its one test account and brings you back here. This account service runs on this computer for testing: it has no Apple, Google or passkey accounts and makes no new ones. “Use email and password” takes the test account’s e-mail and password, which it prints when it starts.";
  const kLaunched = kStandIn.replace(
    /\.$/,
    " and keeps in local-account-service/running in the program’s data folder while it runs.",
  );
  it.each([
    ["the built-in service", kBuiltIn, "ostrel.app", kRemote, true],
    ["a service under www", { origin: "https://www.ostrel.app", host: "www.ostrel.app" }, "ostrel.app", kRemote, true],
    ["the local stand-in the launcher started", { ...kLocal, launched: true }, "localhost:41234", kLaunched, false],
    ["a local stand-in started by hand", kLocal, "localhost:41234", kStandIn, false],
    ["the local stand-in by address", { origin: "http://127.0.0.1:41234", host: "127.0.0.1" }, "127.0.0.1:41234", kStandIn, false],
  ])("names %s in the sign-in text", async (_, service, shown, offers, google) => {
    serves(service);
    gate();
    expect(await screen.findByText(`Opens ${shown} ${offers}`)).toBeTruthy();
    expect(fakeBridge.callsOf("ostrel_account_service")).toEqual([{}]);
    // Google is offered only where the service has Google accounts.
    expect(screen.queryByRole("button", { name: "Continue with Google" }) !== null).toBe(google);
  });

  it("names no host while the back end cannot say, and asks again later", async () => {
    gate();
    await waitFor(() => expect(fakeBridge.callsOf("ostrel_account_service")).toHaveLength(1));
    expect(screen.queryByText(/^Opens /)).toBeNull();
    expect(document.body.textContent).not.toMatch(/ostrel\.(example|app)/);
    serves(kLocal);
    fakeBridge.handle("plugin:opener|open_url", () => null);
    await act(() => openOutsideLink("https://example.org/x"));
    expect(fakeBridge.callsOf("ostrel_account_service")).toHaveLength(2);
    expect(await screen.findByText(/^Opens localhost:41234 in your browser/)).toBeTruthy();
  });

  it.each([
    ["the built-in service's own link", kBuiltIn, "https://ostrel.app/contacts/abc", true],
    ["its www link", kBuiltIn, "https://www.ostrel.app/inbox", true],
    ["a plain http link on its host", kBuiltIn, "http://ostrel.app/inbox", false],
    ["a link to the host the interface once fixed", kBuiltIn, "https://ostrel.example/inbox", false],
    ["another site", kBuiltIn, "https://example.org/inbox", false],
    ["the local stand-in's web app, as links name it", kLocal, "https://localhost/timeline", true],
    ["the local stand-in's own address, as Open in browser names it", kLocal, "http://localhost:41234/calendar", true],
    ["another port on its host", kLocal, "http://localhost:41235/calendar", false],
    ["the built-in service while the local one runs", kLocal, "https://ostrel.app/timeline", false],
  ])("offers %s to the program first (%s, %s): %s", async (_, service, link, offered) => {
    serves(service);
    fakeBridge.handle("open_ostrel_link", () => false);
    fakeBridge.handle("plugin:opener|open_url", () => null);
    await openOutsideLink(link);
    expect(fakeBridge.callsOf("open_ostrel_link")).toEqual(offered ? [{ url: new URL(link).href }] : []);
    expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([{ url: new URL(link).href }]);
  });

  it("opens the shared screen's page in the browser on the service the back end named", async () => {
    answerAccessCommands();
    serves(kLocal);
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1", email: "ada@example.org" }));
    fakeBridge.handle("fetch_ostrel_life_context", () => ({ owner: "owner-1", context: {}, source: "cloud", localCacheAvailable: true }));
    fakeBridge.handle("set_shared_web", () => null);
    fakeBridge.handle("shared_web_action", () => null);
    fakeBridge.handle("plugin:opener|open_url", () => null);
    const links = [{ page: "contacts", path: "/contacts/abc?tab=notes" }];
    fakeBridge.handle("take_ostrel_link", () => links.shift() ?? null);
    render(
      <PermissionsProvider>
        <HomeView />
      </PermissionsProvider>,
    );
    await waitFor(() => expect(fakeBridge.listenerCount("ostrel-shared-web-session")).toBe(1));
    act(() => fakeBridge.emit("ostrel-shared-web-session", { owner: "owner-1", status: "ready" }));
    await waitFor(() => expect(fakeBridge.callsOf("set_shared_web").some((c) => c.target === "/contacts/abc?tab=notes")).toBe(true));
    fireEvent.click(screen.getByRole("button", { name: "Open in browser" }));
    // The stand-in serves no page of one contact: the contacts open.
    await waitFor(() =>
      expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "http://localhost:41234/contacts?desktop=web" }]),
    );
  });

  it.each([
    ["/contacts/abc?tab=notes", "/contacts"],
    ["/calendar?day=2026-12-01", "/calendar?day=2026-12-01"],
    ["/calendar/2026", "/calendar"],
    ["/integrations/import", "/integrations"],
    ["/inbox/", "/inbox"],
    ["/e/shared-note", "/home"],
    ["/my-people/1", "/home"],
  ])("opens only a page the service serves in the browser: %s gives %s", (target, page) => {
    expect(servedPage(target)).toBe(page);
  });
});
