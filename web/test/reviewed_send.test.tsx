import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import {
  composerConfirm,
  composerPrepare,
  composerSettle,
  initialComposer,
  type ComposerState,
} from "@/components/send/send_composer";
import { SEND_RULES, sendOutcomeText, canSendFrom, kWhatsAppCannotSend } from "@/components/send/send_rules";
import { MessageComposer } from "@/components/send/message_composer";
import { kSecurityCodeReceipt } from "@/components/send/review_card";
import {
  defaultPermissionSettings,
  savePermissionSettings,
  withAppAccess,
} from "@/components/permissions/permission_settings";
import { fakeBridge, deferred } from "./fake_bridge";

const record = (over = {}) => ({ id: "r1", source: "messages", peer: "+15550100000", text: "Hi there", route: "imessage", ...over });
const prepared = (over = {}) => ({ draft: record(over), state: "prepared" });

function allow(app: "messages" | "whatsapp", mode: "interact" | "read_only") {
  savePermissionSettings(withAppAccess(defaultPermissionSettings(), app, mode)!);
}

describe("the composer's steps", () => {
  const rules = SEND_RULES.messages;
  const input = { owner: "o", source: "messages", peer: "+1", text: "Hi", maySend: true };

  it("runs one step at a time and drops an answer of a step that is not running", () => {
    const [busy, command] = composerPrepare(initialComposer, input);
    expect(busy.busy).toBe("Preparing review…");
    expect(command?.args).toEqual({ expectedOwner: "o", source: "messages", peer: "+1", text: "Hi" });
    expect(composerPrepare(busy, input)[1]).toBeNull();
    const stale = { ...command!, ticket: command!.ticket + 5 };
    expect(composerSettle(busy, stale, { ok: true, value: prepared() }, rules)).toBe(busy);
    const done = composerSettle(busy, command!, { ok: true, value: prepared() }, rules);
    expect(done).toMatchObject({ busy: "", ticket: 0, review: { state: "prepared" } });
  });

  it("prepares nothing for a blank text or while sending is not allowed", () => {
    expect(composerPrepare(initialComposer, { ...input, text: "  " })[1]).toBeNull();
    expect(composerPrepare(initialComposer, { ...input, maySend: false })[1]).toBeNull();
  });

  it.each([
    ["the command's short text", "Messages is not reachable", "Messages is not reachable"],
    ["a fixed sentence for a long text", "x".repeat(300), "The review could not be prepared. Nothing was sent."],
  ])("a failed prepare shows %s", (_case, error, shown) => {
    const [busy, command] = composerPrepare(initialComposer, input);
    expect(composerSettle(busy, command!, { ok: false, error }, rules)).toMatchObject({ error: shown, review: null });
  });

  it("confirms only a prepared review while sending is still allowed", () => {
    const ready: ComposerState = { ...initialComposer, review: prepared() };
    expect(composerConfirm(ready, { owner: "o", rules, maySend: false })[1]).toBeNull();
    expect(composerConfirm({ ...ready, review: { ...prepared(), state: "submitted" } }, { owner: "o", rules, maySend: true })[1]).toBeNull();
    const [sending, command] = composerConfirm(ready, { owner: "o", rules, maySend: true });
    expect(sending.busy).toBe("Sending…");
    expect(command?.args).toEqual({ expectedOwner: "o", id: "r1" });
  });

  it("a failed confirm leaves the outcome unknown, never a second confirm", () => {
    const ready: ComposerState = { ...initialComposer, review: prepared() };
    const [sending, command] = composerConfirm(ready, { owner: "o", rules, maySend: true });
    const after = composerSettle(sending, command!, { ok: false, error: "" }, rules);
    expect(after.review?.state).toBe("unknown");
    expect(after.error).toBe("Outcome unknown. Check Messages on your phone before sending again.");
    expect(composerConfirm(after, { owner: "o", rules, maySend: true })[1]).toBeNull();
  });

  it.each([
    ["prepared", "messages", "Awaiting review"],
    ["submitted", "telegram", "Sent from Ostrel · delivery unverified"],
    ["handed_off", "whatsapp", "Opened in WhatsApp · press Send there"],
    ["not_started", "signal", "Not sent · nothing went to Signal. Check Integrations → Signal and try again."],
    ["cancelled", "messages", "Cancelled · something changed since you reviewed it, so nothing was sent"],
    ["unknown", "messages", "Outcome unknown — check Messages on your phone before sending again"],
    ["unknown", "whatsapp", "Outcome unknown — check WhatsApp on your phone before sending again"],
    ["not_started", "messages", "Not sent · nothing went to Messages. Sending iMessages is not available on Linux: there is no Messages app here to send through."],
    ["queued", "messages", "Saved attempt · check Messages on your phone"],
    ["attempted", "instagram", "Outcome unknown — check Instagram before sending again"],
    ["queued", "telegram", "Saved attempt · check Telegram"],
  ])("state %s of %s reads %s", (state, source, text) => {
    expect(sendOutcomeText(state, source)).toBe(text);
  });

  it.each([
    ["telegram", { owner: "o", sendReady: true }, true],
    ["telegram", { owner: "other", sendReady: true }, false],
    ["signal", { owner: "o", enabled: true }, true],
    ["instagram", { owner: "o", enabled: true, connected: false }, false],
  ])("%s with status %j may send: %s", async (source, status, can) => {
    fakeBridge.handle(`${source === "telegram" ? "telegram_live" : `${source}_send`}_status`, () => status);
    expect(await canSendFrom(source, "o", defaultPermissionSettings())).toBe(can);
  });

  it("a send switch whose status cannot be read means no", async () => {
    expect(await canSendFrom("instagram", "o", defaultPermissionSettings())).toBe(false);
  });
});

describe("the message composer", () => {
  it("takes at most 4,096 characters for Telegram", async () => {
    fakeBridge.handle("telegram_live_status", () => ({ owner: "o", sendReady: true }));
    render(<MessageComposer owner="o" source="telegram" peer="telegram:user:1" name="Ada" />);
    const box = (await screen.findByLabelText("Message to Ada")) as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "a".repeat(4_097) } });
    expect(box.value).toHaveLength(4_096);
  });

  it("refuses to review 8,000 characters that take more than 8,000 bytes", async () => {
    fakeBridge.handle("signal_send_status", () => ({ owner: "o", enabled: true }));
    render(<MessageComposer owner="o" source="signal" peer="signal:1" name="Ada" />);
    const box = await screen.findByLabelText("Message to Ada");
    fireEvent.change(box, { target: { value: "é".repeat(8_000) } });
    expect((screen.getByRole("button", { name: "Review and send from Ostrel" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(box, { target: { value: "e".repeat(8_000) } });
    expect((screen.getByRole("button", { name: "Review and send from Ostrel" }) as HTMLButtonElement).disabled).toBe(false);
  });

  // Linux has no Messages app: no iMessage is prepared, whatever the mode.
  it.each(["read_only", "interact"] as const)("offers no iMessage review in mode %s and says why", async (mode) => {
    allow("messages", mode);
    render(<MessageComposer owner="o" source="messages" peer="+1" name="Ada" />);
    expect(await screen.findByText(/Sending iMessages is not available on Linux/)).toBeTruthy();
    expect(screen.queryByLabelText("Message to Ada")).toBeNull();
    expect(screen.queryByRole("button", { name: /Review and send|Confirm and send iMessage/ })).toBeNull();
    expect(await canSendFrom("messages", "o", withAppAccess(defaultPermissionSettings(), "messages", mode)!)).toBe(false);
  });

  // Linux has no WhatsApp app: a hand-off would open nothing, so only the
  // helper's direct send is offered.
  it.each([
    ["the helper is not built", { installed: false, state: "helper_missing", capabilities: [], sendEnabled: false }],
    ["sending is off", { installed: true, capabilities: { send: true }, sendEnabled: false }],
    ["the helper cannot send", { installed: true, capabilities: { send: false }, sendEnabled: true }],
    ["another owner's status", { owner: "someone-else", installed: true, capabilities: { send: true }, sendEnabled: true }],
  ])("offers no WhatsApp review when %s, and says what sending needs", async (_case, status) => {
    allow("whatsapp", "interact");
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner: "o", ...status }));
    render(<MessageComposer owner="o" source="whatsapp" peer="+44" name="Ada" />);
    // Only a build with the helper points at its switch.
    const built = (status as { installed?: boolean }).installed === true && (status as { owner?: string }).owner === undefined;
    expect(await screen.findByText(built ? /^Sending WhatsApp messages needs the WhatsApp helper: there is no WhatsApp app on Linux/ : kWhatsAppCannotSend)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Review WhatsApp message" })).toBeNull();
    expect(fakeBridge.callsOf("prepare_local_message")).toHaveLength(0);
  });

  it("offers no confirm for a WhatsApp review that would only hand off, and sends once the helper is ready", async () => {
    allow("whatsapp", "interact");
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner: "o", capabilities: { send: true }, sendEnabled: true }));
    let route = "447911123456";
    fakeBridge.handle("prepare_local_message", (args) => ({ draft: record({ source: "whatsapp", route, text: args.text }), state: "prepared" }));
    fakeBridge.handle("confirm_local_message", () => ({ draft: record({ source: "whatsapp", route }), state: "submitted" }));
    render(<MessageComposer owner="o" source="whatsapp" peer="+447911123456" name="Ada" />);
    fireEvent.change(await screen.findByLabelText("Message to Ada"), { target: { value: "See you" } });
    fireEvent.click(screen.getByRole("button", { name: "Review WhatsApp message" }));
    expect(await screen.findByText(/^There is no WhatsApp app on Linux to open this message in/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Open reviewed WhatsApp composer|Send from Ostrel/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Edit message" }));
    route = "direct:447911123456";
    fireEvent.click(screen.getByRole("button", { name: "Review WhatsApp message" }));
    fireEvent.click(await screen.findByRole("button", { name: "Send from Ostrel" }));
    expect(await screen.findByText("Sent from Ostrel · delivery unverified")).toBeTruthy();
    expect(fakeBridge.callsOf("confirm_local_message")).toHaveLength(1);
  });

  it("shows the unknown outcome of a failed confirm and offers no confirm", async () => {
    fakeBridge.handle("signal_send_status", () => ({ owner: "o", enabled: true }));
    fakeBridge.handle("prepare_local_message", () => prepared({ source: "signal" }));
    fakeBridge.handle("confirm_local_message", () => {
      throw new Error("");
    });
    render(<MessageComposer owner="o" source="signal" peer="signal:1" name="Ada" />);
    fireEvent.change(await screen.findByLabelText("Message to Ada"), { target: { value: "Hi there" } });
    fireEvent.click(screen.getByRole("button", { name: "Review and send from Ostrel" }));
    fireEvent.click(await screen.findByRole("button", { name: "Send from Ostrel" }));
    expect(await screen.findByText("Outcome unknown — check Signal before sending again")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("Outcome unknown. Check Signal before sending again.");
    expect(screen.queryByRole("button", { name: "Send from Ostrel" })).toBeNull();
  });

  it("does nothing on confirm once access dropped to read only, and edit keeps the text", async () => {
    allow("whatsapp", "interact");
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner: "o", installed: true, capabilities: { send: true }, sendEnabled: true }));
    fakeBridge.handle("prepare_local_message", () => prepared({ source: "whatsapp", route: "direct:447911123456" }));
    fakeBridge.handle("confirm_local_message", () => ({ draft: record({ source: "whatsapp" }), state: "submitted" }));
    render(<MessageComposer owner="o" source="whatsapp" peer="+447911123456" name="Ada" />);
    fireEvent.change(await screen.findByLabelText("Message to Ada"), { target: { value: "Hi there" } });
    fireEvent.click(screen.getByRole("button", { name: "Review WhatsApp message" }));
    const confirm = await screen.findByRole("button", { name: "Send from Ostrel" });
    expect(screen.getByRole("region", { name: "Review exact message" }).textContent).toContain("WhatsApp recipient: +15550100000");
    allow("whatsapp", "read_only");
    await act(async () => fireEvent.click(confirm));
    expect(fakeBridge.callsOf("confirm_local_message")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Edit message" }));
    expect((screen.getByLabelText("Message to Ada") as HTMLTextAreaElement).value).toBe("Hi there");
  });

  it.each([
    ["signal", "signal_send_status", { enabled: true }, { enabled: false }],
    ["telegram", "telegram_live_status", { sendReady: true }, { sendReady: false }],
    ["instagram", "instagram_send_status", { enabled: true, connected: true }, { enabled: false, connected: true }],
  ])("asks %s's send switch again at confirm and sends nothing once it is off", async (source, command, on, off) => {
    let status: Record<string, unknown> = on;
    fakeBridge.handle(command, () => ({ owner: "o", ...status }));
    fakeBridge.handle("prepare_local_message", () => prepared({ source }));
    fakeBridge.handle("confirm_local_message", () => ({ draft: record({ source }), state: "submitted" }));
    render(<MessageComposer owner="o" source={source} peer={`${source}:1`} name="Ada" />);
    fireEvent.change(await screen.findByLabelText("Message to Ada"), { target: { value: "Hi there" } });
    fireEvent.click(screen.getByRole("button", { name: "Review and send from Ostrel" }));
    const confirm = await screen.findByRole("button", { name: "Send from Ostrel" });
    const asked = fakeBridge.callsOf(command).length;
    status = off;
    await act(async () => fireEvent.click(confirm));
    expect(fakeBridge.callsOf(command).length).toBe(asked + 1);
    expect(fakeBridge.callsOf("confirm_local_message")).toHaveLength(0);
  });

  it("stops at a changed security code and allows sending again once verified", async () => {
    allow("whatsapp", "interact");
    fakeBridge.handle("whatsapp_helper_status", () => ({
      owner: "o",
      capabilities: { send: true, maxTextBytes: 65_536 },
      sendEnabled: true,
      identityChanges: [{ peer: "447911123456@s.whatsapp.net", phone: "447911123456" }],
    }));
    fakeBridge.handle("prepare_local_message", () => prepared({ source: "whatsapp", route: "direct:447911123456" }));
    fakeBridge.handle("confirm_local_message", () => ({
      draft: record({ source: "whatsapp", route: "direct:447911123456" }),
      state: "not_started",
      receipt: kSecurityCodeReceipt,
    }));
    fakeBridge.handle("whatsapp_helper_confirm_identity", () => null);
    render(<MessageComposer owner="o" source="whatsapp" peer="+447911123456" name="Ada" />);
    fireEvent.change(await screen.findByLabelText("Message to Ada"), { target: { value: "Hi" } });
    fireEvent.click(screen.getByRole("button", { name: "Review WhatsApp message" }));
    expect(await screen.findByText("International phone: +447911123456")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Send from Ostrel" }));
    // The same warning as the WhatsApp helper card's, naming the contact by number.
    const warning = await screen.findByRole("group", { name: "Security code changed for +447911123456" });
    expect(warning.textContent).toContain("Ostrel will not send to them until you confirm.");
    fakeBridge.handle("whatsapp_helper_confirm_identity", () => {
      throw new Error("x".repeat(200));
    });
    fireEvent.click(within(warning).getByRole("button", { name: "I verified it — allow sending" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not confirm the new security code. Nothing was sent.");
    fakeBridge.handle("whatsapp_helper_confirm_identity", () => null);
    fireEvent.click(within(warning).getByRole("button", { name: "I verified it — allow sending" }));
    expect(await screen.findByText("Sending to Ada is allowed again. Write the message again to send it.")).toBeTruthy();
    expect(fakeBridge.callsOf("whatsapp_helper_confirm_identity")).toEqual(Array(2).fill({ expectedOwner: "o", peer: "447911123456@s.whatsapp.net" }));
    expect(fakeBridge.callsOf("confirm_local_message")).toHaveLength(1);
    await waitFor(() => expect(fakeBridge.callsOf("whatsapp_helper_status").length).toBeGreaterThanOrEqual(3));
  });
});
