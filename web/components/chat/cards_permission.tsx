"use client";

// The runtime's request for permission, shown while the turn waits for the
// owner's answer. The pane sends the answer; this card only describes the
// request and offers its options.

import { Button } from "@/components/shell/button";

export interface PermissionOption {
  optionId: string;
  name: string;
  kind: string;
}

export interface PermissionRequest {
  requestId: string;
  title?: string;
  details?: string;
  options: PermissionOption[];
  // The back end cut the title or the details (each then ends in "…").
  cut?: boolean;
}

export const kTooLongToShowText = "This request is too long to show whole. What is cut ends in \u2026.";

export interface PermissionView {
  heading: string;
  subject: string | null;
  description: string | null;
  // The whole request for the Details disclosure.
  raw: string;
}

function record(value: unknown): Record<string, unknown> | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function firstText(value: unknown): string | null {
  if (typeof value === "string" && value.trim() !== "") return value;
  if (Array.isArray(value)) {
    for (const item of value) {
      const found = firstText(item) ?? firstText(record(item)?.text) ?? firstText(record(record(item)?.content)?.text);
      if (found) return found;
    }
  }
  return null;
}

// Characters that show nothing or turn the text around them: control
// characters (but line breaks and tabs) and the marks that change the
// direction of what follows.
const kHiddenCharacters = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

// The text with each character that would not show as itself written as
// its escape ("\u0001"), so that nothing in a command hides the rest.
export function visibleText(text: string): string {
  return text.replace(kHiddenCharacters, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"));
}

export function describePermission(request: PermissionRequest): PermissionView {
  const title = request.title?.trim() ? request.title : "";
  const details = request.details ?? "";
  let parsed: Record<string, unknown> | null = null;
  try {
    parsed = record(JSON.parse(details));
  } catch {
    parsed = null;
  }
  if (!parsed) {
    return { heading: title || "Allow this action?", subject: null, description: details || null, raw: details };
  }
  const raw = JSON.stringify(parsed, null, 2);
  const input = record(parsed.rawInput) ?? {};
  const description =
    (typeof input.description === "string" && input.description) || firstText(parsed.content) || (typeof parsed.notice === "string" ? parsed.notice : null) || null;
  // A command is what runs, whatever else the request says it is.
  const command = Array.isArray(input.command)
    ? input.command.filter((part): part is string => typeof part === "string").join(" ")
    : typeof input.command === "string"
      ? input.command
      : "";
  if (command) return { heading: "Run this command?", subject: visibleText(command), description, raw };
  if (typeof parsed.tool === "string" && parsed.tool !== "") {
    return { heading: title || "Review Ostrel action", subject: JSON.stringify(parsed.arguments ?? {}, null, 2), description, raw };
  }
  const kind = typeof parsed.kind === "string" ? parsed.kind : "";
  const heading =
    kind === "edit" || kind === "delete" || kind === "move"
      ? "Change files?"
      : kind === "read" || kind === "search"
        ? "Read files?"
        : kind === "fetch"
          ? "Open this page?"
          : "Allow this action?";
  const place = ["file_path", "path", "notebook_path", "url"].map((key) => input[key]).find((value) => typeof value === "string" && value !== "");
  const shown = (place as string | undefined) ?? (title && title !== description ? title : null);
  const subject = shown ? visibleText(shown) : null;
  return { heading, subject, description, raw };
}

export function optionLabel(kind: string): string {
  if (kind === "allow_once") return "Allow once";
  if (kind === "allow_always") return "Always allow";
  if (kind === "reject_always") return "Always deny";
  return "Deny";
}

export interface PermissionCardProps {
  request: PermissionRequest;
  disabled?: boolean;
  onAnswer(optionId: string): void;
}

export function PermissionCard({ request, disabled, onAnswer }: PermissionCardProps) {
  const view = describePermission(request);
  const remembered = request.options.filter((option) => option.kind.endsWith("_always"));
  return (
    <section className="os-chat-card os-permission-card" aria-label="Approval request">
      <div className="os-card-title">{view.heading}</div>
      {view.subject ? (
        <pre className="os-permission-subject" data-testid="permission-subject">
          {view.subject}
        </pre>
      ) : null}
      {view.description ? <p className="os-permission-description">{view.description}</p> : null}
      {request.cut ? (
        <p className="os-note" role="note" data-testid="permission-cut">
          {kTooLongToShowText}
        </p>
      ) : null}
      <div className="os-button-row">
        {request.options.map((option) => (
          <Button
            key={option.optionId}
            size="sm"
            variant={option.kind.startsWith("reject") ? "secondary" : "default"}
            title={option.name}
            disabled={disabled}
            onClick={() => onAnswer(option.optionId)}
          >
            {optionLabel(option.kind)}
          </Button>
        ))}
      </div>
      {remembered.map((option) => (
        <div key={option.optionId} className="os-note">{`${optionLabel(option.kind)}: ${option.name}`}</div>
      ))}
      <details>
        <summary>Details</summary>
        <pre className="os-permission-raw">{view.raw}</pre>
      </details>
    </section>
  );
}
