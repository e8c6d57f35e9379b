// Runs a view's actions one at a time: a second action while one runs is
// ignored, and a failure becomes the view's error text.

import { useCallback, useRef, useState } from "react";
import { shownFailure } from "@/lib/errors";

export interface OneAtATime {
  busy: string;
  error: string;
  setError: (text: string) => void;
  // Runs `work` unless another action runs; `what` names it while busy. A
  // failure shows its own text, or `failure` (or, when `failure` is a
  // function, what it returns) when it has none.
  run: (what: string, work: () => Promise<void>, failure: string | (() => string)) => Promise<void>;
}

export function useOneAtATime(): OneAtATime {
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const running = useRef(false);
  const run = useCallback(async (what: string, work: () => Promise<void>, failure: string | (() => string)) => {
    if (running.current) return;
    running.current = true;
    setBusy(what);
    setError("");
    try {
      await work();
    } catch (thrown) {
      setError(typeof failure === "function" ? failure() : shownFailure(thrown, failure));
    } finally {
      running.current = false;
      setBusy("");
    }
  }, []);
  return { busy, error, setError, run };
}
