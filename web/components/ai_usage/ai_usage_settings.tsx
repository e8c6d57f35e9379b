"use client";

// The AI usage section of the settings: each runtime's limits, the tokens of
// the last 30 days, and the order in which the chat falls back to another
// runtime when one runs out, which the owner can change.

import { useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { DailyTokensChart } from "@/components/ai_usage/daily_tokens_chart";
import { useAiUsage } from "@/components/ai_usage/use_ai_usage";
import {
  blockedUntil,
  checkedAge,
  failoverName,
  formatCost,
  formatTokens,
  formatWhen,
  limitsStale,
  movedOrder,
  rowTokens,
  runtimeName,
  todayByRuntime,
  todayLine,
  topLimitWindow,
  usageStateLabel,
  windowName,
  type RuntimeState,
  type TodayUsage,
  type UsageSummary,
} from "@/components/ai_usage/usage_format";

const WEB_ONLY = new Set(["chatgpt", "claude_ai"]);

export function stateTone(state: string): string {
  return state === "exhausted" ? "os-tone-bad" : state === "near_limit" ? "os-tone-warn" : "";
}

export function meterTone(percent: number): string {
  return percent >= 100 ? "os-tone-bad" : percent >= 80 ? "os-tone-warn" : "";
}

function LimitCard({ status, today, now }: { status: RuntimeState; today: TodayUsage | undefined; now: number }) {
  const name = runtimeName(status.runtime);
  const top = topLimitWindow(status, now);
  const blocked = blockedUntil(status, now);
  const state = status.state === "exhausted" && blocked ? `Out until ${formatWhen(blocked, now)}` : usageStateLabel(status.state);
  const percent = top ? Math.round(top.used_percent as number) : 0;
  let footer = today ? todayLine(today) : WEB_ONLY.has(status.runtime) ? "Plan only · web usage is not visible on this computer" : "No usage today";
  if (top && limitsStale(status, now)) footer += ` · limits checked ${checkedAge(status, now)}`;
  return (
    <li className="os-limit-card" aria-label={name}>
      <div className="os-row">
        <span className="os-grow">
          <span className="os-row-title">{name}</span> {status.plan && <small className="os-muted">{status.plan.replace(/_/g, " ")}</small>}
        </span>
        <span className={stateTone(status.state)}>{state}</span>
      </div>
      {top && (
        <>
          <meter
            className={`os-limit-meter ${meterTone(top.used_percent as number)}`}
            min={0}
            max={100}
            value={Math.min(100, Math.max(0, top.used_percent as number))}
            aria-label={`${name} ${windowName(top.kind)} usage`}
          />
          <p className="os-muted">
            {`${percent}% of ${windowName(top.kind)} limit used`}
            {top.resets_at ? ` · resets ${formatWhen(top.resets_at, now)}` : ""}
          </p>
        </>
      )}
      <p className="os-muted">{footer}</p>
    </li>
  );
}

function FailoverList({ summary }: { summary: UsageSummary }) {
  const [order, setOrder] = useState<string[]>(summary.order);
  const [error, setError] = useState("");
  const [saving, setSaving] = useState(false);
  const running = useRef(false);
  const move = async (index: number, step: -1 | 1) => {
    const next = movedOrder(order, index, step);
    if (!next || running.current) return;
    running.current = true;
    setSaving(true);
    setError("");
    try {
      const saved = await invoke<unknown>("ostrel_ai_failover_order", { order: next });
      if (Array.isArray(saved) && saved.every((entry) => typeof entry === "string")) setOrder(saved);
      else setOrder(next);
    } catch {
      setError("The order could not be saved. Try again.");
    } finally {
      running.current = false;
      setSaving(false);
    }
  };
  return (
    <>
      <ol aria-label="Fallback order" className="os-failover-order">
        {order.map((id, index) => (
          <li key={id} className="os-row">
            <span>{index + 1}</span>
            <span className="os-grow">{failoverName(id)}</span>
            <Button variant="ghost" size="sm" aria-label={`Move ${runtimeName(id)} up`} disabled={saving || index === 0} onClick={() => void move(index, -1)}>
              ↑
            </Button>
            <Button
              variant="ghost"
              size="sm"
              aria-label={`Move ${runtimeName(id)} down`}
              disabled={saving || index === order.length - 1}
              onClick={() => void move(index, 1)}
            >
              ↓
            </Button>
          </li>
        ))}
      </ol>
      {error && <p role="alert">{error}</p>}
    </>
  );
}

export function AiUsageSettings() {
  const { summary, error, loading, refresh } = useAiUsage(30);
  const now = summary ? Date.parse(summary.generatedAt) || Date.now() : Date.now();
  const today = summary ? todayByRuntime(summary) : {};
  const total = summary ? summary.days.reduce((sum, row) => sum + rowTokens(row), 0) : 0;
  const cost = summary ? summary.days.reduce((sum, row) => sum + (typeof row.est_cost_usd === "number" ? row.est_cost_usd : 0), 0) : 0;
  return (
    <div className="os-ai-usage">
      <div className="os-row">
        <h2 className="os-grow">AI usage</h2>
        <Button variant="outline" size="sm" disabled={loading} onClick={refresh}>
          <RefreshCw size={14} aria-hidden className={loading ? "os-spin" : undefined} />
          {loading ? "Checking…" : "Check now"}
        </Button>
      </div>
      <p className="os-muted">
        Read from Codex, Claude Code and Cursor on this computer. Only totals, limits and plans are kept; prompts, code and file paths are not.
        Daily turn and token counts sync to your Ostrel account so your other devices can show them; project names stay on this computer.
      </p>
      {error && <p role="alert">{error}</p>}
      {!summary && !error && <p className="os-muted">Reading usage on this computer…</p>}
      {summary && (
        <>
          <section className="os-card" aria-label="Limits">
            <h3 className="os-card-title">Limits</h3>
            <ul className="os-limit-cards">
              {summary.runtimes.map((status) => (
                <LimitCard key={status.runtime} status={status} today={today[status.runtime]} now={now} />
              ))}
            </ul>
          </section>
          <section className="os-card" aria-label="Last 30 days">
            <h3 className="os-card-title">Last 30 days</h3>
            <p>{`${formatTokens(total)} tokens · ~${formatCost(cost)} estimated`}</p>
            <DailyTokensChart rows={summary.days} today={summary.today} days={30} height={112} />
            <p className="os-muted">{`${summary.estimateNote ?? ""} Includes cached input.`.trim()}</p>
          </section>
          <section className="os-card" aria-label="When a runtime runs out">
            <h3 className="os-card-title">When a runtime runs out</h3>
            <p className="os-muted">
              Ostrel chat moves to the next available runtime in this order. With Auto it switches quietly and notes it under your message; with
              a model you picked, it asks first. Local-only turns stay on this computer.
            </p>
            <FailoverList key={summary.order.join(",")} summary={summary} />
            {(summary.events ?? []).length > 0 && (
              <section aria-label="Recent switches">
                <h4>Recent switches</h4>
                <ul>
                  {(summary.events ?? []).slice(0, 3).map((event, index) => (
                    <li key={`${event.at}:${index}`} className="os-muted">
                      {`${formatWhen(event.at, now)} · ${runtimeName(event.from?.runtime ?? "")} → ${runtimeName(event.to?.runtime ?? "")}${event.mode === "user_confirmed" ? " (you chose)" : ""}`}
                    </li>
                  ))}
                </ul>
              </section>
            )}
          </section>
        </>
      )}
    </div>
  );
}
