import { describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { renderLocalAppAccess } from "./local_access_render";
import { TelegramLiveTexts } from "@/components/permissions/telegram_live_card";

const owner = "owner-1";

function renderAccess(status: (args: unknown) => unknown) {
  renderLocalAppAccess(owner, "telegram_live_status", status);
}

const installed = { owner, installed: true, enabled: false, running: false, state: "off", connection: "" };

describe("Telegram live connection card", () => {
  it("turns the live connection on under Telegram in Local app access and asks for the API credentials next", async () => {
    renderAccess(() => installed);
    fakeBridge.handle("telegram_live_set_enabled", () => ({ ...installed, enabled: true, state: "credentials_missing" }));
    const card = await screen.findByRole("region", { name: TelegramLiveTexts.title });
    const live = screen.getByRole("switch", { name: "Telegram live connection" });
    expect(live.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(live);
    await waitFor(() => expect(live.getAttribute("aria-checked")).toBe("true"));
    expect(fakeBridge.callsOf("telegram_live_set_enabled")).toEqual([{ expectedOwner: owner, enabled: true }]);
    expect(within(card).getByRole("group", { name: "Telegram API credentials" })).toBeTruthy();
  });

  it("shows the back end's short refusal, and a fixed sentence for a long one", async () => {
    for (const [refusal, shown] of [
      ["Set Telegram to Read only first", "Set Telegram to Read only first"],
      ["x".repeat(200), TelegramLiveTexts.changeFailed],
    ]) {
      cleanup();
      renderAccess(() => installed);
      fakeBridge.handle("telegram_live_set_enabled", () => {
        throw new Error(refusal);
      });
      fireEvent.click(await screen.findByRole("switch", { name: "Telegram live connection" }));
      expect((await screen.findByRole("alert")).textContent).toBe(shown);
      expect(screen.getByRole("switch", { name: "Telegram live connection" }).getAttribute("aria-checked")).toBe("false");
    }
  });

  it("says where the helper is looked for once it has gone", async () => {
    renderAccess(() => ({ ...installed, enabled: true, credentials: true, state: "helper_missing" }));
    const card = await screen.findByRole("region", { name: TelegramLiveTexts.title });
    expect(
      within(card).getByText(
        "The Telegram helper is not part of this repository. Ostrel looks for it only at helpers/ostrel-telegram-helper in its data folder.",
      ),
    ).toBeTruthy();
  });

  it("is not shown without the helper, nor for another owner's status", async () => {
    for (const status of [{ ...installed, installed: false }, { ...installed, owner: "someone-else" }]) {
      cleanup();
      renderAccess(() => status);
      await screen.findByRole("combobox", { name: "Telegram permission" });
      await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
      await waitFor(() => expect(fakeBridge.callsOf("telegram_live_status").length).toBeGreaterThan(0));
      expect(screen.queryByRole("region", { name: TelegramLiveTexts.title })).toBeNull();
    }
  });
});

const enabled = { ...installed, enabled: true, credentials: false, account: false };
const hash = "0123456789ABCDEF0123456789abcdef";

describe("Telegram credentials and sign-in", () => {
  it.each([
    ["0123", false],
    ["2147483648", false],
    ["12a", false],
    ["2147483647", true],
  ])("API ID %s can be saved: %s", async (apiId, taken) => {
    renderAccess(() => enabled);
    fakeBridge.handle("telegram_live_set_credentials", () => ({ ...enabled, credentials: true, state: "signed_out" }));
    const group = await screen.findByRole("group", { name: "Telegram API credentials" });
    fireEvent.change(within(group).getByLabelText("API ID"), { target: { value: apiId } });
    fireEvent.change(within(group).getByLabelText("API hash"), { target: { value: hash } });
    const save = within(group).getByRole("button", { name: "Save credentials" }) as HTMLButtonElement;
    expect(save.disabled).toBe(!taken);
    expect(group.textContent?.includes("The API ID is a number.")).toBe(!taken);
    if (!taken) return;
    fireEvent.click(save);
    expect(await screen.findByRole("button", { name: "Sign in to Telegram" })).toBeTruthy();
    expect(fakeBridge.callsOf("telegram_live_set_credentials")).toEqual([
      { expectedOwner: owner, apiId: 2147483647, apiHash: hash.toLowerCase() },
    ]);
  });

  it("sends the phone only in international format", async () => {
    const login = { ...enabled, credentials: true, mode: "login", login: { state: "waiting_phone" } };
    renderAccess(() => login);
    fakeBridge.handle("telegram_live_login_phone", () => ({ ...login, login: { state: "code_sent", via: "sms" } }));
    const phone = await screen.findByLabelText("Phone number");
    const send = screen.getByRole("button", { name: "Send code" }) as HTMLButtonElement;
    fireEvent.change(phone, { target: { value: "65 8123 4567" } });
    expect(send.disabled).toBe(true);
    fireEvent.change(phone, { target: { value: " +65 8123 4567 " } });
    expect(send.disabled).toBe(false);
    fireEvent.click(send);
    expect(await screen.findByText("Telegram sent a code by SMS.")).toBeTruthy();
    expect(fakeBridge.callsOf("telegram_live_login_phone")).toEqual([{ expectedOwner: owner, phone: "+65 8123 4567" }]);
    expect(screen.getByLabelText("Code")).toBeTruthy();
  });

  it("asks for the password again after a wrong one", async () => {
    const failed = {
      ...enabled,
      credentials: true,
      mode: "login",
      login: { state: "failed", code: "password_invalid", hint: "pet" },
    };
    renderAccess(() => failed);
    fakeBridge.handle("telegram_live_login_password", () => failed);
    const group = await screen.findByRole("group", { name: "Sign in to Telegram" });
    expect(group.textContent).toContain("That password is not right. Try again.");
    expect(group.textContent).toContain("Hint: pet");
    const field = within(group).getByLabelText("Password") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "secret words" } });
    fireEvent.click(within(group).getByRole("button", { name: "Sign in" }));
    expect(field.value).toBe("");
    await waitFor(() => expect(fakeBridge.callsOf("telegram_live_login_password")).toEqual([{ expectedOwner: owner, password: "secret words" }]));
    expect(within(group).queryByLabelText("Phone number")).toBeNull();
  });

  it("signed in: says what is not synced, and signs out only after asking", async () => {
    const signedIn = {
      ...enabled,
      credentials: true,
      account: true,
      running: true,
      state: "running",
      connection: "connected",
      excluded: { disappearing: 0, protected: 2 },
      sendEnabled: true,
      sendReady: false,
    };
    renderAccess(() => signedIn);
    fakeBridge.handle("telegram_live_sign_out", () => ({ ...signedIn, account: false, running: false, state: "signed_out" }));
    const card = await screen.findByRole("region", { name: TelegramLiveTexts.title });
    expect(within(card).getByText("Connected.").className).toContain("os-tone-good");
    expect(card.textContent).toContain("Not synced from this connection: 2 protected message(s).");
    expect(card.textContent).toContain("Sending is allowed; waiting for the Telegram connection.");
    fireEvent.click(within(card).getByRole("button", { name: "Sign out of Telegram on this computer" }));
    fireEvent.click(within(card).getByRole("button", { name: "Keep signed in" }));
    expect(fakeBridge.callsOf("telegram_live_sign_out")).toEqual([]);
    fireEvent.click(within(card).getByRole("button", { name: "Sign out of Telegram on this computer" }));
    fireEvent.click(within(card).getByRole("button", { name: "Sign out" }));
    expect(await within(card).findByText("Signed out of Telegram on this computer.")).toBeTruthy();
    expect(fakeBridge.callsOf("telegram_live_sign_out")).toEqual([{ expectedOwner: owner }]);
  });
});
