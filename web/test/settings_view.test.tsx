import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { SettingsView } from "@/components/settings/settings_view";
import { settingsStartFromQuery } from "@/components/settings/settings_sections";
import { kDeveloperModeKey, useDeveloperMode } from "@/components/settings/developer_mode";

function renderSettings(props: Parameters<typeof SettingsView>[0] = {}) {
  answerAccessCommands();
  return render(
    <PermissionsProvider>
      <OstrelCloudProvider>
        <SettingsView {...props} />
      </OstrelCloudProvider>
    </PermissionsProvider>,
  );
}

async function currentSection(): Promise<string | null> {
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  const nav = screen.getByRole("navigation", { name: "Settings sections" });
  return nav.querySelector('[aria-current="page"]')?.textContent ?? null;
}

afterEach(() => window.history.replaceState({}, "", "/"));

describe("first settings section from the address", () => {
  const fallback = { section: "account" as const, app: null };
  it.each([
    ["?section=overnight", { section: "overnight", app: null }],
    ["?section=ai-usage", { section: "account", app: null }],
    ["?section=permissions&app=whatsapp", { section: "integrations", app: "whatsapp" }],
    ["?app=contacts", { section: "account", app: null }],
    ["", { section: "account", app: null }],
  ])("%s", (query, expected) => {
    expect(settingsStartFromQuery(query, fallback)).toEqual(expected);
  });
});

describe("SettingsView", () => {
  it("opens the separate window at the section its address names", async () => {
    window.history.replaceState({}, "", "/settings?section=overnight");
    renderSettings();
    expect(await currentSection()).toBe("Ostrel Overnight");
  });

  it("ignores the address when embedded", async () => {
    window.history.replaceState({}, "", "/settings?section=overnight");
    renderSettings({ embedded: true, initialSection: "agent-runtimes" });
    expect(await currentSection()).toBe("Agent runtimes");
  });

  // Opened from its entry, the page is headed as the entry names it, and
  // the control it cannot offer says why it is dimmed.
  it("heads Preferences as its entry and says why Open at login is dimmed", async () => {
    renderSettings({ embedded: true, initialSection: "account" });
    fireEvent.click(await screen.findByRole("button", { name: "Preferences" }));
    expect(await currentSection()).toBe("Preferences");
    const page = screen.getByRole("region", { name: "Preferences" });
    expect(page.querySelector("h2")?.textContent).toBe("Preferences");
    const login = screen.getByRole("switch", { name: "Open Ostrel at login" }) as HTMLButtonElement;
    expect(login.disabled).toBe(true);
    expect(login.closest(".os-setting-row")?.textContent).toContain("Not available in this build yet.");
  });

  // The entry is named as its page, the README and the Integrations card name it.
  it("names the entry of the apps' access as its page: Local app access", async () => {
    renderSettings({ embedded: true, initialSection: "permissions" });
    expect(await currentSection()).toBe("Local app access");
    expect(screen.getByRole("region", { name: "Local app access" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Permissions" })).toBeNull();
  });

  // The texts that send the owner to that entry name it as it reads.
  it("sends the owner to Local app access by its name from Reply suggestions", async () => {
    renderSettings({ embedded: true, initialSection: "reply-suggestions" });
    const intro = await screen.findByText(/to feed it\.$/);
    expect(intro.textContent).toContain("for iMessage, WhatsApp or Instagram in Settings → Local app access to feed it.");
    expect(intro.textContent).not.toMatch(/in\s+Permissions/);
  });

  it("shows the account view for Log out", async () => {
    renderSettings();
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    expect(screen.getByRole("heading", { name: "Account & life context" })).toBeTruthy();
  });

  it("brings Sign out of Ostrel forward, focused, on every Log out while signed in", async () => {
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1", email: "o@example.com" }));
    renderSettings({ embedded: true });
    const signOut = await screen.findByRole("button", { name: "Sign out of Ostrel" });
    expect(document.activeElement).not.toBe(signOut);
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign out of Ostrel" }));
    (document.activeElement as HTMLElement).blur();
    fireEvent.click(screen.getByRole("button", { name: "Log out" }));
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Sign out of Ostrel" }));
  });

  it("tells the owner how to reach a web-only section when it cannot open", async () => {
    renderSettings();
    fireEvent.click(screen.getByRole("button", { name: "Privacy" }));
    fireEvent.click(screen.getByRole("button", { name: "Open privacy on Ostrel web" }));
    expect(await screen.findByText(/choose Settings, then Privacy/)).toBeTruthy();
    expect(fakeBridge.callsOf("open_ostrel_settings")).toEqual([{ section: "privacy" }]);
  });
});

describe("moving the window", () => {
  it.each([
    { embedded: false, calls: 1 },
    { embedded: true, calls: 0 },
  ])("a press on the drag strip asks $calls time(s) when embedded is $embedded", async ({ embedded, calls }) => {
    fakeBridge.handle("plugin:window|start_dragging", () => null);
    const { container } = renderSettings({ embedded });
    await currentSection();
    fireEvent.mouseDown(container.querySelector(".os-settings-drag") as Element, { button: 0, detail: 1 });
    expect(fakeBridge.callsOf("plugin:window|start_dragging")).toHaveLength(calls);
  });
});

describe("developer mode", () => {
  it("follows a change made in another window", () => {
    const { result } = renderHook(() => useDeveloperMode());
    expect(result.current).toBe(false);
    window.localStorage.setItem(kDeveloperModeKey, "true");
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: kDeveloperModeKey }));
    });
    expect(result.current).toBe(true);
  });
});
