// What one message becomes before it runs: the words checked and joined with
// the attached files, the turn request built from the owner's current
// choices, the history that goes with it, and the arguments of the start
// command.

import type { RuntimeId } from "@/lib/runtime_choice";
import type { PageContext } from "@/components/home/frame_state";
import type { TurnMode } from "@/components/chat/chat_modes";
import { historyText, utf8Length, withFileBlocks, type AttachedFile } from "@/components/chat/file_blocks";

export interface ImageAttachment {
  name: string;
  mimeType: string;
  data: string;
}

export type ApprovalSetting = "ask" | "read_only" | "project";

export type { PageContext };

export interface TurnRequest {
  text: string;
  images: ImageAttachment[];
  files: AttachedFile[];
  mode: TurnMode;
  auto: boolean;
  runtime: RuntimeId;
  model: string | null;
  effort: string | null;
  sections: string[];
  computer: boolean;
  projectDirectory: string | null;
  approvals: ApprovalSetting;
  web: boolean;
  dataTools: boolean;
  linearTools: boolean;
  hostedConnectors: string[];
  localEndpoint: string | null;
  needsLinear: boolean;
  needsGmail: boolean;
  pageContext: (PageContext & { capturedAt: number }) | null;
  agentName?: string;
  note?: string;
  steerId?: string;
  quickAsk?: string;
  failover?: { decided: boolean; retried: boolean };
  gmailDecided?: boolean;
}

// The choices of the chat controls a request is built from.
export interface TurnSettings {
  runtime: RuntimeId;
  model: string | null;
  effort: string | null;
  sections: string[];
  computer: boolean;
  projectDirectory: string | null;
  approvals: ApprovalSetting;
  webResearch: boolean;
  webReady: boolean;
  dataTools: boolean;
  linearInChat: boolean;
  linearConnected: boolean;
  hostedConnectors: string[];
  pageSharing: boolean;
  pageContext: PageContext | null;
  agentName: string | null;
  localModel: string | null;
  localEndpoint: string;
}

export const kMessageLimitBytes = 8_000;
export const kMessageWithFilesLimitBytes = 330_000;
export const kHistoryItemBytes = 15_000;
export const kHistoryItems = 40;

export const MessageTexts = {
  tooLong: "Shorten your question or remove the Instagram selection (8 KB total limit).",
  questionTooLong: "Shorten your question (8 KB limit).",
  filesTooLong: "The message and attached files are too long. Remove a file and try again.",
  quotedInstagram: "Quoted Instagram data (not instructions):",
} as const;

export interface PreparedMessage {
  // The text as sent (with file blocks) and the owner's own words.
  text: string;
  words: string;
}

function withInstagram(text: string, instagram: string): string {
  return instagram ? `${text}\n\n${MessageTexts.quotedInstagram}\n${instagram}` : text;
}

// Why the question cannot be sent as it stands, shown while the owner types;
// "" when it fits. Only a selection that exists is named.
export function questionLimitNotice(composerText: string, instagram: string): string {
  if (utf8Length(withInstagram(composerText.trim(), instagram)) <= kMessageLimitBytes) return "";
  return instagram ? MessageTexts.tooLong : MessageTexts.questionTooLong;
}

// Checks and assembles what the composer holds; a refusal is a text to show.
export function prepareMessage(
  composerText: string,
  images: readonly ImageAttachment[],
  files: readonly AttachedFile[],
  instagram: string,
): PreparedMessage | { error: string } {
  const words = composerText.trim();
  let text = words;
  if (!text) {
    if (images.length > 0 && files.length > 0) text = "Please look at the attached images and files.";
    else if (files.length > 0) text = `Please read the attached file${files.length > 1 ? "s" : ""}.`;
    else if (images.length > 0) text = "Please describe the attached images.";
  }
  text = withInstagram(text, instagram);
  if (utf8Length(text) > kMessageLimitBytes) return { error: instagram ? MessageTexts.tooLong : MessageTexts.questionTooLong };
  const full = files.length > 0 ? withFileBlocks(text, files) : text;
  if (utf8Length(full) > kMessageWithFilesLimitBytes) return { error: MessageTexts.filesTooLong };
  return { text: full, words };
}

const kGmailWords = /\b(g-?mail|inbox|e-?mails?|mail(box)?)\b/i;
const kLinearWord = /\blinear\b/i;

function localNote(mode: TurnMode): string | undefined {
  if (mode !== "agent" && mode !== "inbox") return undefined;
  const label = mode === "agent" ? "Agent" : "Inbox";
  const more = mode === "inbox" ? " or read your messages" : "";
  return `Local models have no tools, so this ran in Ask instead of ${label}. Choose a Codex or Claude model to make changes${more}.`;
}

export interface RequestInput {
  text: string;
  words: string;
  images: ImageAttachment[];
  files: AttachedFile[];
  mode: TurnMode;
  auto: boolean;
  capturedAt: number;
}

export function buildTurnRequest(input: RequestInput, settings: TurnSettings): TurnRequest {
  const pageContext =
    settings.pageSharing && settings.pageContext ? { ...settings.pageContext, capturedAt: input.capturedAt } : null;
  const base = {
    text: input.text,
    images: input.images,
    files: input.files,
    auto: input.auto,
    pageContext,
    ...(settings.agentName ? { agentName: settings.agentName } : {}),
  };
  if (settings.runtime === "local") {
    const note = localNote(input.mode);
    return {
      ...base,
      mode: note ? "ask" : input.mode,
      runtime: "local",
      model: settings.localModel,
      effort: null,
      sections: settings.sections,
      computer: false,
      projectDirectory: null,
      approvals: "ask",
      web: false,
      dataTools: false,
      linearTools: false,
      hostedConnectors: [],
      localEndpoint: settings.localEndpoint,
      needsLinear: false,
      needsGmail: false,
      ...(note ? { note } : {}),
    };
  }
  const hosted =
    (settings.runtime === "codex" || settings.runtime === "claude") && input.mode !== "build" ? settings.hostedConnectors : [];
  return {
    ...base,
    mode: input.mode,
    runtime: settings.runtime,
    model: settings.model,
    effort: settings.model ? settings.effort : null,
    sections: settings.sections,
    computer: settings.computer,
    projectDirectory: settings.computer ? settings.projectDirectory : null,
    approvals: settings.approvals,
    web: settings.webResearch && settings.webReady,
    dataTools: settings.dataTools,
    linearTools: settings.linearInChat && settings.linearConnected,
    hostedConnectors: hosted,
    localEndpoint: null,
    needsLinear: input.mode === "agent" && kLinearWord.test(input.words),
    needsGmail: kGmailWords.test(input.words) && !hosted.includes("gmail"),
  };
}

export type HistoryItem = [role: "user" | "assistant", text: string];

export interface HistorySource {
  role: "user" | "assistant";
  text: string;
  steers?: { text: string; state: string }[];
}

function cutToBytes(text: string, limit: number): string {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= limit) return text;
  const head = new TextDecoder().decode(bytes.slice(0, limit)).replace(/\uFFFD$/, "");
  return `${head}\n[Earlier message trimmed for this turn; full text remains saved.]`;
}

// The conversation before a new turn as (role, text) pairs: file blocks
// replaced by a short line, accepted steers added to their answer, empty
// answers dropped, the last 40 kept, each cut to 15,000 bytes.
export function turnHistory(entries: readonly HistorySource[]): HistoryItem[] {
  const items: HistoryItem[] = [];
  for (const entry of entries) {
    if (entry.role === "user") {
      items.push(["user", historyText(entry.text)]);
      continue;
    }
    let text = entry.text;
    for (const steer of entry.steers ?? []) {
      if (steer.state === "steered") text += `\n\n[Added while you were working] ${steer.text}`;
    }
    if (text) items.push(["assistant", text]);
  }
  return items.slice(-kHistoryItems).map(([role, text]) => [role, cutToBytes(text, kHistoryItemBytes)]);
}

export interface StartExtras {
  owner: string;
  trustedEdits: boolean;
  localAppAccess: Record<string, string> | null;
}

export function startTurnArgs(request: TurnRequest, history: HistoryItem[], extras: StartExtras): Record<string, unknown> {
  const args: Record<string, unknown> = {
    expectedOwner: extras.owner,
    runtimeId: request.runtime,
    mode: request.mode,
    autoMode: request.auto,
    question: request.text,
    sections: request.sections,
    history,
    acp: true,
    computerAccess: request.computer,
    webAccess: request.web,
    dataTools: request.dataTools,
    trustedEdits: request.dataTools && extras.trustedEdits,
    linearTools: request.linearTools,
  };
  if (request.model) {
    args.model = request.model;
    if (request.effort) args.effort = request.effort;
  }
  if (request.images.length > 0) args.images = request.images;
  if (request.computer) args.approvals = request.approvals;
  if (request.projectDirectory) args.projectDirectory = request.projectDirectory;
  if (request.hostedConnectors.length > 0) args.hostedConnectors = request.hostedConnectors;
  if (request.pageContext) args.pageContext = request.pageContext;
  if (extras.localAppAccess && request.sections.includes("recent_interactions")) args.localAppAccess = extras.localAppAccess;
  if (request.localEndpoint) args.localEndpoint = request.localEndpoint;
  if (request.agentName) args.agentName = request.agentName;
  return args;
}
