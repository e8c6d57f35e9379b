"use client";

// The Telegram live connection card under Telegram in Local app access (an
// item of its list):
// the switch that lets Ostrel's own Telegram client run for the signed-in
// owner, and what the connection is doing. The status is read when the card
// is shown and on every change the back end announces; answers for another
// owner and answers older than the latest are dropped.

import { useCallback, useEffect, useRef, useState } from "react";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { Switch } from "@/components/shell/switch";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents, useBackendEvent } from "@/lib/events";

export interface TelegramLiveStatus {
  owner: string;
  installed: boolean;
  enabled: boolean;
  running: boolean;
  state: string;
  connection: string;
}

export const TelegramLiveTexts = {
  title: "Telegram live connection (Ostrel's own client)",
  about:
    "Signs this computer in as a Telegram session using Ostrel's own Telegram client, and receives your direct 1:1 chats into your Telegram message sync. It never sends read receipts, typing or online status by itself, and sends nothing unless you allow sending below and review each message. Groups, channels, bots and secret chats are excluded.",
  changeFailed: "Could not change the Telegram connection. Try again.",
} as const;

const kShownFailureChars = 160;

const kStateTexts: Record<string, string> = {
  running: "Receiving Telegram messages on this computer.",
  login: "Signing in to Telegram…",
  logout: "Signing out of Telegram…",
  backoff: "The Telegram helper stopped unexpectedly. Restarting shortly.",
  stopped: "Stopped.",
  helper_missing: "The Telegram helper is not built on this computer.",
  archive_not_ready: "Turn on “Sync full messages” for Telegram above to start receiving.",
  archive_unavailable: "Ostrel could not save Telegram messages on this computer, so the helper stopped. Nothing was lost.",
  relogin_required: "Telegram signed this computer out. Sign in again to resume.",
  unsupported:
    "Telegram no longer accepts this helper version or these API credentials. Rebuild the helper or check your credentials.",
  account_mismatch:
    "A different Telegram account answered than the one signed in, so nothing was synced. Sign out and sign in again.",
  protocol_error: "The Telegram helper sent something unexpected, so Ostrel stopped it.",
  account_dir: "Ostrel could not prepare its private Telegram folder on this computer.",
  store_key: "Ostrel could not unlock its Telegram session key in the keyring.",
  credentials_missing: "Add your Telegram API credentials first.",
  logged_in: "Signed in to Telegram.",
  signed_out: "Signed out of Telegram on this computer.",
};

const kConnectionTexts: Record<string, string> = {
  not_authorized: "Not signed in to Telegram.",
  connecting: "Connecting…",
  connected: "Connected.",
  disconnected: "Disconnected. Reconnecting automatically.",
  reconnecting: "Connection lost. Reconnecting…",
  auth_lost: "Telegram ended this computer’s session. Sign in again to resume.",
  logged_out: "Telegram signed this computer out. Sign in again to resume.",
  flood_wait: "Telegram asked Ostrel to slow down. Continuing automatically.",
  stopped: "Stopped.",
};

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// The status in an answer of `telegram_live_status` or of the switch, when
// it is this owner's.
export function telegramLiveStatusOf(answer: unknown, owner: string): TelegramLiveStatus | null {
  if (!answer || typeof answer !== "object") return null;
  const raw = answer as Record<string, unknown>;
  if (raw.owner !== owner) return null;
  return {
    owner,
    installed: raw.installed === true,
    enabled: raw.enabled === true,
    running: raw.running === true,
    state: text(raw.state),
    connection: text(raw.connection),
  };
}

// The line that says what the connection is doing; "" when it is off.
export function telegramLiveLine(status: TelegramLiveStatus): string {
  if (status.running && kConnectionTexts[status.connection]) return kConnectionTexts[status.connection];
  if (status.state === "" || status.state === "off") return "";
  return kStateTexts[status.state] ?? "";
}

export function TelegramLiveCard() {
  const owner = useOstrelCloudOptional()?.identity?.sub ?? null;
  const [status, setStatus] = useState<TelegramLiveStatus | null>(null);
  const [changing, setChanging] = useState(false);
  const [failure, setFailure] = useState("");
  const latest = useRef(0);

  const read = useCallback(() => {
    if (!owner) return;
    const asked = ++latest.current;
    invoke("telegram_live_status", { expectedOwner: owner }).then(
      (answer) => {
        if (asked === latest.current) setStatus(telegramLiveStatusOf(answer, owner));
      },
      () => {
        if (asked === latest.current) setStatus(null);
      },
    );
  }, [owner]);

  useEffect(() => {
    read();
  }, [read]);
  useBackendEvent(BackendEvents.telegramHelperChanged, read);

  if (!owner || !status?.installed) return null;

  function setEnabled(enabled: boolean) {
    if (!owner) return;
    const asked = ++latest.current;
    setChanging(true);
    setFailure("");
    invoke("telegram_live_set_enabled", { expectedOwner: owner, enabled })
      .then(
        (answer) => {
          const next = telegramLiveStatusOf(answer, owner);
          if (next && asked === latest.current) setStatus(next);
        },
        (error) => {
          const reason = failureText(error).trim();
          setFailure(reason !== "" && reason.length < kShownFailureChars ? reason : TelegramLiveTexts.changeFailed);
        },
      )
      .finally(() => setChanging(false));
  }

  const line = status.enabled ? telegramLiveLine(status) : "";
  return (
    <li>
      <section className="os-card" aria-label={TelegramLiveTexts.title}>
        <h3 className="os-card-title">{TelegramLiveTexts.title}</h3>
        <p className="os-muted">{TelegramLiveTexts.about}</p>
        <Switch label="Telegram live connection" checked={status.enabled} disabled={changing} onChange={setEnabled} />
        {line && <p className="os-status-line">{line}</p>}
        {failure && (
          <p role="alert" className="os-alert">
            {failure}
          </p>
        )}
      </section>
    </li>
  );
}
