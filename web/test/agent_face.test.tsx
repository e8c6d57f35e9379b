import { describe, expect, it, vi } from "vitest";
import { act, render, renderHook } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { cleanAgentName, kDefaultAgentName, nameKey, nameTimeKey, storeAgentName } from "@/components/agent/agent_name";
import { useAgentNameSync } from "@/components/agent/agent_name_sync";
import { chooseExpression, isThanks, moodOf, nextExpressionCheck, type ExpressionInputs } from "@/components/agent/agent_expression";
import { elapsedText, statusKind, statusLabel, type StatusInputs } from "@/components/agent/agent_status";
import { AgentFace } from "@/components/agent/agent_face";

describe("agent name", () => {
  it.each([
    ["A".repeat(40), "A".repeat(32)],
    ["   ", kDefaultAgentName],
    ["\u200b\u200d\u2066", kDefaultAgentName],
    [" Nova \u0007  Bot ", "Nova Bot"],
    ["😀".repeat(33), "😀".repeat(32)],
    [42, kDefaultAgentName],
  ])("cleans %j", (value, name) => {
    expect(cleanAgentName(value)).toBe(name);
  });
});

describe("agent name sync", () => {
  const owner = "owner-1";

  function answerName(agentName: object | null) {
    const writes: unknown[] = [];
    fakeBridge.handle("ostrel_agent_name", (args) => {
      if (args.update) {
        writes.push(args.update);
        return { status: "ok" };
      }
      return { status: "ok", agentName };
    });
    return writes;
  }

  async function mount() {
    const view = renderHook(() => useAgentNameSync(owner, true));
    await act(async () => undefined);
    return view;
  }

  it("sends renames once, 800 ms after the last one, with a later time", async () => {
    vi.useFakeTimers({ now: 1_000_000 });
    window.localStorage.setItem(nameTimeKey(owner), String(5_000_000));
    window.localStorage.setItem(nameKey(owner), "Nova");
    const writes = answerName({ name: "Nova", updatedAt: 5_000_000 });
    const { result } = await mount();
    expect(writes).toEqual([]);
    act(() => void storeAgentName(owner, "Juno"));
    await act(async () => vi.advanceTimersByTime(500));
    act(() => void storeAgentName(owner, "Iris"));
    await act(async () => vi.advanceTimersByTime(799));
    expect(writes).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(writes).toEqual([{ name: "Iris", updatedAt: 5_000_001 }]);
    expect(result.current).toEqual({ name: "Iris", ownName: "Iris" });
    act(() => void storeAgentName(owner, kDefaultAgentName));
    await act(async () => vi.advanceTimersByTime(800));
    expect(writes[1]).toEqual({ name: null, updatedAt: 5_000_002 });
    expect(result.current.ownName).toBeNull();
  });

  it("takes a newer name from the account and sends an older one's local name instead", async () => {
    window.localStorage.setItem(nameTimeKey(owner), "2000");
    window.localStorage.setItem(nameKey(owner), "Local");
    let writes = answerName({ name: " Remote ", updatedAt: 3000 });
    const newer = await mount();
    expect(newer.result.current.name).toBe("Remote");
    expect(window.localStorage.getItem(nameTimeKey(owner))).toBe("3000");
    expect(writes).toEqual([]);
    newer.unmount();

    writes = answerName({ name: "Old", updatedAt: 1000 });
    await mount();
    expect(writes).toEqual([{ name: "Remote", updatedAt: expect.any(Number) }]);
  });
});

const base: ExpressionInputs = {
  now: 100_000,
  mood: { resting: "neutral", greeting: null },
  outOfUsage: false,
  error: false,
  permission: false,
  busy: false,
  streaming: false,
  stopped: false,
  busySince: null,
  failedAt: null,
  thanksAt: null,
  newMessageAt: null,
  doneAt: null,
  typedAt: null,
  greetedAt: null,
};

describe("expression", () => {
  it("late at night the idle face is drowsy; on the birthday it greets with a star", () => {
    expect(moodOf(new Date(2025, 4, 3, 23, 30), null).resting).toBe("drowsy");
    const birthday = moodOf(new Date(2025, 4, 3, 10, 0), { birthday: "-05-03" });
    expect(birthday).toEqual({ resting: "happy", greeting: "star" });
    expect(chooseExpression({ ...base, mood: birthday, greetedAt: base.now - 2799 })).toBe("star");
    expect(chooseExpression({ ...base, mood: birthday, greetedAt: base.now - 2800 })).toBe("happy");
  });

  it("a thanks of 161 characters is no thanks", () => {
    expect(isThanks("thanks!")).toBe(true);
    expect(isThanks(`thanks ${"x".repeat(154)}`)).toBe(false);
  });

  it.each([
    ["an error that is a usage limit", { error: true, outOfUsage: true }, "cross"],
    ["an error", { error: true }, "sad"],
    ["a permission question", { permission: true, busy: true }, "waiting"],
    ["streaming", { busy: true, streaming: true }, "focused"],
    ["busy for 45 s", { busy: true, busySince: base.now - 45_000 }, "effort"],
    ["busy", { busy: true, busySince: base.now - 1000 }, "thinking"],
    ["stopped", { stopped: true }, "sleepy"],
    ["typing", { typedAt: base.now - 100 }, "typing"],
  ] as const)("%s", (_name, inputs, expression) => {
    expect(chooseExpression({ ...base, ...inputs })).toBe(expression);
  });

  it("checks again when the earliest moment expires", () => {
    expect(nextExpressionCheck({ ...base, doneAt: base.now - 2000, typedAt: base.now })).toBe(405);
    expect(nextExpressionCheck(base)).toBeNull();
  });

  it("draws glyph eyes for glyph expressions", () => {
    const { container } = render(<AgentFace expression="heart" size={28} />);
    expect(container.querySelectorAll("path")[0].getAttribute("d")).toContain("C-14,-3");
  });
});

const idle: StatusInputs = {
  controlAction: null,
  permissionOpen: false,
  busy: false,
  steering: false,
  streaming: false,
  liveLabel: "",
  phase: "",
  error: null,
  errorDismissed: false,
  usageLimitError: false,
  sinceCompleted: null,
  artifactBlockOpen: false,
};

describe("status row", () => {
  it.each([
    ["a control action", { controlAction: "Restarting" as const, busy: true }, "control", "Restarting…"],
    ["a permission", { permissionOpen: true, busy: true }, "waiting", "Waiting for your approval"],
    ["steering", { busy: true, steering: true }, "steering", "Adding your message"],
    ["an artifact being written", { busy: true, streaming: true, artifactBlockOpen: true }, "writing", "Building the artifact"],
    ["a thinking phase", { busy: true, phase: "Reading the selected life context…" }, "thinking", "Reading your life context"],
    ["a tool", { busy: true, liveLabel: "Searching mail" }, "tools", "Searching mail"],
    ["a usage-limit error", { error: "limit", usageLimitError: true }, "error", "Hit a usage limit"],
    ["a dismissed error", { error: "x", errorDismissed: true }, "hidden", null],
    ["just done", { sinceCompleted: 1599 }, "done", "Done"],
    ["done a while ago", { sinceCompleted: 1600 }, "hidden", null],
  ])("%s", (_name, inputs, kind, label) => {
    const state = { ...idle, ...inputs };
    expect(statusKind(state)).toBe(kind);
    if (label !== null) expect(statusLabel(statusKind(state), state)).toBe(label);
  });

  it.each([
    [9_999, "9s"],
    [65_000, "1m 05s"],
  ])("elapsed %d ms reads %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });
});
