"use client";

// Small pieces of the Quick Ask panel: the assistant's face and name as the
// panel shows them, the answer text and its copy button, and the clock the
// panel counts and waits with (tests give their own).

import { useEffect, useRef, useState } from "react";
import { Check, Copy } from "lucide-react";
import { readStored } from "@/lib/storage";
import type { QuickAskExpression } from "@/components/quick_ask/quick_ask_rules";

export interface QuickAskClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(run: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemClock: QuickAskClock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  setInterval: (run, ms) => globalThis.setInterval(run, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
};

// The name the owner gave the assistant in the main window, shared through
// local storage; null while it has none of its own.
const kAgentNameKey = "ostrel.agent-name.current";
const kDefaultAgentName = "Ostrel Bot";

export function ownAgentName(stored: string | null): string | null {
  const name = (stored ?? "").replace(/[\u0000-\u001f\u007f-\u009f]/g, "").replace(/\s+/g, " ").trim();
  return name === "" || name === kDefaultAgentName ? null : Array.from(name).slice(0, 32).join("");
}

export function useAgentName(): string | null {
  const [name, setName] = useState<string | null>(null);
  useEffect(() => {
    const read = () => setName(ownAgentName(readStored(kAgentNameKey)));
    read();
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === kAgentNameKey) read();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);
  return name;
}

// The assistant's face at the panel's size: a glowing dot whose look follows
// the expression (the style sheet draws each one).
export function QuickAskFace({ expression, size, label }: { expression: QuickAskExpression; size: number; label: string }) {
  return (
    <span
      className="os-qa-face"
      data-expression={expression}
      role="img"
      aria-label={label}
      style={{ width: size, height: size }}
    >
      <span className="os-qa-face-eye" />
      <span className="os-qa-face-eye" />
    </span>
  );
}

// The answer as plain text with its line breaks; nothing in it is read as
// markup, and nothing is fetched.
export function AnswerText({ text }: { text: string }) {
  return <div className="os-qa-answer-text">{text}</div>;
}

export function CopyAnswerButton({ text }: { text: string }) {
  const [state, setState] = useState<"idle" | "copied" | "failed">("idle");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  async function copy() {
    let outcome: "copied" | "failed" = "copied";
    try {
      if (!navigator.clipboard?.writeText) throw new Error("no clipboard");
      await navigator.clipboard.writeText(text);
    } catch {
      outcome = "failed";
    }
    setState(outcome);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setState("idle"), 1500);
  }
  return (
    <button type="button" className="os-qa-link" aria-label="Copy answer" onClick={() => void copy()}>
      {state === "copied" ? <Check size={12} aria-hidden /> : <Copy size={12} aria-hidden />}
      <span aria-live="polite">{state === "copied" ? "Copied" : state === "failed" ? "Copy unavailable" : "Copy"}</span>
    </button>
  );
}
