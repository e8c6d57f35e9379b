// What a proposed record change says and needs: its title, the access it
// waits for, the rows of its fields, and how an execution result and a
// failure read.

import { asSentence, failureReason } from "@/lib/errors";
import { parseActionProposals, type ActionProposal } from "@/components/chat/answer_cards_data";

export type AccessKind = "goals" | "tools";

export interface AccessState {
  owner: string;
  archive?: boolean;
  tools?: boolean;
  goals?: boolean;
  qa?: boolean;
}

export interface ExecutionResult {
  isError?: boolean;
  denied?: boolean;
  structuredContent?: unknown;
  content?: unknown;
  readback?: unknown;
}

const TITLES: Record<string, string> = {
  create_goal: "Create goal",
  update_goal: "Update goal",
  log_event: "Create event",
  update_event: "Update event",
  create_person: "Create contact",
  update_person: "Update contact",
};

// The proposals of an answer, at most 24, repeats skipped.
export function parseProposedChanges(answer: string): ActionProposal[] {
  return parseActionProposals(answer);
}

export const bareTool = (tool: string) => (tool.startsWith("qa:") ? tool.slice(3) : tool);

export function changeTitle(tool: string): string {
  return TITLES[bareTool(tool)] ?? "Proposed change";
}

export function accessKindOf(tool: string): AccessKind | null {
  if (tool.startsWith("qa:")) return null;
  if (tool === "create_goal" || tool === "update_goal") return "goals";
  return TITLES[tool] ? "tools" : null;
}

export function changeDescription(tool: string): string {
  if (tool.startsWith("qa:")) {
    return "Review these exact Ostrel fields. For deletion, check the preview and available undo before confirming.";
  }
  if (accessKindOf(tool) === "goals") {
    return "Review these exact goal fields. Connecting access does not save this goal; confirmation is a separate step.";
  }
  return "Review these exact fields before saving to Ostrel. Notes replace the existing notes. New events are private, with reminders off.";
}

export function fieldRows(args: Record<string, unknown>): Array<{ name: string; value: string }> {
  return Object.entries(args).map(([name, value]) => ({
    name: name.replace(/_/g, " "),
    value: value !== null && typeof value === "object" ? JSON.stringify(value, null, 2) : String(value),
  }));
}

export const ACCESS_TEXTS: Record<AccessKind, { tools: string; write: string; browser: string; connect: string; approve: string; failed: string }> = {
  goals: {
    tools: "Goal tools",
    write: "Goal-write",
    browser: "The browser will ask for Ostrel life-context read and write access.",
    connect: "Connect goal tools",
    approve: "goal",
    failed: "Goal tools could not connect. Your proposal is preserved.",
  },
  tools: {
    tools: "Calendar & contact tools",
    write: "Calendar & contact write",
    browser: "The browser will ask for Ostrel calendar, contact and moment access.",
    connect: "Connect calendar & contact tools",
    approve: "calendar & contact",
    failed: "Calendar & contact tools could not connect. Your proposal is preserved.",
  },
};

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// The structured content of a tool result, or that of its first text part
// holding a JSON object.
export function structuredOf(result: ExecutionResult): Record<string, unknown> | null {
  if (isObject(result.structuredContent)) return result.structuredContent;
  if (!Array.isArray(result.content)) return null;
  for (const part of result.content) {
    if (!isObject(part) || typeof part.text !== "string") continue;
    try {
      const parsed = JSON.parse(part.text);
      if (isObject(parsed)) return parsed;
    } catch {
      // Not JSON: the next part may be.
    }
  }
  return null;
}

export function isConfirmed(result: ExecutionResult): boolean {
  return result.isError !== true && structuredOf(result)?.verified !== false;
}

const kAccessLost = /connect this ostrel permission first|expired|revoked|invalid_token|authorization was rejected/i;

export function marksAccessLost(text: string): boolean {
  return kAccessLost.test(text);
}

export const kPreservedSuffix =
  " Your saved request is preserved. If access expired, reconnect in Account → Offline archive & actions, then retry this exact change.";

export function cardErrorText(text: string, saved: boolean): string {
  if (!saved) return text.trim() || "The change could not be confirmed.";
  return (asSentence(failureReason(text)) || "The change could not be confirmed.") + kPreservedSuffix;
}

export function archiveSyncFailure(text: string): string {
  if (text.includes("HTTP 503")) {
    return "Archive access is connected, but the Ostrel archive service is unavailable. Reconnecting will not fix this server error. Your saved records are preserved; retry after the service is restored.";
  }
  if (text.includes("HTTP 413") || text.includes("transfer limit")) {
    return "This archive is larger than the current transfer supports. Your saved records are preserved. A server update is needed to transfer it in smaller pages.";
  }
  if (text.includes("HTTP 401") || text.includes("HTTP 403") || /expired|revoked|connect this ostrel permission/i.test(text)) {
    return "Archive access could not be verified. Review archive access, then retry. Your saved records are preserved.";
  }
  return "The archive could not sync. Your saved records are preserved. Check your connection and retry.";
}

export type HandAction = "log_event" | "update_event" | "create_person" | "update_person";

export interface HandFields {
  recordId: string;
  title: string;
  date: string;
  text: string;
}

// The arguments of a change composed by hand: only the fields filled in.
export function handArgs(action: HandAction, fields: HandFields): Record<string, string> | null {
  const args: Record<string, string> = {};
  const put = (key: string, value: string) => {
    if (value.trim()) args[key] = value.trim();
  };
  const update = action === "update_event" || action === "update_person";
  if (update && !fields.recordId) return null;
  if (action === "log_event" || action === "update_event") {
    put("title", fields.title);
    put("event_date", fields.date);
    put("description", fields.text);
    if (update) args.event_id = fields.recordId;
  } else {
    put("name", fields.title);
    put("notes", fields.text);
    if (update) args.person_id = fields.recordId;
  }
  return args;
}
