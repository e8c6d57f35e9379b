// Events between the back end and the pages, and between the views of one
// page. Back-end events arrive through the bridge's `listen`; page events are
// dispatched on the page's window and never leave it. Views that hold owner
// data ignore events produced for another owner.

import { useEffect, useRef } from "react";
import { listen, type BridgeEvent, type Unlisten } from "@/lib/bridge";

// Every back-end event the pages hear. Most payloads carry `owner`; views
// ignore events produced for another owner than the one they show.
export const BackendEvents = {
  accountChanged: "ostrel-account-changed",
  agentTurn: "ostrel-agent-turn",
  assistantInstall: "ostrel-assistant-install",
  autoReplyChanged: "ostrel-auto-reply-changed",
  autoReplyReview: "ostrel-auto-reply-review",
  contactsChanged: "ostrel-contacts-changed",
  eventsChanged: "ostrel-events-changed",
  faceActivity: "ostrel-face-activity",
  interactionSyncChanged: "ostrel-interaction-sync-changed",
  it: "ostrel-it",
  linkedinImportProgress: "ostrel-linkedin-import-progress",
  linkedinProfile: "ostrel-linkedin-profile",
  messageArchiveChanged: "ostrel-message-archive-changed",
  messagesChanged: "ostrel-messages-changed",
  offlineEditsChanged: "ostrel-offline-edits-changed",
  openLink: "ostrel-open-link",
  overnightChanged: "ostrel-overnight-changed",
  permissionProgress: "ostrel-permission-progress",
  quickAsk: "ostrel-quick-ask",
  quickAskCancel: "ostrel-quick-ask-cancel",
  quickAskFocus: "ostrel-quick-ask-focus",
  quickAskStatus: "ostrel-quick-ask-status",
  sharedWebLoad: "ostrel-shared-web-load",
  sharedWebSession: "ostrel-shared-web-session",
  telegramHelperChanged: "ostrel-telegram-helper-changed",
  update: "ostrel-update",
  whatsappHelperChanged: "ostrel-whatsapp-helper-changed",
  instagramScanStatus: "instagram-scan-status",
  linearConnectionChanged: "linear-connection-changed",
  aiStreamChunk: "ai-stream-chunk",
  aiStreamDone: "ai-stream-done",
  agentToolCall: "agent-tool-call",
  agentToolResult: "agent-tool-result",
} as const;

// Events dispatched on the page's own window; they never leave the page.
export const PageEvents = {
  actionPermissionChanged: "ostrel-action-permission-changed",
  agentName: "ostrel-agent-name",
  agentQuestion: "ostrel-agent-question",
  autoReplyLocalChanged: "ostrel-auto-reply-local-changed",
  calendarChanged: "ostrel-calendar-changed",
  computerUseChanged: "ostrel-computer-use-changed",
  contactsPermissionChanged: "ostrel-contacts-permission-changed",
  developerModeChanged: "ostrel-developer-mode-changed",
  faceActivityChanged: "ostrel-face-activity-changed",
  instagramDraft: "ostrel-instagram-draft",
  instagramSavesChanged: "ostrel-instagram-saves-changed",
  linkedinHandoff: "ostrel-linkedin-handoff",
  localModelsChanged: "ostrel-local-models-changed",
  publicFaceChanged: "ostrel-public-face-changed",
  repliesChanged: "ostrel-replies-changed",
  storyPlay: "ostrel-story-play",
  storySound: "ostrel-story-sound",
  artifactTheme: "ostrel:artifact-theme",
  artifactsChanged: "ostrel:artifacts-changed",
  openArtifact: "ostrel:open-artifact",
  openWorkspaceSettings: "ostrel:open-workspace-settings",
} as const;

export interface OwnerMatchOptions {
  // An event without `owner` counts as this owner's (the auto-reply changes).
  absentMatches?: boolean;
}

// True when a payload was produced for `owner`. Payloads that name no owner
// are refused unless the event is one that may omit it.
export function isForOwner(payload: unknown, owner: string | null | undefined, options: OwnerMatchOptions = {}): boolean {
  if (!owner) return false;
  if (payload === null || typeof payload !== "object") return false;
  const named = (payload as { owner?: unknown }).owner;
  if (named === undefined || named === null) return options.absentMatches === true;
  return named === owner;
}

// The Linear connection event carries the owner as its whole payload.
export function isBareOwner(payload: unknown, owner: string | null | undefined): boolean {
  return Boolean(owner) && payload === owner;
}

// Registers `handler` for a back-end event while the component is mounted and
// `enabled`. When the component goes away before registration completes, the
// handle is released as soon as it arrives.
export function useBackendEvent<T = unknown>(
  name: string,
  handler: (payload: T, event: BridgeEvent<T>) => void,
  enabled = true,
  onListenFailed?: (error: unknown) => void,
): void {
  const handlerRef = useRef(handler);
  const failedRef = useRef(onListenFailed);
  handlerRef.current = handler;
  failedRef.current = onListenFailed;
  useEffect(() => {
    if (!enabled) return;
    let gone = false;
    let release: Unlisten | null = null;
    listen<T>(name, (event) => {
      if (!gone) handlerRef.current(event.payload, event);
    }).then(
      (unlisten) => {
        if (gone) unlisten();
        else release = unlisten;
      },
      (error) => {
        if (!gone) failedRef.current?.(error);
      },
    );
    return () => {
      gone = true;
      release?.();
    };
  }, [name, enabled]);
}

export function dispatchPageEvent(name: string, detail?: unknown): void {
  if (typeof window === "undefined") return;
  const event = detail === undefined ? new Event(name) : new CustomEvent(name, { detail });
  window.dispatchEvent(event);
}

export type DomListener = [EventTarget, string, (event: never) => void, (boolean | AddEventListenerOptions)?];

// Adds every listener; the returned function removes them all.
export function addListeners(listeners: readonly DomListener[]): () => void {
  for (const [target, name, handler, options] of listeners) target.addEventListener(name, handler as EventListener, options);
  return () => {
    for (const [target, name, handler, options] of listeners) target.removeEventListener(name, handler as EventListener, options);
  };
}

// Calls `handler` with the detail of a page event while mounted.
export function usePageEvent<T = unknown>(name: string, handler: (detail: T | undefined) => void, enabled = true): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    if (!enabled) return;
    const onEvent = (event: Event) => handlerRef.current((event as CustomEvent<T>).detail);
    window.addEventListener(name, onEvent);
    return () => window.removeEventListener(name, onEvent);
  }, [name, enabled]);
}

export const kMaxBufferedRunEvents = 40;

interface RunScoped {
  runId?: unknown;
}

// Holds turn events that arrive before the view knows the run id of the turn
// it started. Only the newest events are kept, so a finished turn still ends.
export class RunEventBuffer<T extends RunScoped> {
  private events: T[] = [];

  constructor(private readonly limit = kMaxBufferedRunEvents) {}

  push(event: T): void {
    this.events.push(event);
    if (this.events.length > this.limit) this.events.splice(0, this.events.length - this.limit);
  }

  // The buffered events of `runId`, in arrival order; the buffer is emptied.
  take(runId: string): T[] {
    const taken = this.events.filter((event) => event.runId === runId);
    this.events = [];
    return taken;
  }

  clear(): void {
    this.events = [];
  }

  get size(): number {
    return this.events.length;
  }
}
