// The activity status row above the composer: what kind of activity shows
// and its label, from the chat pane's state.

export type StatusKind = "hidden" | "control" | "waiting" | "steering" | "writing" | "thinking" | "tools" | "error" | "done";

export interface StatusInputs {
  controlAction: "Stopping" | "Restarting" | "Starting" | null;
  permissionOpen: boolean;
  busy: boolean;
  steering: boolean;
  streaming: boolean;
  liveLabel: string;
  phase: string;
  error: string | null;
  errorDismissed: boolean;
  usageLimitError: boolean;
  // Milliseconds since the last turn completed; null when none or reset.
  sinceCompleted: number | null;
  artifactBlockOpen: boolean;
}

const kThinkingPhases = new Set([
  "",
  "Preparing your turn…",
  "Reading the selected life context…",
  "Thinking…",
  "Connecting to your assistant…",
  "Writing a reply…",
  "Your saved turn is still running…",
  "Cancelling…",
]);

const kPhaseLabels: Record<string, string> = {
  "Preparing your turn…": "Preparing",
  "Reading the selected life context…": "Reading your life context",
  "Writing a reply…": "Writing",
  "Thinking…": "Thinking",
  "Connecting to your assistant…": "Connecting",
};

export function statusKind(s: StatusInputs): StatusKind {
  if (s.controlAction) return "control";
  if (s.permissionOpen) return "waiting";
  if (s.busy) {
    if (s.steering) return "steering";
    const live = s.liveLabel.toLowerCase();
    if (s.streaming || live.startsWith("writing")) return "writing";
    if ((live === "" || live.startsWith("thinking")) && kThinkingPhases.has(s.phase)) return "thinking";
    return "tools";
  }
  if (s.error) return s.errorDismissed ? "hidden" : "error";
  if (s.sinceCompleted !== null && s.sinceCompleted < 1600) return "done";
  return "hidden";
}

export function statusLabel(kind: StatusKind, s: StatusInputs): string {
  if (kind === "control") return `${s.controlAction ?? "Starting"}…`;
  if (kind === "done") return "Done";
  if (kind === "error") return s.usageLimitError ? "Hit a usage limit" : "Needs attention";
  if (kind === "steering") return "Adding your message";
  if (s.permissionOpen) return "Waiting for your approval";
  if (s.artifactBlockOpen) return "Building the artifact";
  if (s.liveLabel) return s.liveLabel;
  if (kPhaseLabels[s.phase]) return kPhaseLabels[s.phase];
  return s.phase || "Thinking";
}

// "12s", "1m 05s".
export function elapsedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  if (seconds < 60) return `${seconds}s`;
  return `${Math.floor(seconds / 60)}m ${String(seconds % 60).padStart(2, "0")}s`;
}
