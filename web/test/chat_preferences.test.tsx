import { describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { useChatSettings } from "@/components/chat/chat_settings";
import type { Timers } from "@/components/chat/preferences_sync";

// Timers the test moves by hand.
function manualTimers() {
  let now = 0;
  const pending = new Map<number, { at: number; run: () => void }>();
  let next = 1;
  const timers: Timers = {
    set(run, ms) {
      const id = next++;
      pending.set(id, { at: now + ms, run });
      return id;
    },
    clear(handle) {
      pending.delete(handle as number);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const [id, timer] of Array.from(pending)) {
      if (timer.at <= now) {
        pending.delete(id);
        timer.run();
      }
    }
  };
  return { timers, advance };
}

const owner = "owner-1";

describe("chat preferences across devices", () => {
  it("sends the state once, 800 ms after the last change, with a time after the stored one", async () => {
    window.localStorage.setItem(`ostrel.chat-preferences-at.${owner}`, "5000");
    window.localStorage.setItem(`ostrel.chat-mode.${owner}`, "ask");
    fakeBridge.handle("ostrel_chat_preferences", (args) =>
      args.update ? { status: "ok" } : { status: "ok", preferences: { mode: "ask", models: {}, efforts: {}, updatedAt: 5000 } },
    );
    const { timers, advance } = manualTimers();
    const { result } = renderHook(() => useChatSettings(owner, true, timers, () => 1000));
    await waitFor(() => expect(fakeBridge.callsOf("ostrel_chat_preferences")).toHaveLength(1));
    await act(async () => undefined);

    act(() => result.current.update({ mode: "plan" }));
    act(() => advance(500));
    act(() => result.current.update({ mode: "build" }));
    act(() => advance(799));
    expect(fakeBridge.callsOf("ostrel_chat_preferences")).toHaveLength(1);
    act(() => advance(1));
    expect(fakeBridge.callsOf("ostrel_chat_preferences").slice(1)).toEqual([
      { expectedOwner: owner, update: { mode: "build", runtime: "", models: {}, efforts: {}, updatedAt: 5001 } },
    ]);
    expect(window.localStorage.getItem(`ostrel.chat-preferences-at.${owner}`)).toBe("5001");

    // A change that is not part of the travelling state sends nothing.
    act(() => result.current.update({ computer: true }));
    act(() => advance(2000));
    expect(fakeBridge.callsOf("ostrel_chat_preferences")).toHaveLength(2);
  });

  it("applies a newer remote copy and sends nothing back", async () => {
    window.localStorage.setItem(`ostrel.runtime.${owner}`, "codex");
    window.localStorage.setItem(`ostrel.efforts.${owner}`, JSON.stringify({ "local:llama": "low" }));
    fakeBridge.handle("ostrel_chat_preferences", () => ({
      status: "ok",
      preferences: { mode: "inbox", runtime: "claude", models: { claude: "opus" }, efforts: { "claude:opus": "max" }, updatedAt: 9000 },
    }));
    const { timers, advance } = manualTimers();
    const { result } = renderHook(() => useChatSettings(owner, true, timers));
    await waitFor(() => expect(result.current.choices.mode).toBe("inbox"));
    expect(result.current.choices).toMatchObject({ runtime: "claude", models: { claude: "opus" }, efforts: { "local:llama": "low", "claude:opus": "max" } });
    expect(window.localStorage.getItem(`ostrel.chat-preferences-at.${owner}`)).toBe("9000");
    act(() => advance(5000));
    expect(fakeBridge.callsOf("ostrel_chat_preferences")).toHaveLength(1);
  });

  it("sends the local state at once when the remote copy is older and different", async () => {
    window.localStorage.setItem(`ostrel.chat-preferences-at.${owner}`, "300");
    window.localStorage.setItem(`ostrel.chat-mode.${owner}`, "plan");
    fakeBridge.handle("ostrel_chat_preferences", (args) => (args.update ? { status: "ok" } : { status: "ok", preferences: { mode: "ask", updatedAt: 200 } }));
    renderHook(() => useChatSettings(owner, true, manualTimers().timers, () => 100));
    await waitFor(() => expect(fakeBridge.callsOf("ostrel_chat_preferences")).toHaveLength(2));
    expect(fakeBridge.callsOf("ostrel_chat_preferences")[1]).toMatchObject({ update: { mode: "plan", updatedAt: 301 } });
  });
});
