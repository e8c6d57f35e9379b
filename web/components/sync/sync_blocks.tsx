"use client";

// The sync blocks under an app on the Local app access page: contact updates
// from message activity, and full message sync to the owner's account, which
// asks for confirmation before it starts.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { usePermissionConnect, type GrantKind } from "@/components/permissions/permission_connect";
import { useTelegramHelperBuilt } from "@/components/send/send_rules";
import {
  contactUpdateLine,
  messageSyncLine,
  syncErrorText,
  telegramMediaText,
  type ArchiveSource,
  type LiveSync,
  type SavedSync,
} from "@/components/sync/sync_texts";

// One status read at a time counts: a late answer of an older read, or one
// for another owner, is dropped. Reads again on the named event for the
// owner and source.
export function useSourceStatus<T extends { owner?: string }>(command: string, event: string, owner: string | null, source: string, enabled: boolean) {
  const [status, setStatus] = useState<T | null>(null);
  const generation = useRef(0);
  const reload = useCallback(() => {
    const ticket = ++generation.current;
    if (!owner || !enabled) return;
    invoke<T>(command, { expectedOwner: owner }).then(
      (answer) => {
        if (ticket === generation.current && answer?.owner === owner) setStatus(answer);
      },
      // A status that could not be read is not shown as if it still held.
      () => {
        if (ticket === generation.current) setStatus(null);
      },
    );
  }, [command, owner, enabled]);
  useEffect(() => {
    reload();
    return () => {
      generation.current += 1;
    };
  }, [reload]);
  useBackendEvent<{ owner?: string; source?: string }>(event, (payload) => {
    if (isForOwner(payload, owner) && payload.source === source) reload();
  }, Boolean(owner) && enabled);
  return { status, reload };
}

export function GrantButton({
  owner,
  kind,
  onGranted,
  failed,
}: {
  owner: string;
  kind: GrantKind;
  onGranted(): void;
  failed(error: unknown): string;
}) {
  const grant = usePermissionConnect(owner, kind);
  const [error, setError] = useState("");
  return (
    <>
      <Button
        variant="outline"
        size="sm"
        disabled={grant.connecting}
        onClick={async () => {
          setError("");
          try {
            if (await grant.connect()) onGranted();
          } catch (failure) {
            setError(failed(failure));
          }
        }}
      >
        {grant.connecting ? grant.message || "Connecting…" : "Allow in browser"}
      </Button>
      {error && (
        <p role="alert" className="os-alert">
          {error}
        </p>
      )}
    </>
  );
}

export interface InteractionStatus {
  owner?: string;
  grant?: boolean;
  sources?: Record<string, { saved?: SavedSync; live?: LiveSync } | undefined>;
}

export function ContactUpdatesBlock({
  owner,
  source,
  name,
  readable,
  on,
  setOn,
  nowMs = Date.now,
}: {
  owner: string | null;
  source: "messages" | "whatsapp";
  name: string;
  readable: boolean;
  on: boolean;
  setOn(on: boolean): void;
  nowMs?: () => number;
}) {
  const { status, reload } = useSourceStatus<InteractionStatus>("interaction_sync_status", BackendEvents.interactionSyncChanged, owner, source, on);
  const row = status?.sources?.[source];
  const error = row?.live?.error || row?.saved?.lastError;
  return (
    <div className="os-sync-block" aria-label={`${name} contact updates`}>
      <div className="os-setting-row">
        <div className="os-grow">
          <p className="os-card-title">Update Ostrel contacts with last interaction (metadata only)</p>
          <p className="os-note">
            For contacts matched exactly by phone number or email: the app, sent or received, and the day of the first message. A conversation you have not
            answered for an hour (up to 7 days) also becomes a Pending Reply: the contact, the app and when, under an opaque id. Never message text, phone
            numbers, group chats or unmatched conversations. Runs while Ostrel is open, about every 15 minutes.
          </p>
        </div>
        <Switch label="Update Ostrel contacts with last interaction (metadata only)" checked={on} disabled={!readable} onChange={setOn} />
      </div>
      {!readable && <p className="os-note">Set {name} to Read only first.</p>}
      {on && !owner && <p className="os-note">Sign in to Ostrel to start updating contacts.</p>}
      {on && owner && status?.grant === false && (
        <>
          <p className="os-note">Ostrel needs your permission to update last-interaction history. In your browser, tick “Update last-interaction history”.</p>
          <GrantButton
            owner={owner}
            kind="interactions"
            onGranted={() => {
              reload();
              invoke("interaction_sync_now", { expectedOwner: owner }).catch(() => undefined);
            }}
            failed={() => "Permission was not granted. Tick “Update last-interaction history” in your browser to allow it."}
          />
        </>
      )}
      {on && owner && status && status.grant !== false && (
        <div className="os-setting-row">
          <p className="os-note os-grow">{contactUpdateLine(row?.saved, row?.live, nowMs())}</p>
          <Button variant="ghost" size="sm" onClick={() => invoke("interaction_sync_now", { expectedOwner: owner }).catch(() => undefined)}>
            Sync now
          </Button>
        </div>
      )}
      {on && error && <p className="os-note os-tone-warn">{syncErrorText("contacts", error, source)}</p>}
    </div>
  );
}

export const kTelegramSyncNeedsHelper = "Not available here: it needs the Telegram live connection’s helper, which is not installed on this computer.";

interface ArchiveStatus {
  owner?: string;
  grant?: boolean;
  server?: { reachable?: boolean; enabled?: boolean; allowed?: boolean; encryption?: boolean; mediaTypes?: string[] };
  sources?: Record<string, (ArchiveSource & { enabled?: boolean; allowed?: boolean; readable?: boolean; purgePending?: boolean; lastError?: string | null }) | undefined>;
}

export function MessageSyncBlock({
  owner,
  source,
  name,
  readable: modeReadable,
  nowMs = Date.now,
}: {
  owner: string | null;
  source: "messages" | "whatsapp" | "telegram" | "instagram";
  name: string;
  readable: boolean;
  nowMs?: () => number;
}) {
  const { status, reload } = useSourceStatus<ArchiveStatus>("message_archive_status", BackendEvents.messageArchiveChanged, owner, source, true);
  const [confirming, setConfirming] = useState(false);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState("");
  const row = status?.sources?.[source];
  const on = row?.enabled === true;
  const readable = source === "instagram" ? row?.readable === true : modeReadable;
  const server = status?.server;
  const telegramHelper = useTelegramHelperBuilt(source === "telegram" ? owner : null);
  // Telegram's messages come only through its live connection: without its
  // helper nothing could sync, so the switch is not offered (one already on
  // stays, to be turned off).
  const withoutReader = source === "telegram" && !telegramHelper && !on;

  async function configure(enabled: boolean) {
    if (!owner) return;
    setChanging(true);
    setError("");
    try {
      await invoke("message_archive_configure", { expectedOwner: owner, source, enabled });
      setConfirming(false);
      reload();
    } catch (failure) {
      const text = failureText(failure).trim();
      setError(text && text.length < 120 ? text : "Could not change message sync. Try again.");
    } finally {
      setChanging(false);
    }
  }

  function toggle(next: boolean) {
    if (next) setConfirming(true);
    else if (confirming) setConfirming(false);
    else void configure(false);
  }

  const unavailable =
    on && status?.grant !== false && server !== undefined && !(server.reachable && server.enabled && server.allowed && server.encryption);
  const rowError = row?.live?.error || row?.lastError;
  return (
    <div className="os-sync-block" aria-label={`${name} message sync`}>
      <div className="os-setting-row">
        <div className="os-grow">
          <p className="os-card-title">Sync full messages to your Ostrel account</p>
          {/* Where nothing could sync, the block promises no copy: it says why where the switch would stand. */}
          {!withoutReader && (
            <p className="os-note">
              Copies full {name} message text, photos, videos and files to your private Ostrel account, so you can read them in Ostrel on the web and on your
              phone. Direct chats only. Disappearing, view-once and vanish-mode messages are never synced. Turning this off deletes what was synced.
            </p>
          )}
          {source === "telegram" && <p className="os-note">{telegramMediaText(server?.mediaTypes, server?.reachable === true, telegramHelper)}</p>}
        </div>
        {withoutReader ? (
          <p className="os-note">{kTelegramSyncNeedsHelper}</p>
        ) : (
          <Switch
            label="Sync full messages to your Ostrel account"
            checked={on || confirming}
            disabled={!owner || changing || (!on && !readable)}
            onChange={toggle}
          />
        )}
      </div>
      {confirming && !withoutReader && (
        <div role="group" aria-label={`Confirm ${name} message sync`} className="os-card">
          <p className="os-card-title">Sync your {name} messages to Ostrel?</p>
          <ul>
            <li>This is the most sensitive data Ostrel holds. It is encrypted in your Ostrel account.</li>
            <li>The Ostrel Agent and connected apps can’t use your synced messages.</li>
            <li>Ostrel copies the last 90 days first, then new messages while Ostrel is open on this computer.</li>
            <li>Disappearing, view-once and vanish-mode messages and group chats are never synced.</li>
            <li>Turn this off anytime to delete everything synced from {name}.</li>
          </ul>
          <div className="os-button-row">
            <Button variant="ghost" size="sm" disabled={changing} onClick={() => setConfirming(false)}>
              Not now
            </Button>
            <Button size="sm" disabled={changing} onClick={() => void configure(true)}>
              {changing ? "Turning on…" : "Sync my messages"}
            </Button>
          </div>
        </div>
      )}
      {!readable && !on && !withoutReader && (
        <p className="os-note">{source === "instagram" ? "Turn on the Instagram inbox first." : `Set ${name} to Read only first.`}</p>
      )}
      {!owner && <p className="os-note">Sign in to Ostrel to sync your messages.</p>}
      {!on && row?.lastError === "consent_revoked" && <p className="os-note">{syncErrorText("messages", "consent_revoked")}</p>}
      {on && row && row.allowed === false && (
        <p className="os-note">
          Paused. {source === "instagram" ? "Turn the Instagram inbox back on to resume." : `Set ${name} to Read only to resume.`}
        </p>
      )}
      {row?.purgePending && <p className="os-note">Deleting synced {name} messages from your Ostrel account…</p>}
      {on && owner && status?.grant === false && (
        <>
          <p className="os-note">Ostrel needs your permission to sync messages. In your browser, tick “Sync your messages”.</p>
          <GrantButton
            owner={owner}
            kind="messages"
            onGranted={() => {
              reload();
              invoke("message_archive_sync_now", { expectedOwner: owner }).catch(() => undefined);
            }}
            failed={(failure) => {
              const text = failureText(failure).trim();
              if (/permission was not granted/i.test(text)) return "Permission was not granted. Tick “Sync your messages” in your browser to allow it.";
              return text && text.length <= 240 ? text : "Could not connect message sync. Try again.";
            }}
          />
        </>
      )}
      {unavailable && (
        <p className="os-note">Message sync isn’t available on your Ostrel account yet. Your choice is saved and syncing starts automatically.</p>
      )}
      {on && owner && status?.grant !== false && !unavailable && row?.allowed !== false && (
        <div className="os-setting-row">
          <p className="os-note os-grow">{messageSyncLine(row ?? {}, nowMs())}</p>
          <Button variant="ghost" size="sm" onClick={() => invoke("message_archive_sync_now", { expectedOwner: owner }).catch(() => undefined)}>
            Sync now
          </Button>
        </div>
      )}
      {on && !unavailable && rowError && <p className="os-note os-tone-warn">{syncErrorText("messages", rowError, source)}</p>}
      {error && (
        <p role="alert" className="os-alert">
          {error}
        </p>
      )}
    </div>
  );
}
