"use client";

// Tokens per day as stacked bars of plain elements, one series per runtime.
// The selected day (under the pointer, moved with the arrow keys, else
// today) is read out above the bars; a hidden table carries every figure
// for assistive technology.

import { useState, type KeyboardEvent } from "react";
import { dailySeries, formatTokens, SERIES, type UsageDay } from "@/components/ai_usage/usage_format";

export interface DailyTokensChartProps {
  rows: UsageDay[];
  today: string;
  days?: number;
  height?: number;
  compact?: boolean;
}

function dayLabel(day: string): string {
  const [year, month, date] = day.split("-").map(Number);
  return new Date(year, month - 1, date, 12).toLocaleDateString(undefined, { day: "numeric", month: "short" });
}

export function DailyTokensChart({ rows, today, days = 30, height = 96, compact = false }: DailyTokensChartProps) {
  const series = dailySeries(rows, days, today);
  const scale = Math.max(1, ...series.map((entry) => entry.total));
  const present = SERIES.filter((s) => series.some((entry) => (entry.byRuntime[s.runtime] ?? 0) > 0));
  const anyTokens = series.some((entry) => entry.total > 0);
  const [selected, setSelected] = useState<number | null>(null);
  const shown = selected ?? series.length - 1;
  const day = series[shown];

  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const step = event.key === "ArrowLeft" ? -1 : 1;
    setSelected(Math.min(series.length - 1, Math.max(0, shown + step)));
  };

  const live = anyTokens
    ? [
        `${dayLabel(day.day)} · ${formatTokens(day.total)} tokens`,
        ...present.filter((s) => (day.byRuntime[s.runtime] ?? 0) > 0).map((s) => `${s.label} ${formatTokens(day.byRuntime[s.runtime])}`),
      ].join(" · ")
    : "No usage recorded yet.";

  return (
    <figure className={`os-token-chart${compact ? " os-token-chart-compact" : ""}`}>
      <figcaption className="os-visually-hidden">{`Tokens per day, last ${days} days, by runtime`}</figcaption>
      {!compact && (
        <p className="os-token-chart-live" aria-live="polite">
          {live}
        </p>
      )}
      <div
        className="os-token-bars"
        style={{ height }}
        tabIndex={anyTokens ? 0 : undefined}
        role={anyTokens ? "group" : undefined}
        aria-label={anyTokens ? "Daily tokens chart. Use the arrow keys to read each day." : undefined}
        onKeyDown={anyTokens ? onKey : undefined}
        onMouseLeave={() => setSelected(null)}
        onBlur={() => setSelected(null)}
      >
        {series.map((entry, index) => {
          const barHeight = entry.total === 0 ? 0 : Math.max(2, (entry.total / scale) * height);
          return (
            <div
              key={entry.day}
              className="os-token-day"
              data-day={entry.day}
              title={compact ? `${dayLabel(entry.day)} · ${formatTokens(entry.total)} tokens` : undefined}
              style={{ opacity: selected !== null && selected !== index ? 0.55 : 1 }}
              onMouseEnter={() => setSelected(index)}
            >
              {barHeight > 0 && (
                <div className="os-token-bar" style={{ height: barHeight }}>
                  {present.map((s) => {
                    const tokens = entry.byRuntime[s.runtime] ?? 0;
                    return tokens > 0 ? <span key={s.runtime} style={{ height: `${(tokens / entry.total) * 100}%`, background: s.color }} /> : null;
                  })}
                </div>
              )}
            </div>
          );
        })}
      </div>
      {!compact && (
        <div className="os-token-axis os-muted">
          <span>{dayLabel(series[0].day)}</span>
          <span>Today</span>
        </div>
      )}
      {present.length > 0 && (
        <ul className="os-token-legend" aria-label="Legend">
          {present.map((s) => (
            <li key={s.runtime}>
              <span className="os-token-dot" style={{ background: s.color }} aria-hidden />
              {s.label}
            </li>
          ))}
        </ul>
      )}
      <table className="os-visually-hidden">
        <caption>Tokens per day by runtime</caption>
        <thead>
          <tr>
            <th>Day</th>
            {present.map((s) => (
              <th key={s.runtime}>{s.label}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {series
            .filter((entry) => entry.total > 0)
            .map((entry) => (
              <tr key={entry.day}>
                <td>{entry.day}</td>
                {present.map((s) => (
                  <td key={s.runtime}>{entry.byRuntime[s.runtime] ?? 0}</td>
                ))}
              </tr>
            ))}
        </tbody>
      </table>
    </figure>
  );
}
