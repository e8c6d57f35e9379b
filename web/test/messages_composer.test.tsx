import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { MessagesComposer, ComposerTexts } from "@/components/readers/messages_composer";
import { kIMessageSendingUnavailable } from "@/components/send/send_rules";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

const owner = "owner-1";
const peer = "+14155550100";

function interact() {
  window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { messages: "interact" }, reviewedMessaging: { messages: true } }));
}

describe("Messages composer", () => {
  // Linux has no Messages app: whatever the mode, the composer writes and
  // copies a reply and says sending is not available where the review stood.
  it.each(["read_only", "interact"])("offers no iMessage review in mode %s, and keeps writing and Copy", async (mode) => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { messages: mode }, reviewedMessaging: { messages: true } }));
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void copied.push(text) } });
    render(<MessagesComposer owner={owner} peer={peer} service="SMS" name="Dana" />);
    expect(screen.getByText(kIMessageSendingUnavailable)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Review|Confirm|Enable reviewed interaction/ })).toBeNull();
    const box = screen.getByLabelText("Message text") as HTMLTextAreaElement;
    expect(box.placeholder).toBe("Text Message · SMS");
    fireEvent.change(box, { target: { value: "See you at 7" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy" })));
    expect(copied).toEqual(["See you at 7"]);
    expect(screen.getByText(ComposerTexts.copied)).toBeTruthy();
    expect(fakeBridge.commands()).not.toContain("prepare_local_message");
    expect(fakeBridge.commands()).not.toContain("confirm_local_message");
  });

  it("refuses Ostrel it over 4,000 characters without a request", () => {
    interact();
    render(<MessagesComposer owner={owner} peer={peer} service="iMessage" name="Dana" />);
    fireEvent.change(screen.getByLabelText("Message text"), { target: { value: "x".repeat(4_001) } });
    fireEvent.click(screen.getByRole("button", { name: "Ostrel it" }));
    expect(screen.getByText(ComposerTexts.tooLong)).toBeTruthy();
    expect(fakeBridge.callsOf("draft_reply_suggestion")).toHaveLength(0);
  });

  it("keeps a newer edit, and otherwise takes the draft with an undo", async () => {
    interact();
    const first = deferred();
    fakeBridge.handle("draft_reply_suggestion", () => first.promise);
    render(<MessagesComposer owner={owner} peer={peer} service="iMessage" name="Dana" />);
    const box = screen.getByLabelText("Message text") as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: "see u at 7" } });
    fireEvent.click(screen.getByRole("button", { name: "Ostrel it" }));
    expect(fakeBridge.callsOf("draft_reply_suggestion")[0]).toMatchObject({ expectedOwner: owner, source: "messages", peer, currentDraft: "see u at 7" });
    fireEvent.change(box, { target: { value: "see you at 7" } });
    await act(async () => first.resolve({ owner, saved: false, draft: "See you at 7!" }));
    expect(screen.getByText(ComposerTexts.kept)).toBeTruthy();
    expect(box.value).toBe("see you at 7");

    fakeBridge.handle("draft_reply_suggestion", () => ({ owner, saved: false, draft: "See you at 7!", origin: "6f1c2a9e-3d4b-4c8a-9e7f-0a1b2c3d4e5f" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Ostrel it" })));
    expect(box.value).toBe("See you at 7!");
    fireEvent.click(screen.getByRole("button", { name: "Undo Ostrel it" }));
    expect(box.value).toBe("see you at 7");
  });

  it("says an unusable draft changed nothing", async () => {
    interact();
    fakeBridge.handle("draft_reply_suggestion", () => ({ owner, draft: "   " }));
    render(<MessagesComposer owner={owner} peer={peer} service="iMessage" name="Dana" />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Ostrel it" })));
    expect(screen.getByText(ComposerTexts.unusable)).toBeTruthy();
  });
});
