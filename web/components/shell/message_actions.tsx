"use client";

// The row of actions under a chat message: for now one copy button. It
// fades in while the message is hovered or the row holds focus or shows copy
// feedback (the stylesheet keys on data-copy-state), and always shows on
// devices that cannot hover.

import { CopyButton } from "@/components/shell/copy_button";

export interface MessageActionsProps {
  text: string;
  align?: "start" | "end";
  // A small top margin by default; false removes it.
  spaced?: boolean;
}

export function MessageActions({ text, align = "start", spaced = true }: MessageActionsProps) {
  if (text.trim() === "") return null;
  return (
    <div
      className="os-message-actions"
      data-testid="message-actions"
      data-align={align}
      data-spaced={spaced ? "on" : "off"}
    >
      <CopyButton text={text} what="message" />
    </div>
  );
}
