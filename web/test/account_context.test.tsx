import { describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import type { ReactNode } from "react";
import { deferred, fakeBridge } from "./fake_bridge";
import {
  AccountErrors,
  classifyAccountFailure,
  OstrelCloudProvider,
  useOstrelCloud,
} from "@/components/account/account_context";

const wrapper = ({ children }: { children: ReactNode }) => <OstrelCloudProvider>{children}</OstrelCloudProvider>;

describe("account context", () => {
  it("shows the encrypted summary first, then the cloud answer with the known avatar", async () => {
    const cloud = deferred();
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1", email: "ada@example.org" }));
    fakeBridge.handle("load_cached_ostrel_life_context", () => ({
      owner: "owner-1",
      source: "local_cache",
      context: { people: ["cached"] },
      displayAvatars: { profile: "cached.png", people: {} },
      fetchedAt: 100,
    }));
    fakeBridge.handle("fetch_ostrel_profile_avatar", () => ({ owner: "owner-1", profileAvatar: null }));
    fakeBridge.handle("fetch_ostrel_life_context", () => cloud.promise);

    const { result } = renderHook(() => useOstrelCloud(), { wrapper });
    await waitFor(() => expect(result.current.localSnapshot?.source).toBe("local_cache"));
    expect(result.current.context).toEqual({ people: ["cached"] });

    await act(async () =>
      cloud.resolve({
        owner: "owner-1",
        source: "cloud",
        context: { people: ["fresh"] },
        displayAvatars: { profile: "cloud.png", people: { p1: "p1.png" } },
        fetchedAt: 200,
        localCacheAvailable: true,
      }),
    );
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(result.current.context).toEqual({ people: ["fresh"] });
    // The avatar read said "no picture"; that wins over the life context's.
    expect(result.current.displayAvatars).toEqual({ profile: null, people: { p1: "p1.png" } });
    expect(result.current.localSnapshot).toEqual({ source: "cloud", fetchedAt: 200, localCacheAvailable: true });
  });

  it("drops a running refresh when the account changes to signed out", async () => {
    const cloud = deferred();
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1" }));
    fakeBridge.handle("fetch_ostrel_life_context", () => cloud.promise);
    const { result } = renderHook(() => useOstrelCloud(), { wrapper });
    await waitFor(() => expect(fakeBridge.callsOf("fetch_ostrel_life_context")).toHaveLength(1));

    act(() => fakeBridge.emit("ostrel-account-changed", null));
    await act(async () => cloud.resolve({ owner: "owner-1", context: { late: true } }));
    expect(result.current.identity).toBeNull();
    expect(result.current.context).toBeNull();
    expect(result.current.loading).toBe(false);
    expect(result.current.error).toBe("");
  });

  it("keeps what is shown on a connection failure and clears it on an expired sign-in", async () => {
    let failure = "Could not reach your Ostrel context";
    fakeBridge.handle("ostrel_account_status", () => ({ sub: "owner-1" }));
    fakeBridge.handle("load_cached_ostrel_life_context", () => ({ owner: "owner-1", source: "local_cache", context: { a: 1 } }));
    fakeBridge.handle("fetch_ostrel_life_context", () => {
      throw new Error(failure);
    });
    const { result } = renderHook(() => useOstrelCloud(), { wrapper });
    await waitFor(() => expect(result.current.error).toBe(AccountErrors.connection));
    expect(result.current.context).toEqual({ a: 1 });

    failure = "Ostrel sign-in expired. Reconnect your account.";
    await act(() => result.current.refresh());
    expect(result.current.error).toBe(AccountErrors.expired);
    expect(result.current.context).toBeNull();
  });

  it.each([
    ["Ostrel saved sign-in requires keyring approval", "keychain"],
    ["Could not refresh Ostrel sign-in", "connection"],
    ["Your Ostrel sign-in was made with another account service. Sign in again.", "elsewhere"],
    ["Account restore timed out", "other"],
    ["fetch_ostrel_life_context is not available yet", "other"],
  ])("tells %s apart as %s", (text, kind) => {
    expect(classifyAccountFailure(new Error(text))).toBe(kind);
  });

  it("stays empty outside the desktop program", async () => {
    fakeBridge.setDesktop(false);
    const { result } = renderHook(() => useOstrelCloud(), { wrapper });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 5)));
    expect(result.current.desktop).toBe(false);
    expect(fakeBridge.commands()).toEqual([]);
  });
});
