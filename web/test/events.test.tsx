import { describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { isBareOwner, isForOwner, RunEventBuffer, useBackendEvent } from "@/lib/events";

describe("owner scoping of events", () => {
  const cases = [
    { name: "same owner", payload: { owner: "a" }, absent: false, expected: true },
    { name: "another owner", payload: { owner: "b" }, absent: false, expected: false },
    { name: "no owner", payload: {}, absent: false, expected: false },
    { name: "no owner where absence matches", payload: {}, absent: true, expected: true },
    { name: "another owner where absence matches", payload: { owner: "b" }, absent: true, expected: false },
    { name: "not an object", payload: "a", absent: true, expected: false },
  ];
  it.each(cases)("$name", ({ payload, absent, expected }) => {
    expect(isForOwner(payload, "a", { absentMatches: absent })).toBe(expected);
  });

  it("reads a bare owner payload and refuses it without a signed-in owner", () => {
    expect(isBareOwner("a", "a")).toBe(true);
    expect(isBareOwner({ owner: "a" }, "a")).toBe(false);
    expect(isForOwner({ owner: "a" }, null)).toBe(false);
  });
});

describe("RunEventBuffer", () => {
  it("keeps the newest events and replays only the run's own", () => {
    const buffer = new RunEventBuffer<{ runId: string; n: number }>(3);
    for (let n = 1; n <= 5; n++) buffer.push({ runId: n === 4 ? "other" : "run", n });
    expect(buffer.take("run").map((event) => event.n)).toEqual([3, 5]);
    expect(buffer.size).toBe(0);
  });
});

describe("useBackendEvent", () => {
  it("stops hearing events once the view is gone", async () => {
    const seen: unknown[] = [];
    const hook = renderHook(() => useBackendEvent("ostrel-overnight-changed", (payload) => seen.push(payload)));
    await act(async () => undefined);
    act(() => fakeBridge.emit("ostrel-overnight-changed", { owner: "a" }));
    hook.unmount();
    fakeBridge.emit("ostrel-overnight-changed", { owner: "b" });
    expect(seen).toEqual([{ owner: "a" }]);
    expect(fakeBridge.listenerCount("ostrel-overnight-changed")).toBe(0);
  });

  it("releases a registration that completes after the view went away", async () => {
    const hook = renderHook(() => useBackendEvent("ostrel-update", () => undefined));
    hook.unmount();
    await act(async () => undefined);
    expect(fakeBridge.listenerCount("ostrel-update")).toBe(0);
  });
});
