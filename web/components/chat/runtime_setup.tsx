"use client";

// What the conversation shows while the chosen runtime cannot chat: which
// runtime is chosen and what it still needs, the install or sign-in card for
// Claude Code and Codex, and the way to Settings → Agent runtimes, where any
// runtime can be set up or another chosen.

import { Button } from "@/components/shell/button";
import { AssistantInstallCard } from "@/components/runtimes/assistant_install_card";
import {
  firstReadyAssistant,
  isInstallable,
  readRuntimeList,
  type InstallableRuntime,
} from "@/components/runtimes/runtime_status";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import type { RuntimeId } from "@/lib/runtime_choice";

const kLabels: Record<string, string> = { codex: "Codex", claude: "Claude Code", cursor: "Cursor" };

export interface RuntimeSetupProps {
  runtime: RuntimeId;
  // The `discover_agent_runtimes` answer as the chat keeps it.
  runtimes: unknown;
  // The last turn failed because the runtime's connection is missing.
  missing: boolean;
  onChanged(): void;
  onChoose(runtime: InstallableRuntime): void;
}

// The sentence that names the chosen runtime and what to do about it.
export function runtimeSetupText(runtime: RuntimeId, connectionInstalled: boolean): string {
  const label = kLabels[runtime] ?? runtime;
  if (runtime === "cursor") {
    return `Chat uses ${label}, which is not ready yet. Install the Cursor CLI, then sign in to Cursor in Settings → Agent runtimes.`;
  }
  if (!connectionInstalled) {
    return `Chat uses ${label}, and its connection is not installed yet. Install it below, or set up another runtime in Settings → Agent runtimes.`;
  }
  return `Chat uses ${label}, which is not signed in yet. Sign in below, or set up another runtime in Settings → Agent runtimes.`;
}

// Shown only while no turn or control action runs; the owner may switch
// between Claude Code and Codex here while neither is ready.
export function RuntimeSetup({ runtime, runtimes, missing, onChanged, onChoose }: RuntimeSetupProps) {
  const list = readRuntimeList(runtimes) ?? [];
  const status = list.find((item) => item.id === runtime) ?? null;
  const canChoose = firstReadyAssistant(Object.fromEntries(list.map((item) => [item.id, item]))) === null;
  const installed = !missing && Boolean(status?.connectionInstalled);
  return (
    <div role="group" aria-label="Runtime setup" className="ostrel-card ostrel-runtime-setup">
      <p>{runtimeSetupText(runtime, installed)}</p>
      {isInstallable(runtime) && (
        <AssistantInstallCard
          runtime={runtime}
          status={status}
          missing={missing || !status}
          onChanged={onChanged}
          onChoose={canChoose ? onChoose : undefined}
        />
      )}
      <Button
        variant="link"
        size="sm"
        onClick={() => dispatchPageEvent(PageEvents.openWorkspaceSettings, { section: "agent-runtimes" })}
      >
        Open Settings → Agent runtimes
      </Button>
    </div>
  );
}
