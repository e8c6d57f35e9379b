import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { TelegramReader, kNotRunningWithoutHelper, mediaDescription, mediaForm, sizeText } from "@/components/inbox/telegram_reader";
import { MessageComposer } from "@/components/send/message_composer";

describe("live Telegram reader", () => {
  it.each([
    [{ kind: "voice", duration: 65, size: 999 }, "Voice message · 1:05 · 999B"],
    [{ kind: "video", duration: 3725, size: 12_345_678, width: 640, height: 360 }, "Video · 1:02:05 · 12MB · 640×360"],
    [{ kind: "document", name: "plan.pdf", size: 5_400 }, "plan.pdf · 5.4KB"],
    [{ kind: "photo", duration: 0.2 }, "Photo · 0:01"],
  ])("describes %j as %s", (media, text) => expect(mediaDescription(media)).toBe(text));

  it("treats an image kind with another type as a file", () => {
    expect(mediaForm({ kind: "photo", mime: "image/svg+xml" })).toBe("file");
    expect(mediaForm({ kind: "sticker", mime: "image/webp" })).toBe("image");
    expect(sizeText(1_500_000_000)).toBe("1.5GB");
  });

  it("shows the state text and pages earlier messages without repeats", async () => {
    let first = true;
    fakeBridge.handle("telegram_live_messages", (args) => {
      if (args.peer === "telegram:user:1") return { owner: "o", state: "busy", messages: [] };
      if (first) {
        first = false;
        return { owner: "o", state: "ok", more: true, messages: [{ id: "5", text: "newer", at: 50 }, { id: "6", text: "newest", at: 60, outgoing: true, edited: true }] };
      }
      return { owner: "o", state: "ok", more: false, messages: [{ id: "4", text: "older", at: 40 }, { id: "5", text: "newer", at: 50 }, { id: "3", notice: "protected", at: 30 }] };
    });
    const { unmount } = render(<TelegramReader owner="o" peer="telegram:user:1" name="Kai" />);
    expect(await screen.findByText("Telegram is busy with other requests. Try again in a moment.")).toBeTruthy();
    unmount();
    render(<TelegramReader owner="o" peer="telegram:user:2" name="Kai" />);
    await screen.findByText("newest");
    fireEvent.click(screen.getByRole("button", { name: "Show earlier messages" }));
    await screen.findByText("older");
    expect(screen.getAllByText("newer")).toHaveLength(1);
    expect(screen.getByText("Protected content · open Telegram to view it")).toBeTruthy();
    expect(calls.filter((c) => c.command === "telegram_live_messages").map((c) => c.args.before)).toEqual([null, null, "5"]);
  });
});

// Without the Telegram helper nothing in Settings turns the live connection
// or its sending on: the reader and the composer do not send the owner there.
describe("Telegram without its helper", () => {
  it.each([false, true])("with the helper %s, names Settings → Local app access → Telegram only then", async (installed) => {
    fakeBridge.handle("telegram_live_status", () => ({ owner: "o", installed, sendReady: false }));
    fakeBridge.handle("telegram_live_messages", () => ({ owner: "o", state: "not_running", messages: [] }));
    render(
      <>
        <TelegramReader owner="o" peer="telegram:user:1" name="Kai" />
        <MessageComposer owner="o" source="telegram" peer="telegram:user:1" name="Kai" />
      </>,
    );
    const alert = await screen.findByRole("alert");
    await waitFor(() => expect(fakeBridge.callsOf("telegram_live_status").length).toBeGreaterThanOrEqual(2));
    await waitFor(() => expect(/Settings → Local app access → Telegram/.test(document.body.textContent ?? "")).toBe(installed));
    if (!installed) {
      expect(alert.textContent).toBe(kNotRunningWithoutHelper);
      expect(screen.getByText(/sending from Ostrel needs the Telegram live connection, whose helper is not installed on this computer\.$/)).toBeTruthy();
    }
  });
});
