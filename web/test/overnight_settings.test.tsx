import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kPermissionsKey } from "@/components/permissions/permission_settings";
import { OvernightSettings } from "@/components/overnight/overnight_settings";
import type { OvernightStatus } from "@/components/overnight/overnight_texts";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

const kOwner = "owner-1";

function status(over: Partial<OvernightStatus> = {}, settings: Partial<NonNullable<OvernightStatus["settings"]>> = {}): OvernightStatus {
  return {
    owner: kOwner,
    settings: {
      enabled: false,
      hour: 2,
      minute: 30,
      requirePower: true,
      minBattery: 30,
      capMinutes: 45,
      model: "gemma:2b",
      sources: { messages: true, whatsapp: true },
      syncDigest: false,
      frontier: null,
      wake: false,
      ...settings,
    },
    next: "2026-12-20T02:30",
    scheduled: true,
    preferredModels: ["qwen3:8b"],
    runs: [],
    ...over,
  };
}

async function show(answer: OvernightStatus) {
  fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
  fakeBridge.handle("ostrel_local_models", () => ({ servers: [] }));
  fakeBridge.handle("overnight_status", () => answer);
  answerAccessCommands();
  render(
    <OstrelCloudProvider>
      <PermissionsProvider>
        <OvernightSettings />
      </PermissionsProvider>
    </OstrelCloudProvider>,
  );
  await flush();
}

describe("Overnight settings", () => {
  it("blocks iMessage while its access is off and keeps a saved model that is not running", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { messages: "off", whatsapp: "read_only" } }));
    await show(status());
    const imessage = screen.getByRole("switch", { name: "Use iMessage overnight" });
    expect(imessage.getAttribute("aria-checked")).toBe("false");
    expect((imessage as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getAllByText("Access is Off in Local app access")).toHaveLength(2); // iMessage and Photos
    expect(screen.getByRole("switch", { name: "Use WhatsApp overnight" }).getAttribute("aria-checked")).toBe("true");
    const model = screen.getByRole("combobox", { name: "Overnight model" }) as HTMLSelectElement;
    expect(model.selectedOptions[0].textContent).toBe("gemma:2b (not running)");
    expect(screen.getByRole("option", { name: "Automatic (qwen3:8b)" })).toBeTruthy();
    expect(screen.getByText("Off. Nothing runs in the background.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Wake this computer for Overnight…" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("outside the desktop program asks for the desktop app", async () => {
    fakeBridge.setDesktop(false);
    await show(status());
    expect(screen.getByText("Open the Ostrel desktop app to set up Overnight.")).toBeTruthy();
  });

  it("sets the wake through the system prompt and removes it", async () => {
    await show(status({ wakeAvailable: true }, { enabled: true }));
    fakeBridge.handle("overnight_set_wake", (args) =>
      status({ wakeAvailable: true, wakeScheduled: Boolean(args.enabled) }, { enabled: true, wake: Boolean(args.enabled) }),
    );
    fireEvent.click(screen.getByRole("button", { name: "Wake this computer for Overnight…" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue to system prompt" }));
    fireEvent.click(await screen.findByRole("button", { name: "Remove the wake schedule" }));
    await waitFor(() =>
      expect(fakeBridge.callsOf("overnight_set_wake")).toEqual([
        { expectedOwner: kOwner, enabled: true },
        { expectedOwner: kOwner, enabled: false },
      ]),
    );
  });

  it("says so where this computer cannot be woken, and offers no button", async () => {
    await show(status({ wakeAvailable: false }, { enabled: true }));
    expect(screen.getByText("Waking is not available on this computer (it needs pkexec and systemd).")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Wake this computer for Overnight…" })).toBeNull();
  });

  it("saves only the changed field and takes the answer as the status", async () => {
    await show(status());
    fakeBridge.handle("overnight_save_settings", (args) => status({ scheduled: false }, { enabled: (args.update as { enabled: boolean }).enabled }));
    fireEvent.click(screen.getByRole("switch", { name: "Run Ostrel Overnight" }));
    expect(await screen.findByText("Next run 2026-12-20 at 02:30 · not scheduled yet")).toBeTruthy();
    expect(fakeBridge.callsOf("overnight_save_settings")).toEqual([{ expectedOwner: kOwner, update: { enabled: true } }]);
    fireEvent.change(screen.getByLabelText("Overnight time"), { target: { value: "04:05" } });
    await waitFor(() => expect(fakeBridge.callsOf("overnight_save_settings")[1]).toEqual({ expectedOwner: kOwner, update: { hour: 4, minute: 5 } }));
  });

  it("shows a failed save's text, or the fallback", async () => {
    await show(status());
    fakeBridge.handle("overnight_save_settings", () => {
      throw new Error("");
    });
    fireEvent.click(screen.getByRole("switch", { name: "Sync the digest" }));
    expect(await screen.findByRole("alert")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Could not save Overnight settings");
  });

  it("lists the run history without the read entries and runs now", async () => {
    await show(
      status({
        runs: [
          {
            id: "r1",
            startedAt: 1_766_000_000,
            trigger: "manual",
            state: "completed",
            stats: { threads: 3 },
            log: [
              { source: "messages", code: "read" },
              { source: "whatsapp", code: "access_off" },
              { source: "messages", code: "thread_cap" },
            ],
          },
        ],
      }),
    );
    const history = screen.getByRole("list", { name: "Overnight run history" });
    expect(history.textContent).toContain("Run now · completed");
    expect(history.textContent).toContain("WhatsApp: Access is Off · iMessage: More messages wait for the next run");
    fakeBridge.handle("overnight_run_now", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Run now" }));
    await waitFor(() => expect(fakeBridge.callsOf("overnight_run_now")).toEqual([{ expectedOwner: kOwner }]));
  });

  it("ignores a status for another owner and reloads on its own change event", async () => {
    await show({ ...status(), owner: "someone-else" });
    expect(screen.getByText("Loading…")).toBeTruthy();
    fakeBridge.handle("overnight_status", () => status({}, { enabled: true }));
    fakeBridge.emit("ostrel-overnight-changed", { owner: "someone-else" });
    await flush();
    expect(screen.getByText("Loading…")).toBeTruthy();
    fakeBridge.emit("ostrel-overnight-changed", { owner: kOwner });
    expect(await screen.findByText("Next run 2026-12-20 at 02:30")).toBeTruthy();
  });

  it("asks to sign in when signed out", async () => {
    fakeBridge.handle("ostrel_account_status", () => ({}));
    render(
      <OstrelCloudProvider>
        <OvernightSettings />
      </OstrelCloudProvider>,
    );
    await flush();
    expect(screen.getByText("Sign in to Ostrel to set up Overnight.")).toBeTruthy();
    expect(fakeBridge.commands()).not.toContain("overnight_status");
  });
});
