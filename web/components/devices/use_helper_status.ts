// The status of a linked-device helper as a card shows it: read when the
// card is shown and on each change the back end announces (answers older
// than the latest read or action are dropped), and one action at a time
// whose answer is the new status.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { useBackendEvent } from "@/lib/events";

export interface HelperFailure {
  fallback: string;
  // Back-end texts this long or longer show the fallback instead.
  limit: number;
}

export function useHelperStatus<S>(
  owner: string | null,
  statusCommand: string,
  changedEvent: string,
  parse: (answer: unknown, owner: string) => S | null,
  failureRule: HelperFailure,
) {
  const [status, setStatus] = useState<S | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState("");
  const latest = useRef(0);

  const read = useCallback(() => {
    if (!owner) return;
    const asked = ++latest.current;
    invoke(statusCommand, { expectedOwner: owner }).then(
      (answer) => {
        if (asked === latest.current) setStatus(parse(answer, owner));
      },
      () => {
        if (asked === latest.current) setStatus(null);
      },
    );
  }, [owner, statusCommand, parse]);

  useEffect(() => {
    read();
    return () => {
      latest.current += 1;
    };
  }, [read]);
  useBackendEvent(changedEvent, read);

  // True when the back end took the action.
  async function act(command: string, args: Record<string, unknown> = {}, rule: HelperFailure = failureRule): Promise<boolean> {
    if (!owner || busy) return false;
    const asked = ++latest.current;
    setBusy(true);
    setFailure("");
    try {
      const next = parse(await invoke(command, { expectedOwner: owner, ...args }), owner);
      if (next && asked === latest.current) setStatus(next);
      return true;
    } catch (error) {
      const reason = failureText(error).trim();
      setFailure(reason !== "" && reason.length < rule.limit ? reason : rule.fallback);
      return false;
    } finally {
      setBusy(false);
    }
  }

  return { status, busy, failure, act };
}
