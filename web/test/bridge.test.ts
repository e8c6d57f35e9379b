import { afterEach, describe, expect, it, vi } from "vitest";

type BridgeModule = typeof import("@/lib/bridge");

async function realBridge(): Promise<BridgeModule> {
  vi.resetModules();
  delete window.__ostrelBridge;
  return vi.importActual<BridgeModule>("@/lib/bridge");
}

function installHandler() {
  const posted: unknown[] = [];
  window.webkit = { messageHandlers: { ostrel: { postMessage: (message: unknown) => posted.push(message) } } };
  return posted;
}

afterEach(() => {
  delete window.webkit;
});

describe("bridge", () => {
  it("posts each call with its own id and settles it from the back end's answer", async () => {
    const bridge = await realBridge();
    const posted = installHandler() as { id: number; command: string; args: unknown }[];
    expect(bridge.isDesktop()).toBe(true);

    const first = bridge.invoke("greet", { name: "Ada" });
    const second = bridge.invoke("ostrel_account_status");
    expect(posted).toEqual([
      { id: posted[0].id, command: "greet", args: { name: "Ada" } },
      { id: posted[1].id, command: "ostrel_account_status", args: {} },
    ]);
    expect(posted[0].id).not.toBe(posted[1].id);

    window.__ostrelBridge!.resolve(posted[1].id, { error: "Sign in to Ostrel first" });
    window.__ostrelBridge!.resolve(posted[0].id, { ok: "Hello, Ada" });
    // A second answer for the same id changes nothing.
    window.__ostrelBridge!.resolve(posted[0].id, { ok: "again" });

    await expect(first).resolves.toBe("Hello, Ada");
    await expect(second).rejects.toMatchObject({ name: "CommandError", message: "Sign in to Ostrel first" });
  });

  it("refuses calls outside the desktop program without posting", async () => {
    const bridge = await realBridge();
    expect(bridge.isDesktop()).toBe(false);
    await expect(bridge.invoke("greet", { name: "x" })).rejects.toBeInstanceOf(bridge.CommandError);
  });

  it("delivers emitted events to registered handlers until they unregister", async () => {
    const bridge = await realBridge();
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("ostrel-update", (event) => seen.push(event.payload));
    const failing = await bridge.listen("ostrel-update", () => {
      throw new Error("view failed");
    });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);

    window.__ostrelBridge!.emit("ostrel-update", { version: "1.2.0" });
    window.__ostrelBridge!.emit("ostrel-other", { version: "ignored" });
    unlisten();
    failing();
    window.__ostrelBridge!.emit("ostrel-update", { version: "1.3.0" });

    expect(seen).toEqual([{ version: "1.2.0" }]);
    expect(quiet).toHaveBeenCalledTimes(1);
  });
});
