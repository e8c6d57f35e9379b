"use client";

// The per-messenger switch "Send <app> messages from Ostrel". Turning it on
// asks for consent first and sends nothing until allowed; turning it off
// takes effect at once. The native form reads and sets the messenger's own
// sending status.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";

export type SendingPlatform = "whatsapp" | "instagram" | "signal" | "telegram";

interface Definition {
  app: string;
  description: string;
  consent: string[];
  errorFallback: string;
  // Whether sending goes out now: [ready, not yet].
  readyLines?: [string, string];
}

export const SENDING: Record<SendingPlatform, Definition> = {
  whatsapp: {
    app: "WhatsApp",
    description: "Send reviewed messages straight from Ostrel: there is no WhatsApp app on Linux to open them in, so this is how WhatsApp messages are sent from here. Each one waits for you to confirm it. Auto-replies never use this.",
    consent: [
      "Messages are sent from your WhatsApp account by this computer as a linked device, only after you review and confirm each one.",
      "This helper is an unofficial WhatsApp client. Using one may lead WhatsApp to restrict your account.",
      "Auto-replies never use it. Ostrel shows whether WhatsApp accepted each message; delivery stays unverified.",
    ],
    errorFallback: "Could not change WhatsApp sending.",
    readyLines: [
      "Sending is ready. Reviewed WhatsApp messages send from Ostrel.",
      "Sending is allowed. Until WhatsApp connects here, reviewed messages cannot be sent.",
    ],
  },
  instagram: {
    app: "Instagram",
    description:
      "Reply drafts for Instagram can be sent from your Instagram account, one message at a time, only after you review the exact text. Direct conversations only. Auto-replies never use this.",
    consent: [
      "Each message is sent from your Instagram account only after you review it and choose Send from Ostrel.",
      "Ostrel uses an unofficial Instagram client, and Instagram may limit or suspend accounts that use one.",
      "Instagram does not confirm delivery to Ostrel.",
      "Auto-replies never send on Instagram. You can turn this off at any time.",
    ],
    errorFallback: "Could not change Instagram sending.",
  },
  signal: {
    app: "Signal",
    description:
      "Messages you write in Ostrel can be sent from your linked Signal account, one at a time, only after you review the exact text. Direct conversations only. Auto-replies never use this.",
    consent: [
      "Each message is sent from your linked Signal account only after you review it and choose Send from Ostrel.",
      "It goes out from this computer’s linked device, so it also appears on your phone.",
      "Signal does not confirm delivery to Ostrel.",
      "Auto-replies never send on Signal. You can turn this off at any time.",
    ],
    errorFallback: "Could not change Signal sending.",
  },
  telegram: {
    app: "Telegram",
    description:
      "Send messages you write in Ostrel from your Telegram account, one at a time, only after you review the exact text. Direct chats only. Auto-replies never use this.",
    consent: [
      "Each message is sent from your Telegram account by this computer’s Ostrel session, only after you review the exact text and confirm it.",
      "Sent messages also appear on your other Telegram devices.",
      "Ostrel shows whether Telegram accepted each message; delivery stays unverified.",
      "Auto-replies never use it. You can turn this off at any time.",
    ],
    errorFallback: "Could not change Telegram sending.",
    readyLines: ["Sending is ready. Reviewed Telegram messages send from Ostrel.", "Sending is allowed; waiting for the Telegram connection."],
  },
};

export interface NativeSendStatus {
  owner?: string;
  enabled?: boolean;
  connected?: boolean;
  access?: boolean;
  helperAvailable?: boolean;
}

// Where signal-cli is looked for on this computer and how it gets there on
// Debian, which does not package it.
export const SIGNAL_CLI_PLACES =
  "Ostrel looks for signal-cli 0.14.9 only at /usr/local/bin/signal-cli and /usr/bin/signal-cli: on Debian, unpack the Linux native build from its release on github.com/AsamK/signal-cli into /usr/local/bin";

// What must happen before the native switch can be turned on; "" when nothing.
export function nativePrerequisite(platform: "instagram" | "signal", status: NativeSendStatus): string {
  if (platform === "instagram") return status.connected ? "" : "Connect Instagram first.";
  if (status.helperAvailable === false) return `Install signal-cli first. ${SIGNAL_CLI_PLACES}.`;
  return status.access ? "" : "Enable Read only and link Signal first.";
}

export function SendingSwitch({
  platform,
  on,
  set,
  busy = false,
  prerequisite = "",
  ready,
}: {
  platform: SendingPlatform;
  on: boolean;
  set(enabled: boolean): void;
  busy?: boolean;
  prerequisite?: string;
  ready?: boolean;
}) {
  const definition = SENDING[platform];
  const [asking, setAsking] = useState(false);
  const title = `Send ${definition.app} messages from Ostrel`;
  return (
    <div className="os-sync-block" aria-label={title}>
      <div className="os-setting-row">
        <div className="os-grow">
          <p className="os-card-title">{title}</p>
          <p className="os-note">{definition.description}</p>
        </div>
        <Switch
          label={title}
          checked={on}
          disabled={busy || asking || (!on && prerequisite !== "")}
          onChange={(next) => {
            if (next) setAsking(true);
            else {
              setAsking(false);
              set(false);
            }
          }}
        />
      </div>
      {!on && prerequisite && <p className="os-note">{prerequisite}</p>}
      {on && definition.readyLines && ready !== undefined && (
        <p className={`os-note${ready ? " os-tone-good" : ""}`}>{definition.readyLines[ready ? 0 : 1]}</p>
      )}
      {asking && (
        <div role="group" aria-label={`Allow sending ${definition.app} messages`} className="os-card">
          <p className="os-card-title">Allow Ostrel to send {definition.app} messages?</p>
          <ul>
            {definition.consent.map((point) => (
              <li key={point}>{point}</li>
            ))}
          </ul>
          <div className="os-button-row">
            <Button variant="ghost" size="sm" onClick={() => setAsking(false)}>
              Not now
            </Button>
            <Button
              size="sm"
              onClick={() => {
                setAsking(false);
                set(true);
              }}
            >
              Allow sending
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

const kNativeCommands = {
  instagram: { status: "instagram_send_status", set: "instagram_send_set" },
  signal: { status: "signal_send_status", set: "signal_send_set" },
} as const;

export function NativeSendingSwitch({ platform, owner }: { platform: "instagram" | "signal"; owner: string | null }) {
  const [status, setStatus] = useState<NativeSendStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const generation = useRef(0);
  const commands = kNativeCommands[platform];
  const read = useCallback(() => {
    const ticket = ++generation.current;
    if (!owner) return;
    invoke<NativeSendStatus>(commands.status, { expectedOwner: owner }).then(
      (answer) => {
        if (ticket === generation.current) setStatus(answer?.owner === owner ? answer : null);
      },
      () => {
        if (ticket === generation.current) setStatus(null);
      },
    );
  }, [owner, commands.status]);
  useEffect(() => {
    read();
    return () => {
      generation.current += 1;
    };
  }, [read]);
  if (!owner || !status) return null;
  return (
    <>
      <SendingSwitch
        platform={platform}
        on={status.enabled === true}
        busy={busy}
        prerequisite={nativePrerequisite(platform, status)}
        set={async (enabled) => {
          setBusy(true);
          setError("");
          try {
            await invoke(commands.set, { expectedOwner: owner, enabled });
          } catch (failure) {
            const text = failureText(failure).trim();
            setError(text && text.length < 200 ? text : SENDING[platform].errorFallback);
          } finally {
            setBusy(false);
            read();
          }
        }}
      />
      {error && (
        <p role="alert" className="os-alert">
          {error}
        </p>
      )}
    </>
  );
}
