"use client";

// The WhatsApp research helper card under WhatsApp in Local app access: the
// switch that runs the helper for the signed-in owner, the engine it uses,
// linking this computer as a WhatsApp device with a code scanned on the
// phone, the security-code warnings and the sending switch. The status is
// read when the card is shown and on every change the back end announces;
// answers older than the latest are dropped.

import { useState } from "react";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { AskFirst } from "@/components/devices/ask_first";
import { LinkCode } from "@/components/devices/link_code";
import { SendingSwitch } from "@/components/devices/sending_switch";
import { kConfirmFailed, kShownConfirmFailureChars, SecurityCodeWarning } from "@/components/devices/security_code";
import { useHelperStatus } from "@/components/devices/use_helper_status";
import { BackendEvents } from "@/lib/events";

export type WhatsAppEngine = "go" | "rust";

export interface WhatsAppIdentityChange {
  peer: string;
  phone: string;
}

export interface WhatsAppHelperStatus {
  installed: boolean;
  enabled: boolean;
  engine: WhatsAppEngine;
  engines: { go: boolean; rust: boolean };
  running: boolean;
  state: string;
  connection: string;
  pairingActive: boolean;
  pairing: { state: string; qr: { size: number; modules: string } | null };
  identityChanges: WhatsAppIdentityChange[];
  sendEnabled: boolean;
  canSend: boolean;
}

export const WhatsAppHelperTexts = {
  title: "WhatsApp research helper",
  about:
    "Research build only. Links this computer as a WhatsApp device to receive new messages, history and attachments into your WhatsApp message sync. It sends nothing unless you allow sending below and review each message. Turning it off stops the helper.",
  changeFailed: "Could not change the WhatsApp helper. Try again.",
  confirmFailed: kConfirmFailed,
  engineMissing: "The experimental Ostrel engine is not built on this computer. Choose the standard helper engine, or build this engine first.",
} as const;

export const ENGINES: Record<WhatsAppEngine, { name: string; about: string }> = {
  go: { name: "Standard helper engine", about: "The default WhatsApp helper, the one most tested with linked devices." },
  rust: {
    name: "Ostrel engine (experimental)",
    about: "Ostrel's own clean-room WhatsApp engine. It is newer and less tested, and follows the same rules: it receives, and sends only messages you review.",
  },
};

const kStateTexts: Record<string, string> = {
  off: "Off.",
  running: "Receiving WhatsApp messages on this computer.",
  pairing: "Waiting for you to scan the code.",
  backoff: "The helper stopped unexpectedly. Restarting shortly.",
  stopped: "Stopped.",
  helper_missing: "The research helper is not built on this computer.",
  archive_not_ready: "Turn on “Sync full messages” for WhatsApp first.",
  archive_unavailable: "Ostrel could not save WhatsApp messages on this computer, so the helper stopped. Nothing was lost.",
  relink_required: "WhatsApp signed this computer out. Link WhatsApp again to resume.",
  unsupported: "This helper version is no longer supported by WhatsApp. Rebuild it.",
  account_mismatch: "A different WhatsApp account answered than the one linked, so nothing was synced. Link WhatsApp again.",
  protocol_error: "The helper sent something unexpected, so Ostrel stopped it.",
  account_dir: "Ostrel could not prepare its private WhatsApp folder on this computer.",
  store_key: "Ostrel could not unlock its WhatsApp session key in the keyring.",
  engine_switched: "Engine changed. Link WhatsApp to connect this engine.",
};

const kConnectionTexts: Record<string, string> = {
  not_paired: "Not linked yet.",
  connecting: "Connecting…",
  connected: "Connected.",
  disconnected: "Disconnected. Reconnecting automatically.",
  reconnecting: "Reconnecting…",
  keepalive_timeout: "Connection timed out. Reconnecting automatically.",
  stream_replaced: "WhatsApp is open in another helper. This one stopped.",
  logged_out: "WhatsApp signed this computer out. Link WhatsApp again to resume.",
  outdated: "WhatsApp says this helper is outdated. Rebuild it.",
  banned: "WhatsApp blocked this account from linked devices.",
};

const kPairingTexts: Record<string, string> = {
  paired: "Linked. Ostrel is receiving new messages and history.",
  already_paired: "Already linked.",
  timeout: "The code expired. Try again.",
  cancelled: "Linking cancelled.",
  failed: "Linking failed. Try again.",
};

const kNeutral = new Set(["off", "stopped", "running", "pairing", "connecting", "reconnecting", "not_paired", "cancelled"]);
const kGood = new Set(["connected", "paired", "already_paired"]);

const kShownFailureChars = 120;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const record = (value: unknown): Record<string, unknown> => (value && typeof value === "object" ? (value as Record<string, unknown>) : {});

// The status in an answer of `whatsapp_helper_status` or of an action.
export function whatsAppHelperStatusOf(answer: unknown): WhatsAppHelperStatus | null {
  if (!answer || typeof answer !== "object") return null;
  const raw = answer as Record<string, unknown>;
  const engines = record(raw.engines);
  const pairing = record(raw.pairing);
  const qr = record(pairing.qr);
  const size = typeof qr.size === "number" ? qr.size : 0;
  const modules = text(qr.modules);
  return {
    installed: raw.installed === true,
    enabled: raw.enabled === true,
    engine: raw.engine === "rust" ? "rust" : "go",
    engines: { go: engines.go === true, rust: engines.rust === true },
    running: raw.running === true,
    state: text(raw.state),
    connection: text(raw.connection),
    pairingActive: raw.pairingActive === true,
    pairing: { state: text(pairing.state), qr: size > 0 && modules.length === size * size ? { size, modules } : null },
    identityChanges: (Array.isArray(raw.identityChanges) ? raw.identityChanges : [])
      .map(record)
      .map((change) => ({ peer: text(change.peer), phone: text(change.phone) }))
      .filter((change) => change.peer !== ""),
    sendEnabled: raw.sendEnabled === true,
    canSend: record(raw.capabilities).send === true,
  };
}

export function whatsAppTone(key: string): string {
  if (kGood.has(key)) return "os-tone-good";
  return kNeutral.has(key) || key === "" ? "" : "os-tone-warn";
}

// The status line while enabled, with the value its colour follows.
export function whatsAppHelperLine(status: WhatsAppHelperStatus): { text: string; key: string } {
  if (status.running && kConnectionTexts[status.connection]) return { text: kConnectionTexts[status.connection], key: status.connection };
  if (status.state === "helper_missing" && status.engine === "rust") return { text: WhatsAppHelperTexts.engineMissing, key: status.state };
  return { text: kStateTexts[status.state] ?? "", key: status.state };
}

export function whatsAppPairingText(state: string): string {
  return kPairingTexts[state] ?? "";
}

export function WhatsAppHelperCard() {
  const owner = useOstrelCloudOptional()?.identity?.sub ?? null;
  const { status, busy, failure, act } = useHelperStatus(owner, "whatsapp_helper_status", BackendEvents.whatsappHelperChanged, whatsAppHelperStatusOf, {
    fallback: WhatsAppHelperTexts.changeFailed,
    limit: kShownFailureChars,
  });
  const [askEngine, setAskEngine] = useState<WhatsAppEngine | null>(null);
  const [dismissed, setDismissed] = useState<string[]>([]);

  if (!owner || !status?.installed) return null;

  const showEngines = status.engines.rust || status.engine === "rust";
  const line = whatsAppHelperLine(status);
  const qr = status.pairingActive ? status.pairing.qr : null;
  const outcome = status.pairingActive ? "" : whatsAppPairingText(status.pairing.state);
  return (
    <section className="os-card" aria-label={WhatsAppHelperTexts.title}>
      <div className="os-setting-row">
        <div className="os-grow">
          <h3 className="os-card-title">{WhatsAppHelperTexts.title}</h3>
          <p className="os-muted">{WhatsAppHelperTexts.about}</p>
        </div>
        <Switch label={WhatsAppHelperTexts.title} checked={status.enabled} disabled={busy} onChange={(on) => void act("whatsapp_helper_set_enabled", { enabled: on })} />
      </div>
      {showEngines && (
        <div role="radiogroup" aria-label="WhatsApp engine" className="os-sync-block">
          <p className="os-card-title">WhatsApp engine</p>
          {(Object.keys(ENGINES) as WhatsAppEngine[]).map((engine) => (
            <div key={engine} className="os-field">
              <label>
                <input
                  type="radio"
                  name="whatsapp-engine"
                  checked={status.engine === engine}
                  disabled={busy || !status.engines[engine]}
                  onChange={() => engine !== status.engine && setAskEngine(engine)}
                />{" "}
                {ENGINES[engine].name}
              </label>
              <span className="os-note">{ENGINES[engine].about}</span>
            </div>
          ))}
          {askEngine && (
            <AskFirst
              label="Switch engine"
              question={`Switch to ${ENGINES[askEngine].name}? Each engine is a separate linked device: switching stops the helper, turns sending off, and you link WhatsApp again for this engine. The other engine’s link stays on this computer until you remove it in WhatsApp on your phone.`}
              keep="Keep current engine"
              go="Switch engine"
              busy={busy}
              onKeep={() => setAskEngine(null)}
              onGo={() => {
                setAskEngine(null);
                void act("whatsapp_helper_set_engine", { engine: askEngine });
              }}
            />
          )}
        </div>
      )}
      {status.enabled && (
        <>
          {line.text && <p className={`os-status-line ${whatsAppTone(line.key)}`}>{line.text}</p>}
          {qr && (
            <div className="os-sync-block">
              <p className="os-card-title">Scan with WhatsApp on your phone</p>
              <p className="os-note">In WhatsApp, open Settings → Linked devices → Link a device, then scan this code.</p>
              <LinkCode size={qr.size} modules={qr.modules} label="WhatsApp link code" />
            </div>
          )}
          {outcome && <p className={`os-note ${whatsAppTone(status.pairing.state)}`}>{outcome}</p>}
          {status.pairingActive ? (
            <Button variant="ghost" size="sm" disabled={busy} onClick={() => void act("whatsapp_helper_cancel_pair")}>
              Cancel linking
            </Button>
          ) : (
            <Button size="sm" disabled={busy} onClick={() => void act("whatsapp_helper_pair")}>
              Link WhatsApp
            </Button>
          )}
          {status.identityChanges
            .filter((change) => !dismissed.includes(change.peer))
            .map((change) => (
              <SecurityCodeWarning
                key={change.peer}
                change={change}
                busy={busy}
                notNow={() => setDismissed((list) => [...list, change.peer])}
                confirm={() =>
                  void act("whatsapp_helper_confirm_identity", { peer: change.peer }, { fallback: kConfirmFailed, limit: kShownConfirmFailureChars })
                }
              />
            ))}
          <SendingSwitch
            platform="whatsapp"
            on={status.sendEnabled}
            ready={status.canSend}
            busy={busy}
            set={(on) => void act("whatsapp_helper_set_send", { enabled: on })}
          />
        </>
      )}
      {failure && (
        <p role="alert" className="os-alert">
          {failure}
        </p>
      )}
    </section>
  );
}
