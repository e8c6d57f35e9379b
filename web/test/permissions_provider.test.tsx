import { describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { answerAccessCommands, deferred, fakeBridge } from "./fake_bridge";
import { PermissionsProvider, usePermissions } from "@/components/permissions/permissions_provider";
import { usePermissionConnect } from "@/components/permissions/permission_connect";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

const wrapper = ({ children }: { children: ReactNode }) => <PermissionsProvider>{children}</PermissionsProvider>;

describe("PermissionsProvider", () => {
  it("pushes the effective modes at start without asking macOS for Contacts", async () => {
    answerAccessCommands();
    fakeBridge.handle("check_full_disk_access", () => true);
    window.localStorage.setItem(
      kPermissionsKey,
      JSON.stringify({ appAccess: { whatsapp: "interact", messages: "read_only", contacts: "read_only" }, autoSync: { messages: true } }),
    );
    const { result } = renderHook(() => usePermissions(), { wrapper });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    await waitFor(() => expect(result.current.fullDiskAccessStatus).toBe("granted"));

    expect(fakeBridge.callsOf("messaging_set_access")).toEqual([
      { source: "messages", accessMode: "read_only" },
      { source: "whatsapp", accessMode: "read_only" },
    ]);
    expect(fakeBridge.callsOf("contacts_set_access")).toEqual([{ accessMode: "read_only", request: false }]);
    expect(fakeBridge.callsOf("interaction_sync_configure")).toEqual([
      { source: "messages", accessMode: "read_only", enabled: true },
      { source: "whatsapp", accessMode: "read_only", enabled: false },
    ]);
  });

  it("asks macOS for Contacts only when the owner chooses read-only, and tells the views", async () => {
    answerAccessCommands();
    const { result } = renderHook(() => usePermissions(), { wrapper });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    let notified = 0;
    window.addEventListener("ostrel-contacts-permission-changed", () => notified++);

    act(() => result.current.setAppAccess("contacts", "read_only"));
    await waitFor(() => expect(notified).toBe(1));
    expect(fakeBridge.callsOf("contacts_set_access").at(-1)).toEqual({ accessMode: "read_only", request: true });
    expect(JSON.parse(window.localStorage.getItem(kPermissionsKey)!).appAccess.contacts).toBe("read_only");
  });

  it("keeps the chosen modes when the back end refuses them", async () => {
    fakeBridge.handle("check_full_disk_access", () => {
      throw new Error("Full Disk Access check failed");
    });
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { result } = renderHook(() => usePermissions(), { wrapper });
    await waitFor(() => expect(result.current.fullDiskAccessStatus).toBe("error"));
    act(() => result.current.setAppAccess("whatsapp", "interact"));
    expect(result.current.settings.appAccess.whatsapp).toBe("interact");
    expect(result.current.fullDiskAccessError).toBe(
      "File access could not be checked. Check again.",
    );
    expect(quiet).toHaveBeenCalled();
  });

  it("follows another window's change through the storage event", async () => {
    answerAccessCommands();
    const { result } = renderHook(() => usePermissions(), { wrapper });
    await waitFor(() => expect(result.current.isLoaded).toBe(true));
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { signal: "read_only" } }));
    act(() => {
      window.dispatchEvent(new StorageEvent("storage", { key: kPermissionsKey }));
    });
    expect(result.current.settings.appAccess.signal).toBe("read_only");
    expect(fakeBridge.callsOf("signal_set_access").at(-1)).toEqual({ accessMode: "read_only" });
  });
});

describe("usePermissionConnect", () => {
  it("lets two views share one browser authorisation", async () => {
    const grant = deferred();
    fakeBridge.handle("connect_ostrel_permission", () => grant.promise);
    let changed = 0;
    window.addEventListener("ostrel-action-permission-changed", () => changed++);

    const first = renderHook(() => usePermissionConnect("owner-1", "tools"));
    const second = renderHook(() => usePermissionConnect("owner-1", "tools"));
    let firstResult!: Promise<boolean>;
    let secondResult!: Promise<boolean>;
    await act(async () => {
      firstResult = first.result.current.connect();
    });
    await act(async () => {
      secondResult = second.result.current.connect();
    });
    expect(fakeBridge.callsOf("connect_ostrel_permission")).toHaveLength(1);
    const requestId = fakeBridge.callsOf("connect_ostrel_permission")[0].requestId;
    expect(second.result.current.message).toBe("Approve Ostrel sync in your browser, then return here.");

    act(() => {
      fakeBridge.emit("ostrel-permission-progress", { requestId: "someone-else", owner: "owner-1", kind: "tools", phase: "saving" });
      fakeBridge.emit("ostrel-permission-progress", { requestId, owner: "owner-2", kind: "tools", phase: "saving" });
    });
    expect(first.result.current.message).toBe("Opening Ostrel authorization…");
    act(() => fakeBridge.emit("ostrel-permission-progress", { requestId, owner: "owner-1", kind: "tools", phase: "verifying" }));
    expect(first.result.current.message).toBe("Approval received. Finishing your Ostrel connection…");

    await act(async () => grant.resolve({ sub: "owner-1" }));
    await expect(firstResult).resolves.toBe(true);
    await expect(secondResult).resolves.toBe(true);
    expect(changed).toBe(1);
    expect(first.result.current.connecting).toBe(false);
  });

  it("cancels the attempt it started and drops its late result", async () => {
    const grant = deferred();
    fakeBridge.handle("connect_ostrel_permission", () => grant.promise);
    fakeBridge.handle("cancel_ostrel_permission", () => null);
    const hook = renderHook(() => usePermissionConnect("owner-1", "mail"));
    let result!: Promise<boolean>;
    await act(async () => {
      result = hook.result.current.connect();
    });
    await act(() => hook.result.current.cancel());
    const requestId = fakeBridge.callsOf("connect_ostrel_permission")[0].requestId;
    expect(fakeBridge.callsOf("cancel_ostrel_permission")).toEqual([{ requestId, expectedOwner: "owner-1" }]);
    await act(async () => grant.reject(new Error("Ostrel sign-in was cancelled")));
    await expect(result).resolves.toBe(false);
    expect(hook.result.current.message).toBe("");
  });
});
