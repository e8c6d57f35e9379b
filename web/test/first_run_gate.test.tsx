import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { FirstRunGate, GateTexts } from "@/components/shell/first_run_gate";
import { kPermissionsKey, LOCAL_APPS } from "@/components/permissions/permission_settings";

function renderGate(routeOwnPage?: boolean) {
  return render(
    <PermissionsProvider>
      <FirstRunGate inner={(content) => <div data-testid="inner">{content}</div>} home={<p>home view</p>} routeOwnPage={routeOwnPage}>
        <p>route view</p>
      </FirstRunGate>
    </PermissionsProvider>,
  );
}

describe("first-run gate", () => {
  it("shows the route's view once onboarding is completed", async () => {
    answerAccessCommands();
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ onboardingCompleted: true }));
    renderGate();
    expect(screen.getByRole("status", { name: "Loading Ostrel" })).toBeTruthy();
    expect(await screen.findByText("route view")).toBeTruthy();
  });

  it("shows the home view whatever the route after a saved sign-in is restored", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1" }));
    renderGate();
    expect(await screen.findByText("home view")).toBeTruthy();
    expect(screen.queryByText("route view")).toBeNull();
  });

  // A workspace page, which a link opens by its path, is what the owner let
  // in meets there; the sign-in gate still comes first.
  it("shows a workspace route's own view, not the home view, once the owner is let in", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1" }));
    renderGate(true);
    const inner = await screen.findByTestId("inner");
    expect(within(inner).getByText("route view")).toBeTruthy();
    expect(screen.queryByText("home view")).toBeNull();
  });

  it("keeps a workspace route behind the sign-in gate until the owner is let in", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => null);
    renderGate(true);
    expect(await screen.findByRole("button", { name: "Set up local apps" })).toBeTruthy();
    expect(screen.queryByText("route view")).toBeNull();
    expect(screen.queryByText("home view")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Set up local apps" }));
    fireEvent.click(screen.getByRole("button", { name: "Open Ostrel sign-in" }));
    expect(await screen.findByText("route view")).toBeTruthy();
  });

  it.each([
    ["Ostrel saved sign-in requires keyring approval", GateTexts.keychainLocked],
    ["Account restore timed out", GateTexts.restoreFailed],
  ])("explains the restore failure %s", async (failure, shown) => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => {
      throw new Error(failure);
    });
    renderGate();
    expect(await screen.findByText(shown)).toBeTruthy();
    // The local access setup page keeps its fixed failure text.
    fireEvent.click(screen.getByRole("button", { name: "Set up local apps" }));
    expect(screen.getByText(GateTexts.restoreFailed)).toBeTruthy();
  });

  it("turns every app off without completing onboarding when opened without local access", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => null);
    window.localStorage.setItem(
      kPermissionsKey,
      JSON.stringify({ appAccess: { messages: "read_only", photos: "read_only" }, autoSync: { messages: true } }),
    );
    renderGate();
    fireEvent.click(await screen.findByRole("button", { name: "Set up local apps" }));
    expect(screen.getByText(GateTexts.missing)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open Ostrel without local app access" }));

    expect(await screen.findByText("home view")).toBeTruthy();
    const stored = JSON.parse(window.localStorage.getItem(kPermissionsKey)!);
    expect(LOCAL_APPS.every((app) => stored.appAccess[app] === "off" && stored.autoSync[app] === false)).toBe(true);
    expect(stored.onboardingCompleted).toBe(false);
  });

  it("completes onboarding only through Continue", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => null);
    renderGate();
    fireEvent.click(await screen.findByRole("button", { name: "Set up local apps" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("route view")).toBeTruthy();
    expect(JSON.parse(window.localStorage.getItem(kPermissionsKey)!).onboardingCompleted).toBe(true);
  });

  it("opens the agent runtimes section from the sign-in gate and the local access setup, with its way back", async () => {
    answerAccessCommands();
    fakeBridge.handle("ostrel_account_status", () => null);
    fakeBridge.handle("discover_agent_runtimes", () => [
      { id: "codex", label: "Codex", connection: "", auth: "sign_in_needed", connectionInstalled: true, setupAvailable: true, setupCommand: "codex login" },
    ]);
    fakeBridge.handle("ostrel_local_models", () => []);
    renderGate();
    fireEvent.click(await screen.findByRole("button", { name: "Set up agent runtimes" }));
    const section = await screen.findByLabelText("Agent runtimes");
    expect(within(section).getByRole("heading", { name: "Agent runtimes" })).toBeTruthy();
    expect(await within(section).findByRole("button", { name: "Sign in" })).toBeTruthy();
    expect(screen.queryByText(/is not available in this version of Ostrel yet/)).toBeNull();
    expect(fakeBridge.callsOf("discover_agent_runtimes")).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Back to local access setup" }));
    expect(screen.getByRole("button", { name: "Back to sign-in" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Set up agent runtimes" }));
    expect(await screen.findByLabelText("Agent runtimes")).toBeTruthy();
    expect(JSON.parse(window.localStorage.getItem(kPermissionsKey) ?? "{}").onboardingCompleted ?? false).toBe(false);
  });

  it("restores nothing in a browser and disables sign-in there", async () => {
    fakeBridge.setDesktop(false);
    renderGate();
    expect(await screen.findByText("Open the Ostrel app to sign in.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Log in" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => undefined);
    expect(fakeBridge.callsOf("ostrel_account_status")).toEqual([]);
  });
});
