import { describe, expect, it } from "vitest";
import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { LinearTexts, useLinearConnection } from "@/components/integrations/linear_connection";
import { compactLinearStatus, LinearConnectionCard } from "@/components/integrations/linear_connection_card";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

const kOwner = "owner-1";
const connectedStatus = { connected: true, label: "Acme workspace", source: "codex" };

function signedIn() {
  fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
}

async function renderCard(props: Parameters<typeof LinearConnectionCard>[0] = {}) {
  const view = render(
    <OstrelCloudProvider>
      <LinearConnectionCard {...props} />
    </OstrelCloudProvider>,
  );
  await flush();
  return view;
}

describe("compact Linear status", () => {
  it.each([
    [false, true, null, "Sign in to connect"],
    [true, false, null, "Available in the computer app"],
    [true, true, null, "Status not confirmed"],
    [true, true, { connected: false, label: null, source: null }, "Not connected"],
    [true, true, { connected: true, label: "Acme", source: null }, "Connected to Ostrel"],
  ])("signed in %s, desktop %s, %j", (signed, desktop, status, text) => {
    expect(compactLinearStatus(signed, desktop, status)).toBe(text);
  });

  it("shows a connected workspace with its manage button", async () => {
    signedIn();
    fakeBridge.handle("linear_status", () => connectedStatus);
    let managed = 0;
    await renderCard({ compact: true, onManage: () => managed++ });
    const card = screen.getByRole("article", { name: "Linear integration" });
    expect(card.textContent).toContain("Connected to Ostrel");
    fireEvent.click(screen.getByRole("button", { name: "Manage connection" }));
    expect(managed).toBe(1);
  });
});

describe("LinearConnectionCard", () => {
  it("connects through Codex first and continues the owner's request", async () => {
    signedIn();
    fakeBridge.handle("linear_status", () => ({ connected: false, label: null, source: null }));
    fakeBridge.handle("connect_linear", () => connectedStatus);
    let continued = 0;
    await renderCard({ request: "File a bug for the login crash", onContinue: () => continued++ });
    expect(screen.getByText("File a bug for the login crash")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Connect Linear" }));
    await flush();
    expect(fakeBridge.callsOf("connect_linear")).toEqual([{ expectedOwner: kOwner, source: "auto" }]);
    expect(continued).toBe(1);
    expect(screen.getByText("Acme workspace")).toBeTruthy();
    expect(screen.getByText(/Your existing Codex connection stays connected\./)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Disconnect from Ostrel" })).toBeTruthy();
  });

  it("keeps the status when Linear answers not connected, and offers a retry", async () => {
    signedIn();
    fakeBridge.handle("linear_status", () => ({ connected: false }));
    fakeBridge.handle("connect_linear", () => ({ connected: false }));
    let continued = 0;
    await renderCard({ onContinue: () => continued++ });
    fireEvent.click(screen.getByRole("button", { name: "Connect directly" }));
    await flush();
    expect(fakeBridge.callsOf("connect_linear")).toEqual([{ expectedOwner: kOwner, source: "direct" }]);
    expect(screen.getByRole("alert").textContent).toBe(LinearTexts.connectFailed);
    expect(screen.getByRole("button", { name: "Retry connection" })).toBeTruthy();
    expect(continued).toBe(0);
  });

  it("offers only Cancel while connecting and cancels when closed meanwhile", async () => {
    signedIn();
    fakeBridge.handle("linear_status", () => ({ connected: false }));
    fakeBridge.handle("connect_linear", () => new Promise(() => undefined));
    fakeBridge.handle("cancel_linear_connection", () => {
      throw new Error("");
    });
    const { unmount } = await renderCard({ onDismiss: () => undefined });
    fireEvent.click(screen.getByRole("button", { name: "Connect Linear" }));
    expect(screen.getByText("Connecting… Finish authorization in your browser if it opens.")).toBeTruthy();
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual(["Cancel connection"]);
    fireEvent.click(screen.getByRole("button", { name: "Cancel connection" }));
    expect(await screen.findByText(LinearTexts.cancelFailed)).toBeTruthy();
    unmount();
    expect(fakeBridge.callsOf("cancel_linear_connection")).toEqual([{ expectedOwner: kOwner }, { expectedOwner: kOwner }]);
  });

  it("cannot connect when signed out", async () => {
    await renderCard();
    expect(screen.getByRole("button", { name: "Connect Linear" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: "Connect directly" }).hasAttribute("disabled")).toBe(true);
    expect(fakeBridge.callsOf("linear_status")).toEqual([]);
  });
});

describe("useLinearConnection", () => {
  it("starts one attempt at a time", async () => {
    const attempt = deferred();
    fakeBridge.handle("linear_status", () => ({ connected: false }));
    fakeBridge.handle("connect_linear", () => attempt.promise);
    const { result } = renderHook(() => useLinearConnection(kOwner, true));
    let first!: Promise<boolean>;
    let second!: boolean;
    await act(async () => {
      first = result.current.connect();
      second = await result.current.connect("direct");
    });
    expect(second).toBe(false);
    await act(async () => attempt.resolve(connectedStatus));
    expect(await first).toBe(true);
    expect(fakeBridge.callsOf("connect_linear")).toHaveLength(1);
    expect(result.current.status).toEqual({ connected: true, label: "Acme workspace", source: "codex" });
  });

  it("reads again only for its own owner's change event", async () => {
    let connected = false;
    fakeBridge.handle("linear_status", () => ({ connected, label: "Acme", source: null }));
    const { result } = renderHook(() => useLinearConnection(kOwner, true));
    await flush();
    expect(result.current.status?.connected).toBe(false);
    connected = true;
    act(() => fakeBridge.emit("linear-connection-changed", "owner-2"));
    await flush();
    expect(fakeBridge.callsOf("linear_status")).toHaveLength(1);
    act(() => fakeBridge.emit("linear-connection-changed", kOwner));
    await flush();
    expect(result.current.status?.connected).toBe(true);
  });

  it("ignores an answer without a connected flag and reports a failed disconnect", async () => {
    fakeBridge.handle("linear_status", () => ({ label: "odd" }));
    fakeBridge.handle("disconnect_linear", () => {
      throw new Error("");
    });
    const { result } = renderHook(() => useLinearConnection(kOwner, true));
    await flush();
    expect(result.current.status).toBeNull();
    await act(async () => result.current.disconnect());
    expect(result.current.error).toBe(LinearTexts.disconnectFailed);
    expect(result.current.busy).toBe(false);
  });
});
