import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { BirthdayCards } from "@/components/today/birthday_cards";
import type { BirthdayStore } from "@/components/today/birthday_store";
import type { BirthdayItem } from "@/components/today/birthdays";

const item: BirthdayItem = { key: "p1:2027-02-28", who: "p1", personId: "p1", name: "Lea Park", date: "2027-02-28", days: 1, source: "contact" };

function store(channel: { source: string; peer: string } | null): BirthdayStore {
  return {
    items: [item],
    drafts: {},
    channels: { p1: channel },
    drafting: null,
    error: null,
    refresh: () => undefined,
    dismiss: () => undefined,
    writeDraft: async () => undefined,
    saveDraft: () => undefined,
  };
}

describe("a birthday card's way to the person", () => {
  // Linux has no Messages or WhatsApp app, so those conversations lead to the Ostrel contact instead.
  it.each([
    [{ source: "messages", peer: "+14155550100" }, "open_ostrel_contact", { personId: "p1" }],
    [{ source: "whatsapp", peer: "+14155550100" }, "open_ostrel_contact", { personId: "p1" }],
    [{ source: "instagram", peer: "4242" }, "open_reply_app", { expectedOwner: "o", source: "instagram", peer: "4242" }],
    [null, "open_ostrel_contact", { personId: "p1" }],
  ])("with the conversation %o calls %s", async (channel, command, args) => {
    fakeBridge.handle("open_ostrel_contact", () => null);
    fakeBridge.handle("open_reply_app", () => null);
    render(<BirthdayCards owner="o" store={store(channel)} />);
    const label = command === "open_reply_app" ? "Open in Instagram" : "Open contact";
    expect(screen.queryByRole("button", { name: /^Open in (iMessage|WhatsApp)$/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(fakeBridge.callsOf(command)).toEqual([args]));
  });
});
