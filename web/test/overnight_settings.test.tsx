import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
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

// Shows the section; `strict` mounts it under StrictMode, which mounts every
// component twice, as the interface runs in development.
async function show(answer: OvernightStatus, { strict = false } = {}) {
  fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
  fakeBridge.handle("ostrel_local_models", () => ({ servers: [] }));
  fakeBridge.handle("overnight_status", () => answer);
  answerAccessCommands();
  const section = (
    <OstrelCloudProvider>
      <PermissionsProvider>
        <OvernightSettings />
      </PermissionsProvider>
    </OstrelCloudProvider>
  );
  render(strict ? <StrictMode>{section}</StrictMode> : section);
  await flush();
}

// A time field as the desktop's web view edits it, one key at a time: the
// hour, then the minute, each taking up to two digits (a digit that no second
// one could follow ends its part at once), Up and Down stepping the part in
// focus. Every key changes the field's whole value, as there: "2" into 02:30
// gives 02:30, a second "2" gives 22:30. A key reaches the field only while
// it has the focus, and a field that is disabled loses it, as there.
class TypedTimeField {
  private part: "hour" | "minute" = "hour";
  private digits = "";
  constructor(readonly field: HTMLInputElement) {
    // (jsdom keeps the focus on a field that turns disabled: the focus moves
    // elsewhere as the web view's does.)
    const elsewhere = document.body.appendChild(document.createElement("button"));
    new MutationObserver(() => {
      if (field.disabled && document.activeElement === field) elsewhere.focus();
    }).observe(field, { attributes: true, attributeFilter: ["disabled"] });
    act(() => field.focus());
  }

  async press(key: string, gapMs: number) {
    fireEvent.keyDown(this.field, { key });
    if (document.activeElement === this.field) {
      const [hour, minute] = this.field.value.split(":").map(Number);
      const next = this.step(key, hour, minute);
      if (next) fireEvent.change(this.field, { target: { value: next } });
    }
    fireEvent.keyUp(this.field, { key });
    await act(() => vi.advanceTimersByTimeAsync(gapMs));
  }

  async type(keys: string[], gapMs: number) {
    for (const key of keys) await this.press(key, gapMs);
  }

  leave() {
    act(() => this.field.blur());
  }

  private step(key: string, hour: number, minute: number): string | null {
    const two = (value: number) => String(value).padStart(2, "0");
    const limit = this.part === "hour" ? 23 : 59;
    if (key === "ArrowDown" || key === "ArrowUp") {
      const by = key === "ArrowDown" ? -1 : 1;
      if (this.part === "hour") hour = (hour + by + 24) % 24;
      else minute = (minute + by + 60) % 60;
    } else if (/^\d$/.test(key)) {
      this.digits += key;
      const value = Number(this.digits);
      if (this.part === "hour") hour = value;
      else minute = value;
      if (this.digits.length === 2 || value * 10 > limit) {
        this.digits = "";
        if (this.part === "hour") this.part = "minute";
      }
    } else {
      return null;
    }
    return `${two(hour)}:${two(minute)}`;
  }
}

const timeField = () => screen.getByLabelText("Overnight time") as HTMLInputElement;
const savedTimes = () => fakeBridge.callsOf("overnight_save_settings").map((call) => call.update);

// Answers a save with the status after it, `delayMs` later.
function answerSaves(delayMs = 0) {
  fakeBridge.handle("overnight_save_settings", async (args) => {
    if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
    const update = args.update as { hour: number; minute: number };
    return status({}, { hour: update.hour, minute: update.minute });
  });
}

describe("Overnight time, typed key by key", () => {
  const kCases: { name: string; keys: string[]; gapMs: number; leave?: boolean; saved: { hour: number; minute: number }[]; shown: string }[] = [
    { name: "2250 as a person types it", keys: ["2", "2", "5", "0"], gapMs: 150, saved: [{ hour: 22, minute: 50 }], shown: "22:50" },
    { name: "seven presses of Down", keys: Array(7).fill("ArrowDown"), gapMs: 150, saved: [{ hour: 19, minute: 30 }], shown: "19:30" },
    { name: "0 and 4, then leaving the field", keys: ["0", "4"], gapMs: 150, leave: true, saved: [{ hour: 4, minute: 30 }], shown: "04:30" },
    { name: "the saved time typed again", keys: ["0", "2"], gapMs: 150, leave: true, saved: [], shown: "02:30" },
  ];
  for (const c of kCases) {
    it(`saves what the field shows once the keys pause: ${c.name}`, async () => {
      await show(status());
      vi.useFakeTimers();
      answerSaves(100);
      const typed = new TypedTimeField(timeField());
      await typed.type(c.keys, c.gapMs);
      expect(timeField().disabled).toBe(false);
      if (c.leave) {
        typed.leave();
        await act(() => vi.advanceTimersByTimeAsync(10));
        expect(savedTimes()).toEqual(c.saved);
      } else {
        expect(savedTimes()).toEqual([]);
      }
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(savedTimes()).toEqual(c.saved);
      expect(timeField().value).toBe(c.shown);
    });
  }

  for (const strict of [false, true]) {
    it(`keeps taking keys while a save runs and saves the newer time after it${strict ? ", mounted twice" : ""}`, async () => {
      await show(status(), { strict });
      vi.useFakeTimers();
      answerSaves(3000);
      const typed = new TypedTimeField(timeField());
      await typed.type(["2", "2"], 150);
      await act(() => vi.advanceTimersByTimeAsync(1500));
      expect(savedTimes()).toEqual([{ hour: 22, minute: 30 }]);
      // The first save has not answered yet.
      await typed.type(["5", "0"], 150);
      expect(timeField().disabled).toBe(false);
      expect(timeField().value).toBe("22:50");
      await act(() => vi.advanceTimersByTimeAsync(1500));
      expect(savedTimes()).toEqual([{ hour: 22, minute: 30 }]);
      await act(() => vi.advanceTimersByTimeAsync(8000));
      expect(savedTimes()).toEqual([
        { hour: 22, minute: 30 },
        { hour: 22, minute: 50 },
      ]);
      // Still in the field, the person sees what they typed; once they leave,
      // the saved time.
      expect(timeField().value).toBe("22:50");
      typed.leave();
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(timeField().value).toBe("22:50");
      expect(savedTimes()).toHaveLength(2);
    });
  }

  it("shows the saved time again when a save fails and the field is left", async () => {
    await show(status());
    vi.useFakeTimers();
    fakeBridge.handle("overnight_save_settings", () => {
      throw new Error("The timer could not be set");
    });
    const typed = new TypedTimeField(timeField());
    await typed.type(["0", "4"], 150);
    typed.leave();
    await act(() => vi.advanceTimersByTimeAsync(10));
    expect(screen.getByRole("alert").textContent).toBe("The timer could not be set");
    expect(timeField().value).toBe("02:30");
  });
});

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
