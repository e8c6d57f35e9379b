import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { kWhatsAppCannotSend } from "@/components/send/send_rules";
import { fakeBridge } from "./fake_bridge";
import { recordedAnswer } from "./command_answers";
import { WhatsAppReader } from "@/components/readers/whatsapp_reader";
import { groupMessages, rowTime } from "@/components/readers/reader_kit";
import { mediaChipText, thumbnailOrder, type WhatsAppMessage } from "@/components/readers/whatsapp_conversation";
import { WhatsAppWebAccounts } from "@/components/readers/whatsapp_web_accounts";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

process.env.TZ = "America/New_York";

const owner = "owner-1";
const png = "data:image/png;base64,iVBORw0KGgo=";

function allowWhatsApp() {
  window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { whatsapp: "read_only" } }));
}

function answerList() {
  fakeBridge.handle("whatsapp_local_chats", () => ({
    owner,
    partial: true,
    chats: [
      { peer: "15551234567@s.whatsapp.net", number: "+15551234567", name: "Dana", lastAt: 1_700_000_000, preview: "Hi", hasAvatar: true, unread: 2 },
      { peer: "abc@lid", name: "Hidden", lastAt: 1_699_999_000, about: "Busy", hasAvatar: false },
    ],
  }));
  fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: { "phone:+15551234567": [{ name: "Dana Scully", basis: "explicit_link" }] } }));
  fakeBridge.handle("whatsapp_local_avatar", () => ({ owner, image: png }));
  fakeBridge.handle("reply_owed_list", () => ({ owner, items: [] }));
}

describe("WhatsApp message rules", () => {
  it("dates rows and separators in the computer's own zone", () => {
    const now = Date.UTC(2026, 11, 18, 12, 0);
    // 03:00 UTC on the 18th is still the evening of the 17th in New York.
    expect(rowTime(Date.UTC(2026, 11, 18, 3, 0) / 1000, now)).toBe("Yesterday");
    expect(rowTime(Date.UTC(2026, 11, 18, 6, 0) / 1000, now)).toBe("01:00");
    expect(groupMessages([{ at: Date.UTC(2026, 11, 18, 3, 0) / 1000 }, { at: Date.UTC(2026, 11, 18, 6, 0) / 1000 }], "day", now).map((g) => g.label)).toEqual([
      "Yesterday",
      "Today",
    ]);
  });

  it.each([
    [{ kind: "document", title: null }, "Document"],
    [{ kind: "document", title: "Plan.pdf" }, "Plan.pdf"],
    [{ kind: "hologram", title: "" }, "Attachment"],
    [{ kind: "audio" }, "Voice message"],
  ])("%j shows %j", (message, text) => {
    expect(mediaChipText(message)).toBe(text);
  });

  it("asks for the newest 30 thumbnails, newest first", () => {
    const messages: WhatsAppMessage[] = Array.from({ length: 250 }, (_, i) => ({ id: String(i), at: i, sent: false, kind: "image", thumbnail: true }));
    const order = thumbnailOrder(messages).map((m) => m.id);
    expect(order).toHaveLength(30);
    expect(order[0]).toBe("249");
    expect(order[29]).toBe("220");
  });
});

describe("WhatsApp reader", () => {
  it("lists chats with the matched name, asks pictures only for chats that have one, and finds numbers", async () => {
    allowWhatsApp();
    answerList();
    render(<WhatsAppReader owner={owner} />);
    expect(await screen.findByText("Dana Scully")).toBeTruthy();
    expect(screen.getByText("Newest 200 chats. On this computer only · search never leaves this computer.")).toBeTruthy();
    expect(screen.getByText("Busy")).toBeTruthy();
    await waitFor(() => expect(fakeBridge.callsOf("whatsapp_local_avatar")).toEqual([{ expectedOwner: owner, peer: "15551234567@s.whatsapp.net" }]));
    expect(screen.getByLabelText("2 unread")).toBeTruthy();
    fakeBridge.handle("whatsapp_local_search", () => ({ owner, hits: [] }));
    fireEvent.change(screen.getByLabelText("Search chats and messages"), { target: { value: "555 123" } });
    expect(screen.getByText("Dana Scully")).toBeTruthy();
    expect(screen.queryByText("Hidden")).toBeNull();
  });

  it("opens a chat of 250 messages with the note and the last 30 thumbnails only", async () => {
    allowWhatsApp();
    answerList();
    const messages = Array.from({ length: 200 }, (_, i) => ({
      id: `m${i}`,
      at: 1_700_000_000 + i * 60,
      sent: i % 2 === 0,
      kind: i % 5 === 0 ? "image" : "text",
      text: i % 5 === 0 ? "" : `text ${i}`,
      thumbnail: i % 5 === 0,
    }));
    fakeBridge.handle("whatsapp_local_conversation", () => ({ owner, messages, more: true, number: "+15551234567", about: "Hey there" }));
    fakeBridge.handle("whatsapp_local_media_thumbnail", () => ({ owner, image: png }));
    render(<WhatsAppReader owner={owner} />);
    fireEvent.click(await screen.findByText("Hi"));
    expect(await screen.findByText("Showing the latest 200 messages. Older messages in the copied WhatsApp files are not shown here.")).toBeTruthy();
    expect(screen.getByText("Linked Ostrel contact · +15551234567")).toBeTruthy();
    expect(screen.getByText("About · Hey there")).toBeTruthy();
    await waitFor(() => expect(fakeBridge.callsOf("whatsapp_local_media_thumbnail")).toHaveLength(30));
    expect(fakeBridge.callsOf("whatsapp_local_media_thumbnail")[0].id).toBe("m195");
    expect(screen.getByText(/^Sending WhatsApp messages is not available from Ostrel on this computer: Draft reply or Type a reply… opens a draft you can copy/)).toBeTruthy();
  });

  it("keeps a message whose time the copy lost in its place, without a time", async () => {
    allowWhatsApp();
    answerList();
    fakeBridge.handle("whatsapp_local_conversation", () => recordedAnswer("whatsapp_local_conversation lost time", owner));
    render(<WhatsAppReader owner={owner} />);
    fireEvent.click(await screen.findByText("Hi"));
    const lost = await screen.findByText("Sent before the copy lost its time");
    const talk = lost.closest("section") as HTMLElement;
    expect(Array.from(talk.querySelectorAll(".ostrel-bubble p")).map((p) => p.textContent)).toEqual([
      "Sent before the copy lost its time",
      "Dinner on Friday?",
      "Friday works",
    ]);
    expect(talk.textContent).not.toMatch(/2001/);
    expect(lost.closest(".ostrel-bubble")?.querySelector(".ostrel-bubble-time")).toBeNull();
    const group = lost.closest(".ostrel-message-group") as HTMLElement;
    expect(group.querySelector("[role=separator]")).toBeNull();
  });

  it("breaks the missing folder's name only after a \"/\" or a \".\"", async () => {
    allowWhatsApp();
    const missing =
      "WhatsApp data is unavailable. Ostrel reads the folder ~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared on this computer.";
    fakeBridge.handle("whatsapp_local_chats", () => {
      throw new Error(missing);
    });
    render(<WhatsAppReader owner={owner} />);
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(missing);
    expect(alert.innerHTML).toContain("Containers/<wbr>group.<wbr>net.<wbr>whatsapp.<wbr>WhatsApp.<wbr>shared on");
    expect(alert.innerHTML).toContain("unavailable. Ostrel");
  });

  // A copy taken away after it was read: the list it gave is not shown beside the error.
  // Linux has no WhatsApp app: what the reader reads are the files copied here.
  it("names the copied files where no chat is chosen or none is found", async () => {
    allowWhatsApp();
    answerList();
    fakeBridge.handle("whatsapp_local_chats", () => ({ ...recordedAnswer<Record<string, unknown>>("whatsapp_local_chats", owner), chats: [] }));
    render(<WhatsAppReader owner={owner} />);
    expect(await screen.findByText("No direct chats found in the WhatsApp files copied to this computer.")).toBeTruthy();
    expect(screen.getByText("WhatsApp files copied to this computer")).toBeTruthy();
    expect(document.body.textContent).not.toMatch(/WhatsApp on this computer/);
  });

  it("shows no chats of a copy that can no longer be read", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { whatsapp: "read_only" } }));
    answerList();
    render(<WhatsAppReader owner={owner} />);
    expect(await screen.findByText("Dana Scully")).toBeTruthy();
    fakeBridge.handle("whatsapp_local_chats", () => {
      throw new Error("WhatsApp data is unavailable.");
    });
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    expect(await screen.findByText("WhatsApp data is unavailable.")).toBeTruthy();
    expect(screen.queryByText("Dana Scully")).toBeNull();
  });

  it("offers nothing that opens a WhatsApp app, and says what sending needs where the review would stand", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { whatsapp: "interact" } }));
    answerList();
    fakeBridge.handle("whatsapp_local_conversation", () => recordedAnswer("whatsapp_local_conversation", owner));
    fakeBridge.handle("whatsapp_local_media_thumbnail", () => recordedAnswer("whatsapp_local_media_thumbnail", owner));
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner, installed: false, state: "helper_missing", capabilities: [], sendEnabled: false }));
    render(<WhatsAppReader owner={owner} />);
    fireEvent.click(await screen.findByText("Hi"));
    expect(await screen.findByText("Hi there")).toBeTruthy();
    // This build has no helper: nothing points at its switch, the footer and
    // the reply panel say sending is not available and what to do instead.
    expect(
      screen.getByText(
        "Sending WhatsApp messages is not available from Ostrel on this computer: Draft reply or Type a reply… opens a draft you can copy and send from WhatsApp on your phone. WhatsApp Web accounts you set up in Integrations → WhatsApp read and send in their own window.",
      ),
    ).toBeTruthy();
    // The controls the footer names are there.
    expect(screen.getByRole("button", { name: "Draft reply" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Type a reply…" }));
    expect(await screen.findByText(kWhatsAppCannotSend)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect(screen.queryByText(/Send WhatsApp messages from Ostrel|WhatsApp helper/)).toBeNull();
    expect(screen.queryByRole("button", { name: /Review WhatsApp message|Open in WhatsApp|Enable reviewed interaction/ })).toBeNull();
    expect(fakeBridge.commands()).not.toContain("open_reply_app");
  });
});

describe("WhatsApp Web accounts", () => {
  it("locks the label and the add button with eight accounts", async () => {
    fakeBridge.handle("whatsapp_web_accounts", () => ({ accounts: Array.from({ length: 8 }, (_, i) => ({ id: `a${i}`, name: `Account ${i}` })) }));
    render(<WhatsAppWebAccounts owner={owner} />);
    expect(await screen.findByText("Account 7")).toBeTruthy();
    expect((screen.getByPlaceholderText("Personal or Work") as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Add web account" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("shows a failed open and the list as the back end reports it again", async () => {
    let listed = [{ id: "5d9a3c1e-2b4f-4e6a-8c7d-1f0e9b8a7c6d", name: "Work" }];
    fakeBridge.handle("whatsapp_web_accounts", (args) => {
      if (args.action === "open") {
        listed = [];
        throw new Error("");
      }
      return { accounts: listed };
    });
    render(<WhatsAppWebAccounts owner={owner} />);
    fireEvent.click(await screen.findByRole("button", { name: "Open Work" }));
    expect(await screen.findByText("WhatsApp Web could not complete this action. Try again.")).toBeTruthy();
    await waitFor(() => expect(screen.queryByText("Work")).toBeNull());
    expect(fakeBridge.callsOf("whatsapp_web_accounts").map((a) => a.action)).toEqual(["list", "open", "list"]);
  });

  it("adds a trimmed label and forgets through the confirmation", async () => {
    let listed: { id: string; name: string }[] = [];
    fakeBridge.handle("whatsapp_web_accounts", (args) => {
      if (args.action === "add") listed = [{ id: "0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d", name: args.name as string }];
      if (args.action === "forget") listed = [];
      return { accounts: listed };
    });
    render(<WhatsAppWebAccounts owner={owner} />);
    expect(await screen.findByText("No web accounts added yet. The app files reader below is available separately.")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Personal or Work"), { target: { value: "  Home  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Add web account" })));
    expect(fakeBridge.callsOf("whatsapp_web_accounts")[1]).toEqual({ expectedOwner: owner, action: "add", name: "Home" });
    fireEvent.click(await screen.findByRole("button", { name: "Forget Home" }));
    fireEvent.click(screen.getByRole("button", { name: "Forget saved login" }));
    expect(await screen.findByText("Saved login removed from this computer. You can also review Linked Devices on your phone.")).toBeTruthy();
  });
});
