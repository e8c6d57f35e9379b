import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { useFrameSchedules } from "@/components/home/frame_schedules";
import { PageEvents } from "@/lib/events";

// The face tick's answer tells the face views to reload only when it is this
// owner's: an answer without an owner, or another owner's, is not.
describe("the face tick of the home frame", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  const cases: Array<{ name: string; answer: unknown; announced: boolean }> = [
    { name: "this owner's draft", answer: { owner: "owner-1", drafted: true }, announced: true },
    { name: "an answer without an owner", answer: { drafted: true }, announced: false },
    { name: "another owner's draft", answer: { owner: "owner-2", drafted: true }, announced: false },
    { name: "nothing drafted", answer: { owner: "owner-1", drafted: false }, announced: false },
    { name: "no answer", answer: null, announced: false },
  ];

  it.each(cases)("$name", async ({ answer, announced }) => {
    vi.useFakeTimers();
    fakeBridge.handle("clone_face_tick", () => answer);
    const heard = vi.fn();
    window.addEventListener(PageEvents.faceActivityChanged, heard);
    const { unmount } = renderHook(() =>
      useFrameSchedules({ desktop: true, owner: "owner-1", permissionsLoaded: false, photosReadOnly: false, photosReadable: false }),
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4_000);
    });
    const ticks = fakeBridge.callsOf("clone_face_tick");
    expect(ticks).toHaveLength(1);
    expect(ticks[0]).toMatchObject({ expectedOwner: "owner-1" });
    expect(heard).toHaveBeenCalledTimes(announced ? 1 : 0);
    if (announced) expect((heard.mock.calls[0][0] as CustomEvent).detail).toBe("owner-1");
    window.removeEventListener(PageEvents.faceActivityChanged, heard);
    unmount();
  });
});
