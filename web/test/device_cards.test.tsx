import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { NativeSendingSwitch, SendingSwitch } from "@/components/devices/sending_switch";
import { SignalLinkCard } from "@/components/devices/signal_link_card";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

const kOwner = "owner-1";

describe("sending switch", () => {
  it("asks first: Not now leaves it off, Allow sending turns it on", () => {
    const sets: boolean[] = [];
    const view = render(<SendingSwitch platform="whatsapp" on={false} set={(on) => sets.push(on)} />);
    fireEvent.click(screen.getByRole("switch", { name: "Send WhatsApp messages from Ostrel" }));
    const ask = screen.getByRole("group", { name: "Allow sending WhatsApp messages" });
    fireEvent.click(within(ask).getByRole("button", { name: "Not now" }));
    expect(sets).toEqual([]);
    expect(screen.queryByRole("group")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Send WhatsApp messages from Ostrel" }));
    fireEvent.click(screen.getByRole("button", { name: "Allow sending" }));
    expect(sets).toEqual([true]);
    view.rerender(<SendingSwitch platform="whatsapp" on set={(on) => sets.push(on)} />);
    fireEvent.click(screen.getByRole("switch", { name: "Send WhatsApp messages from Ostrel" }));
    expect(sets).toEqual([true, false]);
  });

  it.each([
    [{ owner: kOwner, enabled: false, access: false }, "Enable Read only and link Signal first."],
    [{ owner: kOwner, enabled: false, access: true, helperAvailable: false }, "Install signal-cli first."],
  ])("Signal's own switch waits for %j", async (status, text) => {
    fakeBridge.handle("signal_send_status", () => status);
    render(<NativeSendingSwitch platform="signal" owner={kOwner} />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
  });

  it("is not shown for another owner's status", async () => {
    fakeBridge.handle("signal_send_status", () => ({ owner: "someone-else", enabled: true, access: true }));
    render(<NativeSendingSwitch platform="signal" owner={kOwner} />);
    await flush();
    expect(screen.queryByRole("switch")).toBeNull();
  });
});

describe("Signal link card", () => {
  it("polls while linking until linked", async () => {
    let polls = 0;
    fakeBridge.handle("signal_link_start", () => ({ id: "L1", status: "linking", qr: "data:image/png;base64,AA==" }));
    fakeBridge.handle("signal_link_status", () => (++polls < 2 ? { id: "L1", status: "linking", qr: "data:image/png;base64,AA==" } : { id: "L1", status: "linked" }));
    fakeBridge.handle("signal_send_status", () => ({ owner: kOwner, enabled: false, access: true }));
    render(<SignalLinkCard owner={kOwner} mode="read_only" pollMs={1} />);
    fireEvent.click(screen.getByRole("button", { name: "Generate Signal QR code" }));
    expect(await screen.findByText("Waiting for your phone to approve Ostrel…")).toBeTruthy();
    expect(await screen.findByText("A Signal device is configured for this Ostrel account. Read recent activity to check delivery.")).toBeTruthy();
    expect(fakeBridge.callsOf("signal_link_status")).toHaveLength(2);
    expect(fakeBridge.callsOf("signal_link_status")[0]).toEqual({ expectedOwner: kOwner, accessMode: "read_only", id: "L1" });
    expect(screen.queryByRole("button", { name: "Generate Signal QR code" })).toBeNull();
  });

  it("cancels the link when the owner leaves during a code", async () => {
    fakeBridge.handle("signal_link_start", () => ({ id: "L2", status: "linking" }));
    fakeBridge.handle("signal_link_status", () => new Promise(() => undefined));
    fakeBridge.handle("signal_cancel_link", () => null);
    const view = render(<SignalLinkCard owner={kOwner} mode="read_only" />);
    fireEvent.click(screen.getByRole("button", { name: "Generate Signal QR code" }));
    expect(await screen.findByText("Creating a private linking code…")).toBeTruthy();
    view.unmount();
    expect(fakeBridge.callsOf("signal_cancel_link")).toEqual([{ id: "L2" }]);
  });

  it("reads nothing while Signal is off", async () => {
    render(<SignalLinkCard owner={kOwner} mode="off" />);
    await flush();
    expect(screen.getByText("Enable Read only below before checking or linking Signal.")).toBeTruthy();
    expect(fakeBridge.commands()).toEqual([]);
  });
});
