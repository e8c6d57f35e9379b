"use client";

// Small pieces of the Quick Ask panel: the assistant's face and name as the
// panel shows them, the answer text and its copy button, and the clock the
// panel counts and waits with (tests give their own).

import { useEffect, useState } from "react";
import { AgentFace } from "@/components/agent/agent_face";
import { CopyButton } from "@/components/shell/copy_button";
import { Markdown } from "@/lib/markdown";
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

// The assistant's face at the panel's size.
export function QuickAskFace({ expression, size, label }: { expression: QuickAskExpression; size: number; label: string }) {
  return <AgentFace expression={expression} size={size} label={label} className="os-qa-face" />;
}

// The answer with the answers' own Markdown rules: nothing in it is read as
// markup of the page, and nothing is fetched.
export function AnswerText({ text }: { text: string }) {
  return <Markdown text={text} source="answer" className="os-qa-answer-text" />;
}

export function CopyAnswerButton({ text }: { text: string }) {
  return <CopyButton text={text} what="answer" className="os-qa-link" />;
}
