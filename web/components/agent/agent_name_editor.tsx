"use client";

// The owner's editor of the agent's name: a field saved on blur or Enter
// (Escape abandons the edit), with the agent's face beside it. The full form,
// in the settings views, also offers the default name back. A saved name is
// stored for the owner and announced, so the chat, Quick Ask and the home
// view's synchronisation all take it from there.

import { useEffect, useState } from "react";
import { AgentFace } from "@/components/agent/agent_face";
import { Button } from "@/components/shell/button";
import { cleanAgentName, kCurrentNameKey, kDefaultAgentName, nameKey, storeAgentName, storedAgentName } from "@/components/agent/agent_name";
import { PageEvents, usePageEvent } from "@/lib/events";

export const kMaxTypedNameChars = 64;

export const AgentNameTexts = {
  label: "Agent name",
  hint: "Shown in chat and Quick ask, and your agent uses it for itself. Saved for this Ostrel account and synced to your other devices.",
  saved: (name: string) => `Saved. Your agent is now called ${name}.`,
  useDefault: `Use ${kDefaultAgentName}`,
} as const;

// The owner's current name for the agent, following renames in this window
// and in the program's other windows.
export function useStoredAgentName(owner: string): string {
  const [name, setName] = useState(() => storedAgentName(owner));
  useEffect(() => {
    setName(storedAgentName(owner));
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === nameKey(owner) || event.key === kCurrentNameKey) setName(storedAgentName(owner));
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [owner]);
  usePageEvent<{ owner?: string; name?: string }>(PageEvents.agentName, (detail) => {
    if (detail?.owner === owner) setName(cleanAgentName(detail.name ?? null));
  });
  return name;
}

export interface AgentNameEditorProps {
  owner: string;
  // The settings views show the full form; the agent settings dialog the compact one.
  form: "full" | "compact";
}

export function AgentNameEditor({ owner, form }: AgentNameEditorProps) {
  const name = useStoredAgentName(owner);
  // The typed text while an edit is under way; null otherwise.
  const [draft, setDraft] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);

  const save = (value: string) => {
    setDraft(null);
    const clean = cleanAgentName(value);
    if (clean === name) return;
    storeAgentName(owner, clean);
    setSaved(true);
  };

  const expression = saved ? "happy" : draft !== null ? "typing" : "neutral";
  const fieldId = `ostrel-agent-name-${form}`;
  return (
    <div className="ostrel-agent-name-editor" data-form={form} role="group" aria-label={AgentNameTexts.label}>
      <AgentFace expression={expression} size={form === "full" ? 48 : 40} />
      <div className="ostrel-agent-name-fields">
        <label htmlFor={fieldId}>{AgentNameTexts.label}</label>
        <div className="ostrel-agent-name-row">
          <input
            id={fieldId}
            type="text"
            value={draft ?? (name === kDefaultAgentName ? "" : name)}
            placeholder={kDefaultAgentName}
            maxLength={kMaxTypedNameChars}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            // Escape drops an edit under way, and only that: a dialog around
            // the field stays open.
            data-keeps-escape={draft !== null ? "" : undefined}
            onChange={(event) => {
              setDraft(event.target.value);
              setSaved(false);
            }}
            onBlur={() => {
              if (draft !== null) save(draft);
            }}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                if (draft !== null) save(draft);
              } else if (event.key === "Escape" && draft !== null) {
                event.stopPropagation();
                setDraft(null);
              }
            }}
          />
          {form === "full" && name !== kDefaultAgentName && (
            <Button size="sm" variant="outline" onClick={() => save(kDefaultAgentName)}>
              {AgentNameTexts.useDefault}
            </Button>
          )}
        </div>
        <p role="status" className="ostrel-agent-name-note">
          {saved ? AgentNameTexts.saved(name) : AgentNameTexts.hint}
        </p>
      </div>
    </div>
  );
}
