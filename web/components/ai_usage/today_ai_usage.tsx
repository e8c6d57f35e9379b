"use client";

// Today's "AI usage": one line per runtime that is set up, today's tokens
// and the compact 30-day chart, with "Details" opening the settings.

import { Button } from "@/components/shell/button";
import { DailyTokensChart } from "@/components/ai_usage/daily_tokens_chart";
import { useAiUsage } from "@/components/ai_usage/use_ai_usage";
import { stateTone } from "@/components/ai_usage/ai_usage_settings";
import { blockedUntil, formatWhen, runtimeName, todayByRuntime, todayLine, topLimitWindow, type RuntimeState, type UsageSummary } from "@/components/ai_usage/usage_format";

const TODAY_RUNTIMES = ["codex", "claude_code", "cursor", "local"];

export function todayUsageState(status: RuntimeState, now: number): string {
  if (status.state === "exhausted") return `Out until ${formatWhen(blockedUntil(status, now), now)}`.trim();
  const top = topLimitWindow(status, now);
  if (top) return `${Math.round(top.used_percent as number)}% used${top.resets_at ? ` · resets ${formatWhen(top.resets_at, now)}` : ""}`;
  return status.state === "ok" ? "Available" : "Usage unknown";
}

export function todayUsageShown(summary: UsageSummary | null): boolean {
  if (!summary) return false;
  return summary.days.length > 0 || summary.runtimes.some((status) => status.state !== "unknown");
}

export function TodayAiUsage({ onDetails }: { onDetails(): void }) {
  const { summary } = useAiUsage(30);
  if (!summary || !todayUsageShown(summary)) return null;
  const now = Date.parse(summary.generatedAt) || Date.now();
  const today = todayByRuntime(summary);
  const lines = summary.runtimes.filter((status) => TODAY_RUNTIMES.includes(status.runtime) && status.state !== "unavailable");
  return (
    <section className="os-card" aria-label="AI usage">
      <div className="os-row">
        <h2 className="os-card-title os-grow">AI usage</h2>
        <Button variant="ghost" size="sm" onClick={onDetails}>
          Details
        </Button>
      </div>
      <ul className="os-today-usage">
        {lines.map((status) => (
          <li key={status.runtime}>
            <span className="os-row-title">{runtimeName(status.runtime)}</span>{" "}
            <span className={stateTone(status.state)}>
              {todayUsageState(status, now)}
            </span>
            {today[status.runtime] && <span className="os-muted">{` · ${todayLine(today[status.runtime])}`}</span>}
          </li>
        ))}
      </ul>
      <DailyTokensChart rows={summary.days} today={summary.today} height={40} compact />
    </section>
  );
}
