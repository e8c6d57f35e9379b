import { describe, expect, it } from "vitest";
import cases from "./command_refusals.json";
import { refusal } from "./command_contract";
import { fakeBridge, invoke } from "./fake_bridge";

// The same table the desktop tests run through the router's own argument
// extraction, so the stand-in refuses what the router refuses, in its words.
describe("the stand-in bridge's argument rules", () => {
  it.each(cases as Array<{ command: string; args: unknown; refusal: string | null }>)("$command $args", (c) => {
    expect(refusal(c.command, c.args)).toBe(c.refusal);
  });

  it("reads the arguments as the web view sends them", () => {
    const base = { expectedOwner: "o", personId: "p", days: 1 };
    // A key holding undefined is not sent, so a required one is missing.
    expect(refusal("draft_birthday_message", { ...base, runtimeId: undefined })).toBe(
      "invalid args `runtimeId` for command `draft_birthday_message`: command draft_birthday_message missing required key runtimeId",
    );
    expect(refusal("draft_birthday_message", { ...base, runtimeId: "claude", model: undefined })).toBeNull();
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
