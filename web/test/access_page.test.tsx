import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kPermissionsKey } from "@/components/permissions/permission_settings";
import { LocalAppAccessList } from "@/components/permissions/local_app_access_list";
import { InstagramDmsCard } from "@/components/sync/instagram_dms_card";
import { rememberList, rememberedList } from "@/components/instagram/conversation";

const kUpdatesTitle = "Update Ostrel contacts with last interaction (metadata only)";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

const kOwner = "owner-1";

async function show(access: Record<string, string>, more: Record<string, unknown> = {}) {
  window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: access, ...more }));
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
    // Linux has no Messages app to send through: the Messages choice says so.
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(["Off", "Read only", "Read and interact · sending iMessages is not available on Linux"]);
    expect(screen.queryByRole("combobox", { name: "Mail permission" })).toBeNull();
    expect(screen.getAllByText("Not available yet")).toHaveLength(2);
  });

  // WhatsApp interacts only through its helper: without one, Read and
  // interact is not offered, unless it is the choice already saved.
  it.each([
    [false, "off", ["Off", "Read only"]],
    [true, "off", ["Off", "Read only", "Read and interact"]],
    [false, "interact", ["Off", "Read only", "Read and interact"]],
  ] as const)("offers WhatsApp's Read and interact with the helper %s while the saved choice is %s", async (installed, saved, options) => {
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner: kOwner, installed }));
    await show({ whatsapp: saved }, { reviewedMessaging: { whatsapp: true } });
    const whatsapp = screen.getByRole("combobox", { name: "WhatsApp permission" }) as HTMLSelectElement;
    await waitFor(() => expect(Array.from(whatsapp.options).map((o) => o.textContent)).toEqual(options));
  });

  // The Telegram live connection card shows only with its helper; the sync
  // block above it names it only then.
  it.each([false, true])("names the Telegram live connection below only with its helper (%s)", async (installed) => {
    fakeBridge.handle("telegram_live_status", () => ({ owner: kOwner, installed, login: {}, excluded: {} }));
    await show({ telegram: "read_only" });
    const block = screen.getByRole("generic", { name: "Telegram message sync" });
    await waitFor(() => expect(fakeBridge.callsOf("telegram_live_status").length).toBeGreaterThan(0));
    await flush();
    expect(/live connection below/.test(block.textContent ?? "")).toBe(installed);
    expect(/helper is not installed on this computer, so no Telegram messages sync/.test(block.textContent ?? "")).toBe(!installed);
  });

  it("names the files read on Linux, and asks no Contacts permission", async () => {
    await show({});
    expect(
      screen.getByText(
        "Reads ~/Library/Messages/chat.db, copied there from a macOS computer with its chat.db-wal and chat.db-shm files and the Attachments folder; no extra permission is needed on Linux. Sending iMessages is not available on Linux.",
      ),
    ).toBeTruthy();
    expect(
      screen.getByText(
        "This permission controls the app files reader, which reads ~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared, copied there whole from a macOS computer (the databases with their -wal and -shm files and the media folders). Web accounts have their own WhatsApp controls.",
      ),
    ).toBeTruthy();
    expect(
      screen.getByText(
        "Reads your desktop’s address book (Evolution Data Server); Linux asks no permission for it. Reads names, photos, phone numbers and emails. Names are shown on this computer only and never uploaded; notes are not read.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/Contacts permission|let it sync|asked when you choose/)).toBeNull();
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

describe("Contacts permission line", () => {
  it("warns while Contacts is read and denied, offers no settings that open nothing, and reads again on a change or focus", async () => {
    let status = "denied";
    fakeBridge.handle("contacts_permission_status", () => ({ status }));
    fakeBridge.handle("open_contacts_privacy_settings", () => {
      throw new Error("Your system settings for Contacts do not open");
    });
    await show({ contacts: "read_only" });
    const line = await screen.findByLabelText("Contacts access on this computer");
    expect(line.querySelector(".os-tone-warn")?.textContent).toContain("Not allowed on this computer.");
    expect(within(line).queryByRole("button")).toBeNull();
    status = "authorized";
    act(() => window.dispatchEvent(new Event("ostrel-contacts-permission-changed")));
    await waitFor(() => expect(screen.getByLabelText("Contacts access on this computer").textContent).toBe("Ostrel can read the address book on this computer"));
    fakeBridge.handle("contacts_permission_status", () => {
      throw new Error("no book");
    });
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(screen.getByLabelText("Contacts access on this computer").textContent).toBe("No address book can be read on this computer now"));
  });

  it("says which address book is read", async () => {
    let answer: Record<string, string> = { status: "authorized", book: "desktop" };
    fakeBridge.handle("contacts_permission_status", () => answer);
    await show({ contacts: "read_only" });
    await waitFor(() =>
      expect(screen.getByLabelText("Address book read").textContent).toBe("Ostrel reads your desktop's address book (Evolution Data Server)."),
    );
    answer = { status: "unavailable", book: "desktop" };
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(screen.getByLabelText("Address book read").textContent).toContain("it is not running now"));
    answer = { status: "authorized", book: "file" };
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(screen.getByLabelText("Address book read").textContent).toContain("OSTREL_CONTACTS_BOOK"));
  });
});

describe("Photos from your apps", () => {
  const kCopy = "Keep a copy of contact photos in your Ostrel account";
  const settings = (extra: Record<string, unknown>) => ({ owner: kOwner, sync: false, linkedInstagram: true, grant: false, handles: 3, ...extra });

  it("changes nothing when the browser approval is abandoned, and copies once it is granted", async () => {
    let saved = settings({});
    fakeBridge.handle("source_avatars_sync_settings", (args) => {
      if (args.sync === true) saved = settings({ sync: true, grant: true, uploaded: 2 });
      return saved;
    });
    fakeBridge.handle("source_avatars_refresh", () => ({ owner: kOwner }));
    fakeBridge.handle("connect_ostrel_permission", () => {
      throw new Error("The browser approval was closed");
    });
    await show({});
    const card = screen.getByRole("region", { name: "Photos from your apps" });
    const copy = within(card).getByRole("switch", { name: kCopy });
    await waitFor(() => expect((copy as HTMLButtonElement).disabled).toBe(false));
    expect(within(card).getByText("3 photos on this computer")).toBeTruthy();
    expect(within(card).getByRole("button", { name: "Allow in browser to sync linked photos" })).toBeTruthy();
    fireEvent.click(copy);
    expect((await within(card).findByRole("alert")).textContent).toContain("Permission was not granted.");
    expect(copy.getAttribute("aria-checked")).toBe("false");
    expect(fakeBridge.callsOf("source_avatars_sync_settings").every((args) => args.sync === null)).toBe(true);

    fakeBridge.handle("connect_ostrel_permission", () => null);
    fireEvent.click(copy);
    await waitFor(() => expect(copy.getAttribute("aria-checked")).toBe("true"));
    expect(fakeBridge.callsOf("source_avatars_sync_settings")).toContainEqual({ expectedOwner: kOwner, sync: true, linkedInstagram: null });
    expect(fakeBridge.callsOf("source_avatars_refresh")).toEqual([{ expectedOwner: kOwner, force: true }]);
    expect(within(card).getByText("3 photos on this computer · 2 copied to Ostrel")).toBeTruthy();
  });

  it("turns a switch off without asking, and says so when that fails", async () => {
    fakeBridge.handle("source_avatars_sync_settings", (args) => {
      if (args.linkedInstagram === false) throw new Error("store locked");
      return settings({ grant: true, lastError: "offline" });
    });
    await show({});
    const card = screen.getByRole("region", { name: "Photos from your apps" });
    const linked = within(card).getByRole("switch", { name: "Sync photos of Instagram accounts you link to a contact" });
    await waitFor(() => expect((linked as HTMLButtonElement).disabled).toBe(false));
    expect(within(card).getByText("Could not reach Ostrel. Retrying automatically.")).toBeTruthy();
    fireEvent.click(linked);
    expect((await within(card).findByRole("alert")).textContent).toBe("This choice could not be saved. Try again.");
    expect(fakeBridge.callsOf("connect_ostrel_permission")).toEqual([]);
  });
});

describe("File system access card", () => {
  it("says that reading needs no extra permission on Linux and offers no settings that open nothing", async () => {
    await show({});
    const card = screen.getByRole("region", { name: "File system access" });
    expect(card.textContent).toContain("needs no extra permission");
    expect(within(card).queryAllByRole("button")).toEqual([]);
    expect(card.textContent).not.toMatch(/macOS|System Settings|Full Disk Access|your system settings/);
  });
});

describe("Instagram DMs card", () => {
  const now = 1_800_000_000_000;
  const instagram = (extra: Record<string, unknown>) => ({
    owner: kOwner,
    grant: true,
    sources: { instagram: { enabled: true, connected: true, inboxEnabled: true, saved: { lastSuccessAt: now / 1000 - 120, lastRows: 2 }, ...extra } },
  });
  async function card(status: () => unknown) {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: {} }));
    fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
    fakeBridge.handle("interaction_sync_status", status);
    fakeBridge.handle("instagram_send_status", () => ({ owner: kOwner, enabled: false }));
    render(
      <OstrelCloudProvider>
        <InstagramDmsCard owner={kOwner} nowMs={() => now} />
      </OstrelCloudProvider>,
    );
    await flush();
    return screen.getByRole("region", { name: "Instagram DMs" });
  }

  it("waits out a cooldown: Sync now off with the wait, and the status read again after a minute", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      const region = await card(() => instagram({ syncNow: { state: "cooldown", retryAt: now / 1000 + 90 } }));
      expect(within(region).getByText("Checked Instagram recently. Sync now is available again in 2 min.")).toBeTruthy();
      expect((within(region).getByRole("button", { name: "Sync now" }) as HTMLButtonElement).disabled).toBe(true);
      expect(within(region).getByText("Last synced 2 min ago · 2 updates")).toBeTruthy();
      const reads = fakeBridge.callsOf("interaction_sync_status").length;
      await act(async () => vi.advanceTimersByTime(59_000));
      expect(fakeBridge.callsOf("interaction_sync_status")).toHaveLength(reads);
      await act(async () => vi.advanceTimersByTime(1_500));
      expect(fakeBridge.callsOf("interaction_sync_status")).toHaveLength(reads + 1);
    } finally {
      vi.useRealTimers();
    }
  });

  it("explains why the switch is off, and disconnects only after asking", async () => {
    let status = instagram({ enabled: false, inboxEnabled: false });
    fakeBridge.handle("instagram_operation", () => {
      status = instagram({ enabled: false, connected: false });
      return null;
    });
    rememberList(kOwner, { threads: [], listReadAt: 1 });
    const region = await card(() => status);
    expect(within(region).getByText("Turn on the Instagram inbox first (Instagram → Inbox).")).toBeTruthy();
    expect((within(region).getByRole("switch", { name: kUpdatesTitle }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(region).getByRole("button", { name: "Disconnect Instagram" }));
    const ask = within(region).getByRole("group", { name: "Disconnect Instagram" });
    expect(ask.textContent).toContain("deletes your Instagram sign-in from the keyring");
    fireEvent.click(within(ask).getByRole("button", { name: "Keep connected" }));
    expect(fakeBridge.callsOf("instagram_operation")).toEqual([]);
    fireEvent.click(within(region).getByRole("button", { name: "Disconnect Instagram" }));
    fireEvent.click(within(within(region).getByRole("group", { name: "Disconnect Instagram" })).getByRole("button", { name: "Disconnect Instagram" }));
    await waitFor(() => expect(within(region).getByText("Connect Instagram first.")).toBeTruthy());
    expect(fakeBridge.callsOf("instagram_operation")).toEqual([{ action: "disconnect", handle: null }]);
    expect(within(region).queryByRole("button", { name: "Disconnect Instagram" })).toBeNull();
    // What the window read of the inbox goes with the connection.
    expect(rememberedList(kOwner)).toBeNull();
  });
});
