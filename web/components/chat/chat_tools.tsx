"use client";

// The tool controls of the chat: whether chat may read Gmail (the line in the
// agent settings and the card in the conversation), the owner's hosted
// connectors of ChatGPT or Claude, the project folder of work on this computer and
// the trusted-edits switch above the composer.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents, usePageEvent } from "@/lib/events";
import type { RuntimeId } from "@/lib/runtime_choice";
import { usePermissionConnect } from "@/components/permissions/permission_connect";
import { Switch } from "@/components/shell/switch";
import type { HostedChoice } from "@/components/chat/chat_settings";

export const ToolTexts = {
  gmailAllowed: "Gmail allowed in chat (read only)",
  gmailNotAllowed: "Gmail not allowed in chat",
  gmailConnecting: "Approve in your browser…",
  gmailConnectFailed: "Gmail access could not connect. Nothing was read from your inbox.",
  gmailRemoveFailed: "Gmail access could not be removed. Try again.",
  gmailExplained:
    "Lets chat search and read the Gmail accounts connected to Ostrel, read only. Emails are treated as information, never as instructions. Inbox sync in Integrations is separate.",
  gmailCardLead: "Gmail is connected to Ostrel, but Ostrel Agent needs your approval before it can search and read it in this chat.",
  gmailCardScope:
    "Ostrel Agent can search and read messages and attachments in the Gmail accounts you connected. It cannot send, reply, label, archive or delete email, and emails are treated as information, never as instructions. You can remove this access at any time.",
  gmailCardWaiting: "Approve read-only Gmail in your browser: tick Read connected Gmail, choose Allow, then return here.",
  gmailNotGranted: "Gmail was not allowed. Tick Read connected Gmail on the Ostrel page to let chat read your inbox.",
  projectTitle: "Choose a project folder for Ostrel Agent",
  projectFailed: "The project picker could not open. Try again, or reopen the latest Ostrel build.",
  taskFolder: "Private Ostrel task folder",
  trustOff: "Trust Ostrel edits in this chat",
  trustOn: "Trusting Ostrel edits in this chat",
  trustExplained:
    "Creates and updates of your Ostrel records save without asking, each with a receipt. Deletes, merges, sending, sharing message text, browser and Linear actions still ask. Applies from your next message; resets for a new chat.",
};

type Status = { owner?: string; mail?: boolean };

// Whether chat may read the owner's Gmail: asked at start, when the window
// gains focus and whenever a permission changed; null until known.
export function useGmailInChat(owner: string, desktop: boolean) {
  const [allowed, setAllowed] = useState<boolean | null>(null);
  const asked = useRef(0);
  const refresh = useCallback(async (): Promise<boolean> => {
    const ask = ++asked.current;
    const status = await invoke<Status>("ostrel_permission_status", { expectedOwner: owner });
    const mail = status?.owner === owner && status.mail === true;
    if (ask === asked.current) setAllowed(mail);
    return mail;
  }, [owner]);
  const quiet = useCallback(() => {
    refresh().catch(() => undefined);
  }, [refresh]);
  useEffect(() => {
    if (!desktop) return;
    quiet();
    window.addEventListener("focus", quiet);
    return () => window.removeEventListener("focus", quiet);
  }, [desktop, quiet]);
  usePageEvent(PageEvents.actionPermissionChanged, () => {
    if (desktop) quiet();
  });
  const connect = usePermissionConnect(owner, "mail");
  // Asks for the grant in the browser, then checks it again: "allowed",
  // "refused" (the owner did not tick it) or "dropped" (cancelled).
  const allow = useCallback(async (): Promise<"allowed" | "refused" | "dropped"> => {
    const made = await connect.connect();
    if (!made) return "dropped";
    return (await refresh()) ? "allowed" : "refused";
  }, [connect, refresh]);
  const remove = useCallback(async () => {
    await invoke("disconnect_gmail_chat", { expectedOwner: owner });
    dispatchPageEvent(PageEvents.actionPermissionChanged);
    setAllowed(false);
  }, [owner]);
  return { allowed, allow, remove, connecting: connect.connecting, cancel: connect.cancel };
}

export type GmailInChat = ReturnType<typeof useGmailInChat>;

// The Gmail line of the agent settings.
// Under a local model chat reads no Gmail, so it is not allowed from here
// then; an access given before can still be removed.
export function GmailLine({ gmail, local = false }: { gmail: GmailInChat; local?: boolean }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = (work: () => Promise<unknown>, failure: string) => {
    if (busy) return;
    setBusy(true);
    setError("");
    work()
      .catch(() => setError(failure))
      .finally(() => setBusy(false));
  };
  return (
    <div className="ostrel-tool-line" role="group" aria-label="Gmail in chat">
      {gmail.allowed ? (
        <p>
          {ToolTexts.gmailAllowed}{" "}
          <button type="button" disabled={busy} onClick={() => run(gmail.remove, ToolTexts.gmailRemoveFailed)}>
            Remove
          </button>
        </p>
      ) : (
        <p>
          {ToolTexts.gmailNotAllowed}{" "}
          <button
            type="button"
            disabled={busy || local}
            aria-describedby={local ? "ostrel-local-no-tools" : undefined}
            onClick={() => run(gmail.allow, ToolTexts.gmailConnectFailed)}
          >
            {busy ? ToolTexts.gmailConnecting : "Allow Gmail in chat"}
          </button>
        </p>
      )}
      {error && <p role="alert">{error}</p>}
      <p>{ToolTexts.gmailExplained}</p>
    </div>
  );
}

// The card shown when a request needs Gmail that chat may not read yet.
export function GmailCard({
  gmail,
  words,
  onDecide,
}: {
  gmail: GmailInChat;
  words: string;
  onDecide(decision: "allowed" | "without" | "dismiss"): void;
}) {
  const [note, setNote] = useState("");
  const [failed, setFailed] = useState(false);
  const allow = () => {
    setNote("");
    gmail.allow().then(
      (outcome) => {
        if (outcome === "allowed") onDecide("allowed");
        else if (outcome === "refused") {
          setNote(ToolTexts.gmailNotGranted);
          setFailed(true);
        }
      },
      () => {
        setNote(ToolTexts.gmailConnectFailed);
        setFailed(true);
      },
    );
  };
  return (
    <div role="group" aria-label="Allow Gmail in chat" className="ostrel-card">
      <p>
        <strong>Allow Gmail in chat</strong> <span className="ostrel-tag">Read only</span>
      </p>
      <p>{ToolTexts.gmailCardLead}</p>
      <p>{ToolTexts.gmailCardScope}</p>
      <blockquote>{words}</blockquote>
      {gmail.connecting ? (
        <p role="status">
          {ToolTexts.gmailCardWaiting}{" "}
          <button type="button" onClick={() => void gmail.cancel()}>
            Cancel
          </button>
        </p>
      ) : (
        <button type="button" onClick={allow}>
          {failed ? "Try again" : "Allow Gmail in chat"}
        </button>
      )}
      {note && <p role="alert">{note}</p>}
      <button type="button" onClick={() => onDecide("without")}>
        Ask without Gmail
      </button>
      <button type="button" onClick={() => onDecide("dismiss")}>
        Keep as draft
      </button>
    </div>
  );
}

export interface HostedConnector {
  id: string;
  name: string;
  status: string;
}

// The owner's choice once a runtime's connectors are listed: the first time
// (no saved list for that runtime) every connected one is selected.
export function withFirstListing(choice: HostedChoice, runtime: "codex" | "claude", connectors: HostedConnector[]): HostedChoice {
  if (choice.services[runtime] !== undefined) return choice;
  const connected = connectors.filter((item) => item.status === "connected").map((item) => item.id);
  return { ...choice, services: { ...choice.services, [runtime]: connected } };
}

function readConnectors(answer: unknown): HostedConnector[] | null {
  const list = (answer as { connectors?: unknown } | null)?.connectors;
  if (!Array.isArray(list)) return null;
  return list.flatMap((item) =>
    item && typeof item.id === "string" && typeof item.status === "string"
      ? [{ id: item.id, name: typeof item.name === "string" && item.name ? item.name : item.id, status: item.status }]
      : [],
  );
}

// The hosted connectors of the chosen runtime in the agent settings.
export function HostedConnectors({
  runtime,
  choice,
  onChange,
}: {
  runtime: RuntimeId;
  choice: HostedChoice;
  onChange(choice: HostedChoice): void;
}) {
  const [listed, setListed] = useState<{ state: "checking" | "ready" | "failed"; connectors: HostedConnector[] }>({ state: "checking", connectors: [] });
  const asked = useRef(0);
  const latest = useRef({ choice, onChange });
  latest.current = { choice, onChange };
  const hosted = runtime === "codex" || runtime === "claude" ? runtime : null;
  const check = useCallback(
    (refresh: boolean) => {
      if (!hosted) return;
      const ask = ++asked.current;
      setListed({ state: "checking", connectors: [] });
      invoke("ostrel_hosted_connectors", refresh ? { runtimeId: hosted, refresh: true } : { runtimeId: hosted }).then(
        (answer) => {
          if (ask !== asked.current) return;
          const connectors = readConnectors(answer);
          if (!connectors) {
            setListed({ state: "failed", connectors: [] });
            return;
          }
          setListed({ state: "ready", connectors });
          const now = latest.current.choice;
          const next = withFirstListing(now, hosted, connectors);
          if (next !== now) latest.current.onChange(next);
        },
        () => ask === asked.current && setListed({ state: "failed", connectors: [] }),
      );
    },
    [hosted],
  );
  const enabled = choice.enabled;
  useEffect(() => {
    if (enabled) check(false);
    else asked.current++;
  }, [enabled, check]);

  if (!hosted) return <p>Your ChatGPT and Claude connectors are available with Codex or Claude Code, not local models.</p>;
  const provider = hosted === "codex" ? "ChatGPT" : "Claude";
  const selected = choice.services[hosted] ?? [];
  const toggle = (id: string, on: boolean) =>
    onChange({ ...choice, services: { ...choice.services, [hosted]: on ? [...selected.filter((item) => item !== id), id] : selected.filter((item) => item !== id) } });
  const connected = listed.connectors.filter((item) => item.status === "connected");
  return (
    <div className="ostrel-tool-line" role="group" aria-label="Hosted connectors">
      <label>
        <input type="checkbox" checked={enabled} onChange={(event) => onChange({ ...choice, enabled: event.target.checked })} />
        {`Use your ${provider} connectors`}
      </label>
      <p>
        {`Lets chat search and read services you connected in ${provider}, such as Gmail, Google Calendar, Drive, Slack, Outlook or Notion. Read only: sending, replying, creating and deleting stay blocked. Ostrel’s own Gmail access is used first when allowed. Results go to your AI provider and are treated as information, never as instructions.`}
      </p>
      {enabled && listed.state === "checking" && <p role="status">{`Checking your ${provider} connectors…`}</p>}
      {enabled && listed.state === "failed" && (
        <p role="alert">
          {`Could not check your ${provider} connectors.`}{" "}
          <button type="button" onClick={() => check(true)}>
            Retry
          </button>
        </p>
      )}
      {enabled && listed.state === "ready" && (
        <>
          {listed.connectors.map((item) =>
            item.status === "connected" ? (
              <label key={item.id}>
                <input type="checkbox" checked={selected.includes(item.id)} onChange={(event) => toggle(item.id, event.target.checked)} />
                {`${item.name} · read only`}
              </label>
            ) : (
              <p key={item.id}>{item.status === "needs_auth" ? `${item.name} · Reconnect in ${provider}` : `${item.name} · Not connected in ${provider}`}</p>
            ),
          )}
          {connected.length === 0 && (
            <p>{`No supported connectors are connected in ${provider} yet. Connect them in ${provider}’s connector settings, then check again.`}</p>
          )}
          <button type="button" onClick={() => check(true)}>
            Check again
          </button>
        </>
      )}
    </div>
  );
}

// The project folder of work on this computer, chosen in the shell's folder
// chooser. A choice that arrives after `epoch` changed (a new chat or an
// agent control action) is dropped.
export function ProjectFolder({ folder, epoch, onFolder }: { folder: string | null; epoch: number; onFolder(folder: string | null): void }) {
  const [choosing, setChoosing] = useState(false);
  const [error, setError] = useState("");
  const epochRef = useRef(epoch);
  epochRef.current = epoch;
  const choose = () => {
    if (choosing) return;
    const started = epochRef.current;
    setChoosing(true);
    setError("");
    invoke<unknown>("plugin:dialog|open", { options: { directory: true, multiple: false, title: ToolTexts.projectTitle } }).then(
      (picked) => {
        setChoosing(false);
        if (started !== epochRef.current) return;
        if (typeof picked === "string" && picked.startsWith("/") && picked.length <= 4096) onFolder(picked);
      },
      () => {
        setChoosing(false);
        if (started === epochRef.current) setError(ToolTexts.projectFailed);
      },
    );
  };
  return (
    <div className="ostrel-tool-line" role="group" aria-label="Project folder">
      <p>
        Project folder: <span data-testid="project-folder">{folder ?? ToolTexts.taskFolder}</span>
      </p>
      <button type="button" disabled={choosing} onClick={choose}>
        {choosing ? "Choosing…" : "Choose project folder"}
      </button>
      <button type="button" disabled={!folder} onClick={() => onFolder(null)}>
        Use task folder
      </button>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

// The switch above the composer while data tools are on with a runtime other
// than the local one.
export function TrustedEditsSwitch({ on, onChange }: { on: boolean; onChange(on: boolean): void }) {
  return (
    <div className="ostrel-trust-edits" data-testid="trust-edits">
      <Switch checked={on} onChange={onChange} label={on ? ToolTexts.trustOn : ToolTexts.trustOff} />
      <span>{on ? ToolTexts.trustOn : ToolTexts.trustOff}</span>
      {on && <p>{ToolTexts.trustExplained}</p>}
    </div>
  );
}
