"use client";

// A contact create that a link dialog holds across retries: the value the
// dialog shows, a ref the create steps read at once, and whether the dialog
// is still open, so a late answer after it closed changes nothing.

import { useEffect, useRef, useState } from "react";
import type { HeldCreate } from "@/components/people/contact_matches";

export function useHeldCreate() {
  const [held, setHeld] = useState<HeldCreate | null>(null);
  const heldRef = useRef<HeldCreate | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const hold = (next: HeldCreate | null) => {
    heldRef.current = next;
    if (alive.current) setHeld(next);
  };
  return { held, heldRef, alive, hold };
}
