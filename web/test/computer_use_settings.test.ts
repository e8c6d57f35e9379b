import { beforeEach, describe, expect, it } from "vitest";
import {
  computerUseKey,
  configureArgs,
  itOutcome,
  itOutcomeSucceeded,
  itShortcutChoices,
  kDefaultComputerUse,
  missingPermissions,
  readComputerUse,
  selectedRuntime,
  shortcutLabel,
  tapKeyLabel,
} from "@/components/computer_use/computer_use_settings";

beforeEach(() => localStorage.clear());

describe("the computer use record", () => {
  it.each([
    ["nothing stored", null],
    ["text that does not parse", "{"],
    ["a list", "[true]"],
    ["a number", "7"],
  ])("reads the defaults from %s", (_, stored) => {
    if (stored !== null) localStorage.setItem(computerUseKey("o"), stored);
    expect(readComputerUse("o")).toEqual(kDefaultComputerUse);
  });

  it("reads the defaults without an owner", () => {
    localStorage.setItem(computerUseKey(""), JSON.stringify({ quickAsk: true }));
    expect(readComputerUse(null)).toEqual(kDefaultComputerUse);
  });

  it("keeps valid values and puts the defaults in place of the rest", () => {
    localStorage.setItem(
      computerUseKey("o"),
      JSON.stringify({ quickAsk: true, shortcut: "control_option_d", ostrelIt: "yes", trigger: "triple_tap", tapKey: "right_shift", itShortcut: "f5", writingSamples: true }),
    );
    expect(readComputerUse("o")).toEqual({
      quickAsk: true,
      shortcut: "control_option_d",
      ostrelIt: false,
      trigger: "double_tap",
      tapKey: "right_shift",
      itShortcut: "control_option_d",
      writingSamples: true,
    });
  });

  it("labels an unknown shortcut or tap key as the first of its list", () => {
    expect(shortcutLabel("f5")).toBe(shortcutLabel("option_space"));
    expect(tapKeyLabel("left_hand")).toBe(tapKeyLabel("right_command"));
  });
});

describe("the chosen runtime", () => {
  it.each([
    [null, null, "codex", null],
    ["claude", JSON.stringify({ claude: "opus" }), "claude", "opus"],
    ["cursor", JSON.stringify({ cursor: "" }), "cursor", null],
    ["local", JSON.stringify({ local: "llama" }), "local", null],
    ["gemini", JSON.stringify({ codex: "gpt" }), "codex", "gpt"],
    ["codex", "{", "codex", null],
  ])("runtime %s with models %s is %s / %s", (runtime, models, id, model) => {
    if (runtime !== null) localStorage.setItem("ostrel.runtime.o", runtime);
    if (models !== null) localStorage.setItem("ostrel.models.o", models);
    expect(selectedRuntime("o")).toEqual({ runtime: id, model });
  });
});

describe("the configuration sent", () => {
  it("names the tap key as the modifier and the Ostrel it shortcut apart from Quick ask's", () => {
    const settings = { ...kDefaultComputerUse, quickAsk: true, writingSamples: true, tapKey: "right_option" };
    expect(configureArgs("o", settings, { runtime: "claude", model: "opus" })).toEqual({
      expectedOwner: "o",
      quickAsk: true,
      shortcut: "option_space",
      ostrelIt: false,
      trigger: "double_tap",
      modifier: "right_option",
      ostrelItShortcut: "control_option_d",
      runtimeId: "claude",
      model: "opus",
      writingSamples: true,
    });
  });

  it("offers the other four shortcuts for Ostrel it while Quick ask holds one", () => {
    const quick = { ...kDefaultComputerUse, quickAsk: true, shortcut: "control_option_d" };
    expect(itShortcutChoices(quick).map(([id]) => id)).toEqual(["option_space", "control_option_space", "command_shift_space", "command_shift_period"]);
    expect(itShortcutChoices({ ...quick, quickAsk: false })).toHaveLength(5);
  });

  it("asks only for the permissions not yet granted", () => {
    expect(missingPermissions({ accessibility: true }, ["accessibility", "screen_recording"])).toEqual(["screen_recording"]);
    expect(missingPermissions(null, ["accessibility"])).toEqual(["accessibility"]);
  });

  it("counts the back end's ostreled as the one success", () => {
    expect(itOutcomeSucceeded(itOutcome({ state: "ostreled", message: "Ostreled into Notes." })!)).toBe(true);
    for (const state of ["ostreld", "failed", "cancelled", ""]) {
      expect(itOutcomeSucceeded(itOutcome({ state, message: "m" })!)).toBe(false);
    }
  });

  it("keeps the first 300 characters of an Ostrel it message, and nothing without a text", () => {
    expect(itOutcome({ state: "failed", message: "x".repeat(500) })?.message).toHaveLength(300);
    expect(itOutcome({ state: "ostreled" })).toBeNull();
    expect(itOutcome("done")).toBeNull();
  });
});
