// The data-action access of the signed-in owner: read at once, whenever the
// window gains focus and after any view connected a permission.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import type { AccessState } from "@/components/actions/proposed_change";

export function useActionAccess(owner: string, enabled = true) {
  const [access, setAccess] = useState<AccessState | null>(null);
  const request = useRef(0);
  const check = useCallback(async (): Promise<AccessState | null> => {
    const ticket = ++request.current;
    try {
      const answer = await invoke<AccessState | null>("ostrel_permission_status", { expectedOwner: owner });
      if (ticket !== request.current) return null;
      const mine = answer && answer.owner === owner ? answer : null;
      setAccess(mine);
      return mine;
    } catch {
      if (ticket === request.current) setAccess(null);
      return null;
    }
  }, [owner]);
  useEffect(() => {
    if (!enabled) return;
    void check();
    const again = () => void check();
    window.addEventListener("focus", again);
    window.addEventListener(PageEvents.actionPermissionChanged, again);
    return () => {
      request.current += 1;
      window.removeEventListener("focus", again);
      window.removeEventListener(PageEvents.actionPermissionChanged, again);
    };
  }, [check, enabled]);
  // After a failure that says access is gone, until the next check.
  const markLost = useCallback((kind: "goals" | "tools" | "archive") => {
    setAccess((current) => (current ? { ...current, [kind]: false } : current));
  }, []);
  return { access, check, markLost };
}

// Opens the browser for a grant; resolves when the grant was made or failed.
export async function connectPermission(owner: string, kind: "goals" | "tools" | "archive"): Promise<void> {
  try {
    await invoke("connect_ostrel_permission", { kind, expectedOwner: owner });
  } finally {
    dispatchPageEvent(PageEvents.actionPermissionChanged);
  }
}

export function cancelConnection(): void {
  invoke("cancel_ostrel_sign_in").catch(() => undefined);
}
