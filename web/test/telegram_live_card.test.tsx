import { describe, expect, it } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { LocalAppAccessList } from "@/components/permissions/local_app_access_list";
import { TelegramLiveTexts } from "@/components/permissions/telegram_live_card";

const owner = "owner-1";

function renderAccess(status: (args: unknown) => unknown) {
  answerAccessCommands();
  fakeBridge.handle("ostrel_account_status", () => ({ sub: owner }));
  fakeBridge.handle("telegram_live_status", status);
  render(
    <PermissionsProvider>
      <OstrelCloudProvider>
        <LocalAppAccessList />
      </OstrelCloudProvider>
    </PermissionsProvider>,
  );
}

const installed = { owner, installed: true, enabled: false, running: false, state: "off", connection: "" };

describe("Telegram live connection card", () => {
  it("turns the live connection on under Telegram in Local app access and says what it does next", async () => {
    renderAccess(() => installed);
    fakeBridge.handle("telegram_live_set_enabled", () => ({ ...installed, enabled: true, state: "credentials_missing" }));
    const card = await screen.findByRole("region", { name: TelegramLiveTexts.title });
    const live = screen.getByRole("switch", { name: "Telegram live connection" });
    expect(live.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(live);
    await waitFor(() => expect(live.getAttribute("aria-checked")).toBe("true"));
    expect(fakeBridge.callsOf("telegram_live_set_enabled")).toEqual([{ expectedOwner: owner, enabled: true }]);
    expect(card.textContent).toContain("Add your Telegram API credentials first.");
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
