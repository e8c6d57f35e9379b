import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kPermissionsKey } from "@/components/permissions/permission_settings";
import { LocalAppAccessList } from "@/components/permissions/local_app_access_list";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

const kOwner = "owner-1";

async function show(access: Record<string, string>) {
  window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: access }));
  fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
  fakeBridge.handle("message_archive_status", () => ({
    owner: kOwner,
    grant: true,
    server: { reachable: true, enabled: true, allowed: true, encryption: true, mediaTypes: ["audio/ogg"] },
    sources: { whatsapp: { enabled: false, allowed: true } },
  }));
  fakeBridge.handle("interaction_sync_status", () => ({ owner: kOwner, grant: true, sources: {} }));
  answerAccessCommands();
  render(
    <OstrelCloudProvider>
      <PermissionsProvider>
        <LocalAppAccessList />
      </PermissionsProvider>
    </OstrelCloudProvider>,
  );
  await flush();
}

describe("local app access page", () => {
  it("asks before message sync starts, and Not now sends nothing", async () => {
    await show({ whatsapp: "read_only" });
    const block = screen.getByRole("generic", { name: "WhatsApp message sync" });
    const toggle = within(block).getByRole("switch", { name: "Sync full messages to your Ostrel account" });
    await waitFor(() => expect((toggle as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(toggle);
    const ask = within(block).getByRole("group", { name: "Confirm WhatsApp message sync" });
    expect(ask.textContent).toContain("Sync your WhatsApp messages to Ostrel?");
    fireEvent.click(within(ask).getByRole("button", { name: "Not now" }));
    expect(within(block).queryByRole("group")).toBeNull();
    expect(fakeBridge.callsOf("message_archive_configure")).toEqual([]);
    fakeBridge.handle("message_archive_configure", () => null);
    fireEvent.click(toggle);
    fireEvent.click(within(block).getByRole("button", { name: "Sync my messages" }));
    await waitFor(() =>
      expect(fakeBridge.callsOf("message_archive_configure")).toEqual([{ expectedOwner: kOwner, source: "whatsapp", enabled: true }]),
    );
  });

  it("asks for Read only first while an app is off, and names its permission selector", async () => {
    await show({});
    const block = screen.getByRole("generic", { name: "WhatsApp message sync" });
    expect(within(block).getByText("Set WhatsApp to Read only first.")).toBeTruthy();
    expect((within(block).getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
    const select = screen.getByRole("combobox", { name: "Messages permission" }) as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(["Off", "Read only", "Read and interact"]);
    expect(screen.queryByRole("combobox", { name: "Mail permission" })).toBeNull();
    expect(screen.getAllByText("Not available yet")).toHaveLength(2);
  });

  it("turns automatic sync off with the access", async () => {
    await show({ messages: "read_only" });
    fireEvent.click(screen.getByRole("generic", { name: "Messages contact updates" }).querySelector("[role=switch]")!);
    await waitFor(() =>
      expect(fakeBridge.callsOf("interaction_sync_configure").at(-1)).toEqual({ source: "messages", accessMode: "read_only", enabled: true }),
    );
    fireEvent.change(screen.getByRole("combobox", { name: "Messages permission" }), { target: { value: "off" } });
    await waitFor(() =>
      expect(fakeBridge.callsOf("interaction_sync_configure").at(-1)).toEqual({ source: "messages", accessMode: "off", enabled: false }),
    );
  });
});
