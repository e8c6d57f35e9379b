import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { recordedAnswer } from "./command_answers";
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
async function show(answer: OvernightStatus, { strict = false, instagramInbox = false } = {}) {
  fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
  // A home that never set Instagram up, unless the inbox is on.
  fakeBridge.handle("saved_recent_interactions", () => ({
    ...recordedAnswer<Record<string, unknown>>("saved_recent_interactions instagram", kOwner),
    inboxEnabled: instagramInbox,
  }));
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

// A text box as the desktop's web view edits it, one key at a time: a key
// the field does not take (its keydown not prevented) does what the web view
// does with it: a character goes in at the caret, replacing what is
// selected; Backspace takes the character before the caret; Tab moves the
// focus on; Left and Right move the caret. A key reaches the field only
// while it has the focus, and a field that is disabled loses it, as there.
class TypedTextBox {
  private readonly next: HTMLButtonElement;
  constructor(readonly field: HTMLInputElement) {
    this.next = document.body.appendChild(document.createElement("button"));
    // (jsdom keeps the focus on a field that turns disabled: the focus moves
    // elsewhere as the web view's does.)
    new MutationObserver(() => {
      if (field.disabled && document.activeElement === field) this.next.focus();
    }).observe(field, { attributes: true, attributeFilter: ["disabled"] });
    act(() => field.focus());
  }

  async press(key: string, gapMs: number) {
    if (document.activeElement === this.field) {
      const taken = !fireEvent.keyDown(this.field, { key });
      if (!taken) this.byDefault(key);
      fireEvent.keyUp(this.field, { key });
    }
    await act(() => vi.advanceTimersByTimeAsync(gapMs));
  }

  async type(keys: string[], gapMs: number) {
    for (const key of keys) await this.press(key, gapMs);
  }

  leave() {
    act(() => this.next.focus());
  }

  private byDefault(key: string) {
    const field = this.field;
    const value = field.value;
    const start = field.selectionStart ?? value.length;
    const end = field.selectionEnd ?? value.length;
    if (key === "Tab") {
      this.leave();
    } else if (key === "ArrowRight" || key === "ArrowLeft") {
      const at = key === "ArrowRight" ? Math.min(end + 1, value.length) : Math.max(start - 1, 0);
      field.setSelectionRange(at, at);
    } else if (key === "Backspace" || key.length === 1) {
      const from = key === "Backspace" && start === end ? Math.max(start - 1, 0) : start;
      const text = value.slice(0, from) + (key.length === 1 ? key : "") + value.slice(end);
      if (field.maxLength > 0 && text.length > field.maxLength) return;
      fireEvent.change(field, { target: { value: text } });
      const at = from + (key.length === 1 ? 1 : 0);
      field.setSelectionRange(at, at);
    }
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
  const digits = (text: string) => text.split("");
  // Each way a person types a time, at a person's pace and with long pauses:
  // the time is saved once, as soon as it is whole, and stays shown.
  const kCases: { name: string; keys: string[]; gapMs: number; leave?: boolean; saved: { hour: number; minute: number }[]; shown: string }[] = [
    { name: "2250, 150 ms apart", keys: digits("2250"), gapMs: 150, saved: [{ hour: 22, minute: 50 }], shown: "22:50" },
    { name: "2250, 2 s apart", keys: digits("2250"), gapMs: 2000, saved: [{ hour: 22, minute: 50 }], shown: "22:50" },
    { name: "22 Tab 50", keys: ["2", "2", "Tab", "5", "0"], gapMs: 150, saved: [{ hour: 22, minute: 50 }], shown: "22:50" },
    { name: "22 Right 50", keys: ["2", "2", "ArrowRight", "5", "0"], gapMs: 150, saved: [{ hour: 22, minute: 50 }], shown: "22:50" },
    { name: "22:50", keys: digits("22:50"), gapMs: 150, saved: [{ hour: 22, minute: 50 }], shown: "22:50" },
    { name: "7:05, an hour no second digit could follow", keys: digits("7:05"), gapMs: 150, saved: [{ hour: 7, minute: 5 }], shown: "07:05" },
    { name: "2 : 7, one-digit parts", keys: ["2", ":", "7"], gapMs: 150, saved: [{ hour: 2, minute: 7 }], shown: "02:07" },
    { name: "a 5 after the hour's 2 is no time and is left out", keys: digits("25315"), gapMs: 150, saved: [{ hour: 23, minute: 15 }], shown: "23:15" },
    { name: "a mistyped digit taken back", keys: ["2", "3", "Backspace", "Backspace", "1", "2", "4", "5"], gapMs: 150, saved: [{ hour: 12, minute: 45 }], shown: "12:45" },
    { name: "an hour alone, then leaving the field", keys: ["0", "4"], gapMs: 150, leave: true, saved: [{ hour: 4, minute: 0 }], shown: "04:00" },
    { name: "the saved time typed again", keys: digits("0230"), gapMs: 150, leave: true, saved: [], shown: "02:30" },
    { name: "letters", keys: digits("ab"), gapMs: 150, leave: true, saved: [], shown: "02:30" },
  ];
  for (const c of kCases) {
    it(`saves the time as typed, once: ${c.name}`, async () => {
      await show(status());
      vi.useFakeTimers();
      answerSaves(100);
      const typed = new TypedTextBox(timeField());
      await typed.type(c.keys, c.gapMs);
      expect(timeField().disabled).toBe(false);
      if (c.leave) {
        typed.leave();
        await act(() => vi.advanceTimersByTimeAsync(10));
      }
      expect(savedTimes()).toEqual(c.saved);
      await act(() => vi.advanceTimersByTimeAsync(5000));
      expect(savedTimes()).toEqual(c.saved);
      expect(timeField().value).toBe(c.shown);
      typed.leave();
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(savedTimes()).toEqual(c.saved);
      expect(timeField().value).toBe(c.shown);
    });
  }

  it("takes a digit held down, repeating, as one digit", async () => {
    await show(status());
    vi.useFakeTimers();
    answerSaves();
    const typed = new TypedTextBox(timeField());
    await typed.type(["2"], 150);
    for (let i = 0; i < 8; i++) fireEvent.keyDown(timeField(), { key: "2", repeat: true });
    await typed.type(digits("250"), 150);
    expect(savedTimes()).toEqual([{ hour: 22, minute: 50 }]);
    expect(timeField().value).toBe("22:50");
  });

  it("saves seven presses of Down once they pause", async () => {
    await show(status());
    vi.useFakeTimers();
    answerSaves(100);
    const typed = new TypedTextBox(timeField());
    await typed.type(Array(7).fill("ArrowDown"), 150);
    expect(savedTimes()).toEqual([]);
    expect(timeField().value).toBe("19:30");
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(savedTimes()).toEqual([{ hour: 19, minute: 30 }]);
  });

  for (const [pasted, saved] of [
    ["2250", [{ hour: 22, minute: 50 }]],
    ["6:15", [{ hour: 6, minute: 15 }]],
    ["24:10", []],
  ] as const) {
    it(`reads a pasted ${pasted} as HH:MM or HHMM once it is left`, async () => {
      await show(status());
      vi.useFakeTimers();
      answerSaves();
      const typed = new TypedTextBox(timeField());
      fireEvent.change(timeField(), { target: { value: pasted } });
      typed.leave();
      await act(() => vi.advanceTimersByTimeAsync(10));
      expect(savedTimes()).toEqual(saved);
      if (saved.length === 0) expect(timeField().value).toBe("02:30");
    });
  }

  for (const strict of [false, true]) {
    it(`keeps taking keys while a save runs and saves the newer time after it${strict ? ", mounted twice" : ""}`, async () => {
      await show(status(), { strict });
      vi.useFakeTimers();
      answerSaves(3000);
      const typed = new TypedTextBox(timeField());
      await typed.type(digits("2230"), 150);
      expect(savedTimes()).toEqual([{ hour: 22, minute: 30 }]);
      // The first save has not answered yet.
      await typed.type(digits("2250"), 150);
      expect(timeField().disabled).toBe(false);
      expect(timeField().value).toBe("22:50");
      expect(savedTimes()).toEqual([{ hour: 22, minute: 30 }]);
      await act(() => vi.advanceTimersByTimeAsync(8000));
      expect(savedTimes()).toEqual([
        { hour: 22, minute: 30 },
        { hour: 22, minute: 50 },
      ]);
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
    const typed = new TypedTextBox(timeField());
    await typed.type(digits("0415"), 150);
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

  // A run reads Instagram only while its inbox is on, and says "Instagram:
  // Access is Off" otherwise: the row says so too.
  it.each([
    [false, "Access is Off: the Instagram inbox is off in Integrations → Instagram", "false", true],
    [true, "Uses your saved Instagram inbox view.", "true", false],
  ])("with the Instagram inbox on: %s, the Instagram row says what a run finds", async (inbox, text, checked, disabled) => {
    await show(status({}, { sources: { instagram: true } }), { instagramInbox: inbox });
    const row = screen.getByRole("switch", { name: "Use Instagram overnight" });
    expect(row.getAttribute("aria-checked")).toBe(checked);
    expect((row as HTMLButtonElement).disabled).toBe(disabled);
    expect(screen.getByText(text)).toBeTruthy();
    expect(fakeBridge.callsOf("saved_recent_interactions")).toEqual([{ expectedOwner: kOwner, source: "instagram", accessMode: "read_only" }]);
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
