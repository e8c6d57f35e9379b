import { afterEach, describe, expect, it, vi } from "vitest";

type BridgeModule = typeof import("@/lib/bridge");
type Handler = (event: { event: string; id: number; payload: unknown }) => void;

async function realBridge(): Promise<BridgeModule> {
  vi.resetModules();
  return vi.importActual<BridgeModule>("@/lib/bridge");
}

// Stands in for the object the desktop shell gives each page: calls are kept
// for the test to settle, events are delivered by the test.
function installDesktop() {
  const calls: { command: string; args: unknown; resolve(value: unknown): void; reject(error: unknown): void }[] = [];
  const handlers = new Map<string, Map<number, Handler>>();
  let nextId = 1;
  window.__OSTREL__ = {
    invoke: (command: string, args: unknown) =>
      new Promise((resolve, reject) => calls.push({ command, args, resolve, reject })),
    listen: (event: string, handler: Handler) => {
      const id = nextId++;
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event)!.set(id, handler);
      return Promise.resolve(() => {
        handlers.get(event)?.delete(id);
      });
    },
  };
  const emit = (event: string, payload: unknown) => {
    for (const [id, handler] of Array.from(handlers.get(event) ?? [])) handler({ event, id, payload });
  };
  return { calls, emit };
}

afterEach(() => {
  delete window.__OSTREL__;
});

describe("bridge", () => {
  it("hands each call to the desktop bridge and settles it from the back end's answer", async () => {
    const bridge = await realBridge();
    const desktop = installDesktop();
    expect(bridge.isDesktop()).toBe(true);

    const first = bridge.invoke("greet", { name: "Ada" });
    const second = bridge.invoke("ostrel_account_status");
    const third = bridge.invoke("plugin:window|show", { label: "settings" });
    expect(desktop.calls.map(({ command, args }) => ({ command, args }))).toEqual([
      { command: "greet", args: { name: "Ada" } },
      { command: "ostrel_account_status", args: {} },
      { command: "plugin:window|show", args: { label: "settings" } },
    ]);

    desktop.calls[1].reject(new Error("Sign in to Ostrel first"));
    desktop.calls[0].resolve("Hello, Ada");
    desktop.calls[2].reject("Command plugin:window|show not allowed by ACL");

    await expect(first).resolves.toBe("Hello, Ada");
    await expect(second).rejects.toMatchObject({ name: "CommandError", message: "Sign in to Ostrel first" });
    await expect(third).rejects.toMatchObject({
      command: "plugin:window|show",
      message: "Command plugin:window|show not allowed by ACL",
    });
  });

  it("answers null for a command without a result", async () => {
    const bridge = await realBridge();
    const desktop = installDesktop();
    const call = bridge.invoke("open_full_disk_access_settings");
    desktop.calls[0].resolve(undefined);
    await expect(call).resolves.toBeNull();
  });

  it("refuses calls outside the desktop program", async () => {
    const bridge = await realBridge();
    expect(bridge.isDesktop()).toBe(false);
    await expect(bridge.invoke("greet", { name: "x" })).rejects.toBeInstanceOf(bridge.CommandError);
    const unlisten = await bridge.listen("ostrel-update", () => undefined);
    expect(() => unlisten()).not.toThrow();
  });

  it("delivers events to registered handlers until they unregister, past a failing handler", async () => {
    const bridge = await realBridge();
    const desktop = installDesktop();
    const seen: unknown[] = [];
    const unlisten = await bridge.listen("ostrel-update", (event) => seen.push(event.payload));
    const failing = await bridge.listen("ostrel-update", () => {
      throw new Error("view failed");
    });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);

    desktop.emit("ostrel-update", { version: "1.2.0" });
    desktop.emit("ostrel-other", { version: "ignored" });
    unlisten();
    failing();
    desktop.emit("ostrel-update", { version: "1.3.0" });

    expect(seen).toEqual([{ version: "1.2.0" }]);
    expect(quiet).toHaveBeenCalledTimes(1);
  });
});
