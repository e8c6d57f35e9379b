import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { Workspace } from "@/components/home/workspace";
import type { AccountContextValue } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

const owner = "owner-1";

function account(): AccountContextValue {
  return {
    identity: { sub: owner, email: "owner@example.com" } as AccountContextValue["identity"],
    context: {},
    displayAvatars: null,
    localSnapshot: null,
    loading: false,
    error: "",
    desktop: true,
    refresh: async () => undefined,
  };
}

function show(page: "messages" | "whatsapp" | "signal" | "telegram" | "inbox") {
  return render(
    <PermissionsProvider>
      <Workspace entry={{ page }} account={account()} developer={false} localMode={false} onLeaveLocalMode={() => undefined} onOpen={() => undefined} />
    </PermissionsProvider>,
  );
}

// The Inbox fills the page area's height and scrolls inside it (its list and
// conversation each in their own column); the other pages scroll the area.
describe("the page area", () => {
  it.each([
    ["inbox", true],
    ["messages", false],
  ] as const)("on %s fills its height: %s", (page, fills) => {
    answerAccessCommands();
    fakeBridge.handle("saved_recent_interactions", () => ({ owner }));
    show(page);
    expect(screen.getByTestId("local-page-scroll").classList.contains("os-page-fills")).toBe(fills);
  });
});

describe("reader source pages", () => {
  it("shows the iMessage page with its reader and turns the source off", async () => {
    answerAccessCommands();
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { messages: "read_only" } }));
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: Date.now() / 1000 }));
    fakeBridge.handle("imessage_local_chats", () => ({ owner, chats: [] }));
    fakeBridge.handle("imessage_local_revision", () => ({ owner, revision: "1" }));
    fakeBridge.handle("reply_owed_list", () => ({ owner, items: [] }));
    fakeBridge.handle("saved_recent_interactions", () => ({ owner }));
    show("messages");
    // The texts name the copied store, never a Messages app on this computer.
    expect(await screen.findByText("No direct conversations found in the Messages files copied to this computer.")).toBeTruthy();
    expect(screen.getByText("Messages files copied to this computer")).toBeTruthy();
    expect(screen.queryByText(/\bMessages on this computer/)).toBeNull();
    expect(screen.getByText("Read only · On this computer")).toBeTruthy();
    expect(screen.getByRole("region", { name: "iMessage & SMS" })).toBeTruthy();
    expect(
      screen.getByText(
        /^Ostrel reads Messages from ~\/Library\/Messages\/chat\.db on this computer\. To bring it here, copy chat\.db with its chat\.db-wal and chat\.db-shm files and the Attachments folder from ~\/Library\/Messages on a macOS computer into that folder\. Reading needs no extra permission on Linux\./,
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/signed in and synced/)).toBeNull();
    expect(screen.queryByText(/is not available in this version of Ostrel yet/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Turn off iMessage" }));
    expect(await screen.findByText(/Off · no Messages conversations are accessed/)).toBeTruthy();
    await waitFor(() => expect(fakeBridge.callsOf("messaging_set_access")).toContainEqual({ source: "messages", accessMode: "off" }));
  });

  it("shows the WhatsApp page with the web accounts and the app files reader", async () => {
    answerAccessCommands();
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: Date.now() / 1000 }));
    fakeBridge.handle("whatsapp_web_accounts", () => ({ accounts: [] }));
    fakeBridge.handle("saved_recent_interactions", () => ({ owner }));
    show("whatsapp");
    expect(await screen.findByText("No web accounts added yet. The app files reader below is available separately.")).toBeTruthy();
    expect(screen.getByText("App files reader: Off · On this computer")).toBeTruthy();
    // Linux has no WhatsApp app: the page neither sends the owner to one nor promises a send there.
    expect(screen.getByText("WhatsApp app files on this computer")).toBeTruthy();
    expect(screen.queryByText(/Send completed in WhatsApp|Connect through the WhatsApp app/)).toBeNull();
    expect(
      screen.getByText(
        "Ostrel reads the WhatsApp app’s files from the folder ~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared on this computer. To bring them here, copy that folder from a macOS computer with everything in it (ChatStorage.sqlite with its -wal and -shm files, ContactsV2.sqlite and the media folders) to the same place.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/let it sync/)).toBeNull();
    expect(screen.getByText(/Off · no WhatsApp chats are accessed/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Enable Read only" })).toBeTruthy();
    expect(fakeBridge.commands()).not.toContain("whatsapp_local_chats");
  });

  // This build has no WhatsApp helper: no source page sends the owner to its
  // switch; a build that has one names it.
  it.each(["whatsapp", "signal", "telegram"] as const)("says on the %s page what WhatsApp sending takes in this build", async (page) => {
    answerAccessCommands();
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: Date.now() / 1000 }));
    fakeBridge.handle("whatsapp_web_accounts", () => ({ accounts: [] }));
    fakeBridge.handle("saved_recent_interactions", () => ({ owner }));
    let built = false;
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner, installed: built }));
    const view = show(page);
    expect(
      await screen.findByText(
        /Sending from the WhatsApp app reader is not available from Ostrel on this computer: copy a draft and send it from WhatsApp on your phone\. WhatsApp Web accounts read and send with WhatsApp’s own chat controls, in their own window\./,
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/Send WhatsApp messages from Ostrel/)).toBeNull();
    view.unmount();
    built = true;
    show(page);
    expect(await screen.findByText(/Sends from the WhatsApp app reader go out from Ostrel through the WhatsApp helper after you review them/)).toBeTruthy();
  });

  // The Signal page's link card and its recent activity card are told apart
  // when the mode changes: once Read only is on, one link card stands, the
  // one that can link.
  it("shows one Link your phone card after Enable Read only on the Signal page", async () => {
    answerAccessCommands();
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: Date.now() / 1000 }));
    fakeBridge.handle("saved_recent_interactions", () => ({ owner }));
    fakeBridge.handle("signal_connection_status", () => ({ helperAvailable: true, linked: false }));
    show("signal");
    expect(await screen.findByText("Enable Read only below before checking or linking Signal.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Enable Read only" }));
    await screen.findByRole("button", { name: "Generate Signal QR code" });
    expect(screen.getAllByRole("region", { name: "Link your phone" })).toHaveLength(1);
    expect(screen.queryByText("Enable Read only below before checking or linking Signal.")).toBeNull();
  });

  // Without the Telegram helper no page sends the owner to its switch or to
  // its connection's setup in Settings; a build that has one names both.
  it.each(["whatsapp", "signal", "telegram"] as const)("says on the %s page what Telegram sending takes in this build", async (page) => {
    answerAccessCommands();
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: Date.now() / 1000 }));
    fakeBridge.handle("whatsapp_web_accounts", () => ({ accounts: [] }));
    fakeBridge.handle("saved_recent_interactions", () => ({ owner }));
    let built = false;
    fakeBridge.handle("telegram_live_status", () => ({ owner, installed: built }));
    const view = show(page);
    expect(
      await screen.findByText(
        /Sending Telegram messages is not available from Ostrel on this computer: it needs the Telegram live connection, whose helper is not installed, and the offline export never sends\./,
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/Send Telegram messages from Ostrel|Settings → Local app access → Telegram/)).toBeNull();
    view.unmount();
    built = true;
    show(page);
    expect(await screen.findByText(/while Send Telegram messages from Ostrel is on in Settings → Local app access → Telegram/)).toBeTruthy();
    if (page === "telegram") expect(screen.getByText(/is set up in Settings → Local app access → Telegram\./)).toBeTruthy();
  });
});
