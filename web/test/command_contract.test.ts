import { describe, expect, it } from "vitest";
import cases from "./command_refusals.json";
import { refusal, routerRefusal } from "./command_contract";
import { fakeBridge, invoke } from "./fake_bridge";

// The same table the desktop tests run through the router's own argument
// extraction, so the stand-in refuses what the router refuses, in its words.
describe("the stand-in bridge's argument rules", () => {
  it.each(cases as Array<{ command: string; args: unknown; refusal: string | null }>)("$command $args", (c) => {
    expect(routerRefusal(c.command, c.args)).toBe(c.refusal);
  });

  // The router drops a key its command does not take, and with it the
  // owner's choice; the stand-in refuses the call, also for a field of an
  // object argument, and keeps taking what a json argument holds.
  it.each([
    ["a misspelt optional key", "draft_birthday_message", { expectedOwner: "o", personId: "p", days: 1, runtimeId: "claude", modelId: "m" }, "modelId"],
    ["a key the command does not take", "auto_reply_pause", { expectedOwner: "o", paused: true }, "expectedOwner"],
    [
      "a field of an object in a list",
      "practice_ostrel",
      { expectedOwner: "o", characterId: "c", runtimeId: "claude", conversation: [{ mine: true, text: "hi" }, { mine: false, text: "yo", at: 1 }] },
      "conversation[1].at",
    ],
    ["a field of an object", "set_shared_web", { expectedOwner: "o", page: "p", visible: true, bounds: { x: 0, y: 0, width: 1, height: 1, z: 2 } }, "bounds.z"],
  ])("refuses %s", (_name, command, args, key) => {
    expect(routerRefusal(command, args)).toBeNull();
    expect(refusal(command, args)?.startsWith(`unknown key \`${key}\` for command \`${command}\`: `)).toBe(true);
  });

  it("reads the arguments as the web view sends them", () => {
    const base = { expectedOwner: "o", personId: "p", days: 1 };
    // A key holding undefined is not sent, so a required one is missing.
    expect(refusal("draft_birthday_message", { ...base, runtimeId: undefined })).toBe(
      "invalid args `runtimeId` for command `draft_birthday_message`: command draft_birthday_message missing required key runtimeId",
    );
    expect(refusal("draft_birthday_message", { ...base, runtimeId: "claude", model: undefined })).toBeNull();
    // Every key the command reads is taken, a null optional one too.
    expect(refusal("draft_birthday_message", { ...base, runtimeId: "claude", model: null, age: 30 })).toBeNull();
    expect(refusal("plugin:window|show", { label: 3 })).toBeNull();
    expect(refusal("greet", undefined)).toContain("missing required key name");
  });

  it("refuses the call with the router's text and keeps the refusal for the test's end", async () => {
    fakeBridge.handle("whatsapp_web_accounts", () => ({ accounts: [] }));
    await expect(invoke("whatsapp_web_accounts", { expectedOwner: "o", action: "open", id: "a1" })).rejects.toThrow(
      'invalid args `id` for command `whatsapp_web_accounts`: invalid value: string "a1", expected a UUID',
    );
    await expect(invoke("no_such_command")).rejects.toThrow("Command no_such_command not found");
    expect(fakeBridge.takeRefusals()).toHaveLength(2);
    await expect(invoke("whatsapp_web_accounts", { expectedOwner: "o", action: "list" })).resolves.toEqual({ accounts: [] });
    expect(fakeBridge.takeRefusals()).toEqual([]);
  });
});
