"use client";

// The Instagram DMs card on the Local app access page: contact updates from
// Instagram direct messages, when "Sync now" may run and why not, Instagram's
// sending switch and disconnecting Instagram on this computer.

import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { NativeSendingSwitch } from "@/components/devices/sending_switch";
import { GrantButton, useSourceStatus } from "@/components/sync/sync_blocks";
import { forgetInstagramInbox } from "@/components/instagram/conversation";
import { instagramQueue } from "@/components/instagram/request_queue";
import {
  contactUpdateLine,
  instagramSyncNow,
  rereadDelayMs,
  syncErrorText,
  type LiveSync,
  type SavedSync,
  type SyncNowAnswer,
} from "@/components/sync/sync_texts";

interface InstagramRow {
  saved?: SavedSync;
  live?: LiveSync;
  enabled?: boolean;
  connected?: boolean;
  inboxEnabled?: boolean;
  scansPaused?: boolean;
  syncNow?: SyncNowAnswer;
}

interface Status {
  owner?: string;
  grant?: boolean;
  sources?: { instagram?: InstagramRow };
}

const kTitle = "Update Ostrel contacts with last interaction (metadata only)";

// A failure's own text when it is short, else the card's sentence.
function shortFailure(failure: unknown, fallback: string): string {
  const text = failureText(failure).trim();
  return text !== "" && text.length < 200 ? text : fallback;
}

export function InstagramDmsCard({ owner, nowMs = Date.now }: { owner: string | null; nowMs?: () => number }) {
  const { status, reload } = useSourceStatus<Status>("interaction_sync_status", BackendEvents.interactionSyncChanged, owner, "instagram", true);
  const [syncNow, setSyncNow] = useState<SyncNowAnswer | null>(null);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState("");
  const [disconnect, setDisconnect] = useState<"idle" | "confirm" | "working">("idle");
  const row = owner ? status?.sources?.instagram : undefined;
  const on = row?.enabled === true;
  const connected = row?.connected === true;
  const inbox = row?.inboxEnabled === true;

  // A status read replaces the answer of the last "Sync now".
  useEffect(() => setSyncNow(null), [status]);
  const current = syncNow ?? row?.syncNow;
  // While `retryAt` lies ahead the status is read again, re-armed after every read.
  const retryAt = current?.retryAt;
  useEffect(() => {
    const delay = rereadDelayMs(retryAt, nowMs());
    if (delay === null) return;
    const timer = setTimeout(reload, delay);
    return () => clearTimeout(timer);
  }, [retryAt, reload, status, nowMs]);

  async function set(enabled: boolean) {
    if (!owner) return;
    setChanging(true);
    setError("");
    try {
      await invoke("instagram_interaction_sync_set", { expectedOwner: owner, enabled });
    } catch (failure) {
      setError(shortFailure(failure, "Could not change Instagram contact updates."));
    } finally {
      setChanging(false);
      reload();
    }
  }

  async function disconnectInstagram() {
    setDisconnect("working");
    setError("");
    try {
      // In the window's one line of Instagram requests, after any read
      // already waiting; what the window read of the inbox goes with it.
      await instagramQueue().run({ action: "disconnect", handle: null });
      if (owner) forgetInstagramInbox(owner);
      setDisconnect("idle");
    } catch (failure) {
      setDisconnect("confirm");
      setError(shortFailure(failure, "Could not disconnect Instagram."));
    } finally {
      reload();
    }
  }

  const running = row?.live?.state === "running";
  const now = instagramSyncNow(current ?? undefined, running, nowMs());
  const rowError = row?.live?.error || row?.saved?.lastError;
  let hint = "";
  if (!on) {
    if (!owner) hint = "Sign in to Ostrel to start updating contacts.";
    else if (!connected) hint = "Connect Instagram first.";
    else if (!inbox) hint = "Turn on the Instagram inbox first (Instagram → Inbox).";
  } else if (row?.scansPaused) {
    hint = "Automatic Instagram scans are paused. Resume them in Instagram to update contacts from DMs.";
  }
  return (
    <section className="os-card" aria-label="Instagram DMs">
      <div className="os-setting-row">
        <div className="os-grow">
          <h3 className="os-card-title">Instagram DMs</h3>
          <p className="os-card-title">{kTitle}</p>
          <p className="os-note">
            For contacts linked to an Instagram account, or the one contact with that saved username: sent or received, and the day of the newest message in
            each direct conversation. Never message text, usernames, group or vanish-mode chats, or unmatched people. Checks at most every 6 hours while
            Ostrel is open; Sync now checks right away, at most every 10 minutes. If Instagram asks to verify your account, it stops and waits a day.
          </p>
        </div>
        <Switch label={kTitle} checked={on} disabled={!owner || changing || (!on && !(connected && inbox))} onChange={(next) => void set(next)} />
      </div>
      {hint && <p className="os-note">{hint}</p>}
      {on && owner && status?.grant === false && (
        <>
          <p className="os-note">Ostrel needs your permission to update last-interaction history. In your browser, tick “Update last-interaction history”.</p>
          <GrantButton
            owner={owner}
            kind="interactions"
            onGranted={reload}
            failed={() => "Permission was not granted. Tick “Update last-interaction history” in your browser to allow it."}
          />
        </>
      )}
      {on && owner && status && status.grant !== false && (
        <>
          <div className="os-setting-row">
            <p className="os-note os-grow">{contactUpdateLine(row?.saved, row?.live, nowMs())}</p>
            <Button
              variant="ghost"
              size="sm"
              disabled={!now.enabled}
              onClick={() =>
                invoke<SyncNowAnswer | null>("instagram_interaction_sync_now", { expectedOwner: owner }).then(
                  (answer) => answer && setSyncNow(answer),
                  () => undefined,
                )
              }
            >
              Sync now
            </Button>
          </div>
          {now.note && <p className="os-note">{now.note}</p>}
          {rowError && <p className="os-note os-tone-warn">{syncErrorText("instagram", rowError)}</p>}
        </>
      )}
      {connected && (
        <>
          <NativeSendingSwitch platform="instagram" owner={owner} />
          {disconnect === "idle" ? (
            <Button variant="outline" size="sm" onClick={() => setDisconnect("confirm")}>
              Disconnect Instagram
            </Button>
          ) : (
            <div role="group" aria-label="Disconnect Instagram" className="os-inline-dialog">
              <p>
                Disconnect Instagram on this computer? Ostrel deletes your Instagram sign-in from the keyring and stops reading Instagram until you connect
                again. Instagram messages kept on this computer are deleted; other saved Instagram data stays. Message sync stays on until you turn it off;
                turning it off deletes what was synced.
              </p>
              <div className="os-button-row">
                <Button variant="ghost" size="sm" disabled={disconnect === "working"} onClick={() => setDisconnect("idle")}>
                  Keep connected
                </Button>
                <Button size="sm" disabled={disconnect === "working"} onClick={() => void disconnectInstagram()}>
                  {disconnect === "working" ? "Disconnecting…" : "Disconnect Instagram"}
                </Button>
              </div>
            </div>
          )}
        </>
      )}
      {error && (
        <p role="alert" className="os-alert">
          {error}
        </p>
      )}
    </section>
  );
}
