import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { renderLocalAppAccess } from "./local_access_render";
import { ENGINES, WhatsAppHelperTexts } from "@/components/devices/whatsapp_helper_card";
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
    [
      { owner: kOwner, enabled: false, access: true, helperAvailable: false },
      "Install signal-cli first. Ostrel looks for signal-cli 0.14.9 only at /usr/local/bin/signal-cli and /usr/bin/signal-cli: on Debian, unpack the Linux native build from its release on github.com/AsamK/signal-cli into /usr/local/bin.",
    ],
  ])("Signal's own switch waits for %j", async (status, text) => {
    fakeBridge.handle("signal_send_status", () => status);
    render(<NativeSendingSwitch platform="signal" owner={kOwner} />);
    expect(await screen.findByText(text)).toBeTruthy();
    expect((screen.getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    [true, "Sending is ready. Reviewed Telegram messages send from Ostrel."],
    [false, "Sending is allowed; waiting for the Telegram connection."],
  ])("while on, says whether Telegram sending can go out now (%s)", (ready, line) => {
    render(<SendingSwitch platform="telegram" on ready={ready} set={() => undefined} />);
    expect(screen.getByText(line).className.includes("os-tone-good")).toBe(ready);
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

  it("says where signal-cli is looked for when it is not installed", async () => {
    fakeBridge.handle("signal_connection_status", () => ({ helperAvailable: false, linked: false }));
    render(<SignalLinkCard owner={kOwner} mode="read_only" />);
    fireEvent.click(screen.getByRole("button", { name: "Check Signal connection" }));
    expect(
      await screen.findByText(
        "Signal helper is not installed. Ostrel looks for signal-cli 0.14.9 only at /usr/local/bin/signal-cli and /usr/bin/signal-cli: on Debian, unpack the Linux native build from its release on github.com/AsamK/signal-cli into /usr/local/bin, then check again.",
      ),
    ).toBeTruthy();
    expect(screen.queryByText(/Homebrew/)).toBeNull();
  });

  it("reads nothing while Signal is off", async () => {
    render(<SignalLinkCard owner={kOwner} mode="off" />);
    await flush();
    expect(screen.getByText("Enable Read only below before checking or linking Signal.")).toBeTruthy();
    expect(fakeBridge.commands()).toEqual([]);
  });
});

describe("WhatsApp research helper card", () => {
  const helper = {
    installed: true,
    enabled: true,
    engine: "go",
    engines: { go: true, rust: false },
    running: false,
    state: "pairing",
    connection: "",
    pairingActive: true,
    pairing: { state: "waiting", qr: { size: 2, modules: "1001" } },
    identityChanges: [],
    sendEnabled: false,
    capabilities: { send: false },
  };

  function renderAccess(status: unknown) {
    renderLocalAppAccess(kOwner, "whatsapp_helper_status", () => status);
    return screen.findByRole("region", { name: WhatsAppHelperTexts.title });
  }

  it("shows the link code with its quiet zone under WhatsApp and cancels linking", async () => {
    const card = await renderAccess(helper);
    expect(card.textContent).toContain("Waiting for you to scan the code.");
    const code = within(card).getByRole("img", { name: "WhatsApp link code" });
    expect(code.getAttribute("viewBox")).toBe("0 0 10 10");
    expect(code.querySelector("path")?.getAttribute("d")).toBe("M4 4h1v1h-1zM5 5h1v1h-1z");
    fakeBridge.handle("whatsapp_helper_cancel_pair", () => ({ ...helper, state: "running", pairingActive: false, pairing: { state: "cancelled" } }));
    fireEvent.click(within(card).getByRole("button", { name: "Cancel linking" }));
    expect(await within(card).findByText("Linking cancelled.")).toBeTruthy();
    expect(within(card).queryByRole("img")).toBeNull();
    expect(fakeBridge.callsOf("whatsapp_helper_cancel_pair")).toEqual([{ expectedOwner: kOwner }]);
    expect(within(card).getByRole("button", { name: "Link WhatsApp" })).toBeTruthy();
  });

  it("sends nothing when sending is turned on and the owner says Not now", async () => {
    const card = await renderAccess({ ...helper, pairingActive: false, running: true, connection: "connected" });
    expect(within(card).getByText("Connected.").className).toContain("os-tone-good");
    const send = within(card).getByRole("switch", { name: "Send WhatsApp messages from Ostrel" });
    fireEvent.click(send);
    fireEvent.click(within(card).getByRole("button", { name: "Not now" }));
    await flush();
    expect(fakeBridge.callsOf("whatsapp_helper_set_send")).toEqual([]);
    expect(send.getAttribute("aria-checked")).toBe("false");
  });

  it("confirms a changed security code, hides it on Not now, and says so when confirming fails", async () => {
    const changes = [
      { peer: "p1@s.whatsapp.net", phone: "6581234567" },
      { peer: "p2@lid", phone: "" },
    ];
    const card = await renderAccess({ ...helper, pairingActive: false, identityChanges: changes });
    fireEvent.click(within(within(card).getByRole("group", { name: "Security code changed for a WhatsApp contact" })).getByRole("button", { name: "Not now" }));
    expect(within(card).queryByRole("group", { name: "Security code changed for a WhatsApp contact" })).toBeNull();
    fakeBridge.handle("whatsapp_helper_confirm_identity", () => {
      throw new Error("x".repeat(200));
    });
    const warning = within(card).getByRole("group", { name: "Security code changed for +6581234567" });
    fireEvent.click(within(warning).getByRole("button", { name: "I verified it — allow sending" }));
    expect((await within(card).findByRole("alert")).textContent).toBe(WhatsAppHelperTexts.confirmFailed);
    expect(fakeBridge.callsOf("whatsapp_helper_confirm_identity")).toEqual([{ expectedOwner: kOwner, peer: "p1@s.whatsapp.net" }]);
  });

  it("asks before switching engines", async () => {
    const card = await renderAccess({ ...helper, engines: { go: true, rust: true } });
    fakeBridge.handle("whatsapp_helper_set_engine", () => ({ ...helper, engine: "rust", engines: { go: true, rust: true }, state: "engine_switched", pairingActive: false }));
    fireEvent.click(within(card).getByRole("radio", { name: ENGINES.rust.name }));
    fireEvent.click(within(card).getByRole("button", { name: "Keep current engine" }));
    expect(fakeBridge.callsOf("whatsapp_helper_set_engine")).toEqual([]);
    fireEvent.click(within(card).getByRole("radio", { name: ENGINES.rust.name }));
    fireEvent.click(within(card).getByRole("button", { name: "Switch engine" }));
    expect(await within(card).findByText("Engine changed. Link WhatsApp to connect this engine.")).toBeTruthy();
    expect(fakeBridge.callsOf("whatsapp_helper_set_engine")).toEqual([{ expectedOwner: kOwner, engine: "rust" }]);
  });

  it("is not shown without the helper", async () => {
    renderLocalAppAccess(kOwner, "whatsapp_helper_status", () => ({ ...helper, installed: false }));
    await waitFor(() => expect(fakeBridge.callsOf("whatsapp_helper_status").length).toBeGreaterThan(0));
    await flush();
    expect(screen.queryByRole("region", { name: WhatsAppHelperTexts.title })).toBeNull();
  });
});
