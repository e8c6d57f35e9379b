// Reads the AI usage summary of this computer: once on mount and every two
// minutes while mounted, and at once with `refresh`, which asks the back end
// to read its sources now. Only the newest load's outcome counts; a failure
// keeps the last summary beside the error.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke, isDesktop } from "@/lib/bridge";
import type { UsageSummary } from "@/components/ai_usage/usage_format";

export const kUsageReloadMs = 120_000;
export const kUsageFailed = "AI usage could not be read on this computer. Try again.";

export interface AiUsage {
  summary: UsageSummary | null;
  error: string;
  loading: boolean;
  refresh(): void;
  setSummary(summary: UsageSummary | null): void;
}

function isSummary(value: unknown): value is UsageSummary {
  const summary = value as UsageSummary | null;
  return Boolean(summary) && typeof summary === "object" && Array.isArray(summary!.days) && Array.isArray(summary!.runtimes);
}

export function useAiUsage(days = 30): AiUsage {
  const [summary, setSummary] = useState<UsageSummary | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const generation = useRef(0);

  const load = useCallback(
    (refreshNow: boolean) => {
      if (!isDesktop()) return;
      const mine = ++generation.current;
      setLoading(true);
      invoke<unknown>("ostrel_ai_usage", { days, refreshNow }).then(
        (answer) => {
          if (mine !== generation.current) return;
          setLoading(false);
          if (isSummary(answer)) {
            setSummary(answer);
            setError("");
          } else setError(kUsageFailed);
        },
        () => {
          if (mine !== generation.current) return;
          setLoading(false);
          setError(kUsageFailed);
        },
      );
    },
    [days],
  );

  useEffect(() => {
    if (!isDesktop()) return;
    const first = setTimeout(() => load(false), 0);
    const timer = setInterval(() => load(false), kUsageReloadMs);
    return () => {
      clearTimeout(first);
      clearInterval(timer);
      generation.current += 1;
    };
  }, [load]);

  const refresh = useCallback(() => load(true), [load]);
  return { summary, error, loading, refresh, setSummary };
}
