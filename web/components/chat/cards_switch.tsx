"use client";

// Shown under an answer that asked for changes only Agent mode can make.

import { Button } from "@/components/shell/button";

export interface SwitchToAgentPromptProps {
  disabled?: boolean;
  onSwitch(): void;
}

export function SwitchToAgentPrompt({ disabled, onSwitch }: SwitchToAgentPromptProps) {
  return (
    <section className="os-chat-card os-switch-card" aria-label="Switch to Agent">
      <p>This needs changes, which only Agent mode can make. Nothing was changed.</p>
      <Button size="sm" disabled={disabled} onClick={onSwitch}>
        Switch to Agent
      </Button>
    </section>
  );
}
