// The owner's computer use choices as the page keeps them (one record per
// owner in local storage), the chosen assistant runtime, and the call that
// hands both to the back end. Reading a record never fails: anything that
// is not a valid choice reads as its default.

import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { readStored, readStoredJson, writeStored } from "@/lib/storage";

export type Trigger = "double_tap" | "shortcut";

export interface ComputerUseSettings {
  quickAsk: boolean;
  shortcut: string;
  ostrelIt: boolean;
  trigger: Trigger;
  tapKey: string;
  itShortcut: string;
  writingSamples: boolean;
}

// The keys as this computer names them: the back end binds Command to the
// Super key and Option to the Alt key.
export const SHORTCUTS: ReadonlyArray<readonly [string, string]> = [
  ["option_space", "Alt+Space"],
  ["control_option_space", "Ctrl+Alt+Space"],
  ["command_shift_space", "Shift+Super+Space"],
  ["control_option_d", "Ctrl+Alt+D"],
  ["command_shift_period", "Shift+Super+."],
];

export const TRIGGERS: ReadonlyArray<readonly [Trigger, string]> = [
  ["double_tap", "Double-tap a key"],
  ["shortcut", "Keyboard shortcut"],
];

export const TAP_KEYS: ReadonlyArray<readonly [string, string]> = [
  ["right_command", "Right Super"],
  ["right_option", "Right Alt"],
  ["right_control", "Right Ctrl"],
  ["right_shift", "Right Shift"],
];

export const kDefaultComputerUse: ComputerUseSettings = {
  quickAsk: false,
  shortcut: "option_space",
  ostrelIt: false,
  trigger: "double_tap",
  tapKey: "right_command",
  itShortcut: "control_option_d",
  writingSamples: false,
};

const labelIn = (list: ReadonlyArray<readonly [string, string]>, id: string) => (list.find(([key]) => key === id) ?? list[0])[1];
export const shortcutLabel = (id: string) => labelIn(SHORTCUTS, id);
export const tapKeyLabel = (id: string) => labelIn(TAP_KEYS, id);

export const computerUseKey = (owner: string) => `ostrel.computer-use.v1.${owner}`;

function oneOf<T extends string>(list: ReadonlyArray<readonly [T, string]>, value: unknown, fallback: T): T {
  return list.some(([id]) => id === value) ? (value as T) : fallback;
}

export function readComputerUse(owner: string | null | undefined): ComputerUseSettings {
  if (!owner) return { ...kDefaultComputerUse };
  const stored = readStoredJson(computerUseKey(owner));
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return { ...kDefaultComputerUse };
  const record = stored as Record<string, unknown>;
  const d = kDefaultComputerUse;
  return {
    quickAsk: record.quickAsk === true,
    shortcut: oneOf(SHORTCUTS, record.shortcut, d.shortcut),
    ostrelIt: record.ostrelIt === true,
    trigger: oneOf(TRIGGERS, record.trigger, d.trigger),
    tapKey: oneOf(TAP_KEYS, record.tapKey, d.tapKey),
    itShortcut: oneOf(SHORTCUTS, record.itShortcut, d.itShortcut),
    writingSamples: record.writingSamples === true,
  };
}

// Returns false when the record could not be written.
export function saveComputerUse(owner: string, settings: ComputerUseSettings): boolean {
  const written = writeStored(computerUseKey(owner), JSON.stringify(settings));
  dispatchPageEvent(PageEvents.computerUseChanged, { owner });
  return written;
}

export type ItRuntime = "codex" | "claude" | "cursor" | "local";

export interface SelectedRuntime {
  runtime: ItRuntime;
  model: string | null;
}

// The owner's chosen runtime; an unset or unknown choice means Codex here.
export function selectedRuntime(owner: string): SelectedRuntime {
  const stored = readStored(`ostrel.runtime.${owner}`);
  const runtime: ItRuntime = stored === "claude" || stored === "cursor" || stored === "local" ? stored : "codex";
  if (runtime === "local") return { runtime, model: null };
  const models = readStoredJson(`ostrel.models.${owner}`);
  const model = models && typeof models === "object" ? (models as Record<string, unknown>)[runtime] : undefined;
  return { runtime, model: typeof model === "string" && model.length > 0 ? model : null };
}

export const IT_RUNTIME_NAMES: Record<string, string> = { codex: "Codex", claude: "Claude Code", cursor: "Cursor", local: "your local model" };
export const itRuntimeName = (runtime: string) => IT_RUNTIME_NAMES[runtime] ?? "your assistant";

export interface ComputerInputStatus {
  accessibility?: boolean;
  screenRecording?: boolean;
  // What this desktop lacks (an X11 session, an X server extension, the
  // accessibility bus); nothing the owner can allow from here.
  missing?: string | null;
  quickAsk?: { registered?: boolean; error?: string | null };
  ostrelIt?: { shortcutError?: string | null; listening?: boolean };
}

export type Permission = "accessibility" | "screen_recording";

export const granted = (status: ComputerInputStatus | null, permission: Permission) =>
  permission === "accessibility" ? status?.accessibility === true : status?.screenRecording === true;

// The text that stands where the Allow button would, when the desktop lacks
// something no prompt can grant.
export const missingText = (status: ComputerInputStatus | null): string | null =>
  typeof status?.missing === "string" && status.missing !== "" ? `Ostrel it needs ${status.missing}.` : null;

export function configureArgs(owner: string, settings: ComputerUseSettings, runtime: SelectedRuntime): Record<string, unknown> {
  return {
    expectedOwner: owner,
    quickAsk: settings.quickAsk,
    shortcut: settings.shortcut,
    ostrelIt: settings.ostrelIt,
    trigger: settings.trigger,
    modifier: settings.tapKey,
    ostrelItShortcut: settings.itShortcut,
    runtimeId: runtime.runtime,
    model: runtime.model,
    writingSamples: settings.writingSamples,
  };
}

export function configureComputerInput(
  owner: string,
  settings: ComputerUseSettings = readComputerUse(owner),
  runtime: SelectedRuntime = selectedRuntime(owner),
): Promise<ComputerInputStatus | null> {
  return invoke<ComputerInputStatus | null>("computer_input_configure", configureArgs(owner, settings, runtime));
}

export const kMaxOutcome = 300;

export interface ItOutcome {
  state: string;
  message: string;
}

// The last "Ostrel it" outcome to keep from an event payload, or null.
export function itOutcome(payload: unknown): ItOutcome | null {
  const record = payload as { state?: unknown; message?: unknown } | null;
  if (!record || typeof record !== "object" || typeof record.message !== "string") return null;
  return { state: typeof record.state === "string" ? record.state : "", message: record.message.slice(0, kMaxOutcome) };
}

// The state word the back end sends for a run that pasted its text.
export const kOstrelItDone = "ostreled";

// A finished run is good news; any other state needs the owner's eye.
export function itOutcomeSucceeded(outcome: ItOutcome): boolean {
  return outcome.state === kOstrelItDone;
}

// The "Ostrel it shortcut" choices: every shortcut but Quick ask's while Quick ask is on.
export function itShortcutChoices(settings: ComputerUseSettings): ReadonlyArray<readonly [string, string]> {
  return settings.quickAsk ? SHORTCUTS.filter(([id]) => id !== settings.shortcut) : SHORTCUTS;
}

// The permissions still to ask for after configuring.
export function missingPermissions(status: ComputerInputStatus | null, wanted: readonly Permission[]): Permission[] {
  return wanted.filter((permission) => !granted(status, permission));
}
