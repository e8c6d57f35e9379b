// A question asked in place before a step that cannot be taken back: the
// first button keeps things as they are, the second goes ahead.

import type { ReactNode } from "react";
import { Button } from "@/components/shell/button";

export function AskFirst({
  label,
  question,
  keep,
  go,
  busy,
  onKeep,
  onGo,
}: {
  label: string;
  question: ReactNode;
  keep: string;
  go: string;
  busy: boolean;
  onKeep(): void;
  onGo(): void;
}) {
  return (
    <div role="group" aria-label={label} className="os-card">
      <p>{question}</p>
      <div className="os-button-row">
        <Button variant="ghost" size="sm" onClick={onKeep}>
          {keep}
        </Button>
        <Button size="sm" disabled={busy} onClick={onGo}>
          {go}
        </Button>
      </div>
    </div>
  );
}
