import { describe, expect, it } from "vitest";
import {
  blockedUntil,
  checkedAge,
  dailySeries,
  formatCost,
  formatTokens,
  formatWhen,
  limitsStale,
  movedOrder,
  todayByRuntime,
  todayLine,
  topLimitWindow,
  type RuntimeState,
  type UsageSummary,
} from "@/components/ai_usage/usage_format";

const now = Date.parse("2026-03-10T12:00:00Z");
const hoursFrom = (hours: number) => new Date(now + hours * 3_600_000).toISOString();

describe("usage figures", () => {
  it.each([
    [0, "0"],
    [999.6, "1000"],
    [1_234, "1.2K"],
    [12_345, "12K"],
    [9_999_999, "10.0M"],
    [10_000_000, "10M"],
    [1_500_000_000, "1.5B"],
    [12_000_000_000, "12B"],
  ])("%s tokens read %s", (n, text) => {
    expect(formatTokens(n)).toBe(text);
  });

  it.each([
    [99.5, "$99.50"],
    [0.123, "$0.12"],
    [123.4, "$123"],
    [1_234.5, `$${(1_235).toLocaleString()}`],
  ])("$%s reads %s", (dollars, text) => {
    expect(formatCost(dollars)).toBe(text);
  });

  it("writes a time of the same day as hour and minute, another day as day and month, nothing for no time", () => {
    const local = new Date(now);
    const sameDay = new Date(local.getFullYear(), local.getMonth(), local.getDate(), 9, 5).toISOString();
    expect(formatWhen(sameDay, now)).toBe("9:05");
    const other = new Date(local.getFullYear(), local.getMonth(), local.getDate() + 3, 9, 5);
    expect(formatWhen(other.toISOString(), now)).toBe(`${other.getDate()} ${other.toLocaleString(undefined, { month: "short" })}`);
    expect(formatWhen("not a time", now)).toBe("");
    expect(formatWhen(null, now)).toBe("");
  });
});

describe("limits", () => {
  const state = (extra: Partial<RuntimeState>): RuntimeState => ({ runtime: "codex", state: "ok", observed_at: hoursFrom(0), ...extra });

  it("finds the fullest window still ahead, and none once the only window reset", () => {
    const windows = [
      { kind: "5h", used_percent: 40, resets_at: hoursFrom(2) },
      { kind: "weekly", used_percent: 90, resets_at: hoursFrom(-1) },
      { kind: "monthly", used_percent: 60, resets_at: null },
      { kind: "daily", used_percent: null },
    ];
    expect(topLimitWindow(state({ windows }), now)?.kind).toBe("monthly");
    expect(topLimitWindow(state({ windows: [windows[1]] }), now)).toBeNull();
  });

  it("is blocked until the latest future end of a block or a full window", () => {
    const windows = [
      { kind: "5h", used_percent: 100, resets_at: hoursFrom(5) },
      { kind: "weekly", used_percent: 99, resets_at: hoursFrom(50) },
    ];
    expect(blockedUntil(state({ blocked_until: hoursFrom(3), windows }), now)).toBe(hoursFrom(5));
    expect(blockedUntil(state({ blocked_until: hoursFrom(-3) }), now)).toBeNull();
  });

  it.each([
    [-30, true, "30 h ago"],
    [-50, true, "2 days ago"],
    [-20 / 60, false, "1 h ago"],
  ])("limits observed %s hours before are stale: %s (%s)", (hours, stale, age) => {
    const status = state({ observed_at: hoursFrom(hours) });
    expect(limitsStale(status, now)).toBe(stale);
    expect(checkedAge(status, now)).toBe(age);
  });
});

describe("daily totals", () => {
  const summary: UsageSummary = {
    generatedAt: hoursFrom(0),
    today: "2026-03-10",
    order: [],
    runtimes: [],
    days: [
      { day: "2026-03-10", runtime: "codex", input_tokens: 100, cached_input_tokens: 50, output_tokens: 10, est_cost_usd: 0.5 },
      { day: "2026-03-10", runtime: "codex", input_tokens: 40, est_cost_usd: null },
      { day: "2026-03-10", runtime: "local", output_tokens: 7, est_cost_usd: null },
      { day: "2026-03-09", runtime: "claude_code", input_tokens: 1_000 },
      { day: "2026-03-09", runtime: "chatgpt", input_tokens: 5 },
      { day: "2026-02-01", runtime: "codex", input_tokens: 9_999 },
    ],
  };

  it("gives one entry per day ending today, across a change of month, with other runtimes in the total", () => {
    const series = dailySeries(summary.days, 12, "2026-03-10");
    expect(series).toHaveLength(12);
    expect(series[0].day).toBe("2026-02-27");
    expect(series.at(-1)).toEqual({ day: "2026-03-10", byRuntime: { codex: 200, local: 7 }, total: 207 });
    expect(series.at(-2)).toEqual({ day: "2026-03-09", byRuntime: { claude_code: 1_000, chatgpt: 5 }, total: 1_005 });
  });

  it("sums today's tokens and known costs per runtime", () => {
    const today = todayByRuntime(summary);
    expect(today).toEqual({ codex: { tokens: 200, cost: 0.5 }, local: { tokens: 7, cost: null } });
    expect(todayLine(today.codex)).toBe("Today 200 tokens · ~$0.50 estimated");
    expect(todayLine(today.local)).toBe("Today 7 tokens");
  });
});

describe("the failover order", () => {
  it.each([
    [1, -1, ["b", "a", "c"]],
    [1, 1, ["a", "c", "b"]],
    [0, -1, null],
    [2, 1, null],
  ] as const)("moving entry %s by %s gives %j", (index, step, order) => {
    expect(movedOrder(["a", "b", "c"], index, step)).toEqual(order);
  });
});

describe("Today's AI usage lines", async () => {
  const { todayUsageShown, todayUsageState } = await import("@/components/ai_usage/today_ai_usage");
  const base = { generatedAt: hoursFrom(0), today: "2026-03-10", order: [], days: [] };

  it.each([
    [{ runtime: "codex", state: "exhausted", blocked_until: hoursFrom(2) }, `Out until ${formatWhen(hoursFrom(2), now)}`],
    [{ runtime: "codex", state: "near_limit", windows: [{ kind: "5h", used_percent: 82.4, resets_at: hoursFrom(1) }] }, `82% used · resets ${formatWhen(hoursFrom(1), now)}`],
    [{ runtime: "codex", state: "ok", windows: [{ kind: "weekly", used_percent: 10 }] }, "10% used"],
    [{ runtime: "codex", state: "ok" }, "Available"],
    [{ runtime: "codex", state: "unknown" }, "Usage unknown"],
  ])("%j reads %s", (status, text) => {
    expect(todayUsageState(status, now)).toBe(text);
  });

  it("is hidden without days and without a runtime of known state", () => {
    expect(todayUsageShown(null)).toBe(false);
    expect(todayUsageShown({ ...base, runtimes: [{ runtime: "codex", state: "unknown" }] })).toBe(false);
    expect(todayUsageShown({ ...base, runtimes: [{ runtime: "codex", state: "unavailable" }] })).toBe(true);
    expect(todayUsageShown({ ...base, runtimes: [], days: [{ day: "2026-03-10", runtime: "codex", input_tokens: 1 }] })).toBe(true);
  });
});
