"use client";

// A small button that copies a text and says so: "Copied" for a moment, or
// "Copy unavailable" where the web view offers no clipboard. Its state is on
// the button as `data-copy-state`, so a surrounding row can stay visible
// while the feedback shows.

import { useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";

export type CopyState = "idle" | "copied" | "failed";

export const kClipboardUnavailable = "Clipboard unavailable";
const kCopiedMs = 1500;
const kFailedMs = 2500;

// Writes `text` through the web view's asynchronous clipboard; nothing else
// is tried when that is missing.
export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw new Error(kClipboardUnavailable);
  await clipboard.writeText(text);
}

export interface CopyButtonProps {
  text: string;
  label?: string;
  // What is copied, for the tooltip and the accessible name ("code", "message").
  what: string;
  className?: string;
}

export function CopyButton({ text, label = "Copy", what, className }: CopyButtonProps) {
  const [state, setState] = useState<CopyState>("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const press = async () => {
    let outcome: CopyState;
    try {
      await copyText(text);
      outcome = "copied";
    } catch {
      outcome = "failed";
    }
    if (timer.current) clearTimeout(timer.current);
    setState(outcome);
    timer.current = setTimeout(() => {
      timer.current = null;
      setState("idle");
    }, outcome === "copied" ? kCopiedMs : kFailedMs);
  };

  const shown = state === "copied" ? "Copied" : state === "failed" ? "Copy unavailable" : label;
  return (
    <button
      type="button"
      className={`os-copy-button${className ? ` ${className}` : ""}`}
      data-copy-state={state}
      title={state === "failed" ? "Copy is unavailable here. Select the text instead." : `Copy ${what}`}
      aria-label={state === "idle" ? `Copy ${what}` : undefined}
      onClick={() => void press()}
    >
      {state === "copied" ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
      <span aria-live="polite">{shown}</span>
    </button>
  );
}
