"use client";

// The Computer use section: Quick ask and "Ostrel it", both off until the
// owner turns them on, with the system permissions they need. Every change
// is saved in the owner's record and sent to the back end with the chosen
// runtime; a failed change puts the previous choices back.

import { useEffect, useRef, useState } from "react";
import { invoke, isDesktop } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { BackendEvents, useBackendEvent } from "@/lib/events";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { mayRead } from "@/components/permissions/permission_settings";
import { Button } from "@/components/shell/button";
import { Pills } from "@/components/shell/pills";
import { Switch } from "@/components/shell/switch";
import {
  configureComputerInput,
  granted,
  itOutcome,
  itOutcomeSucceeded,
  itRuntimeName,
  itShortcutChoices,
  missingPermissions,
  missingText,
  readComputerUse,
  saveComputerUse,
  selectedRuntime,
  shortcutLabel,
  SHORTCUTS,
  TAP_KEYS,
  tapKeyLabel,
  TRIGGERS,
  type ComputerInputStatus,
  type ComputerUseSettings,
  type ItOutcome,
  type Permission,
} from "@/components/computer_use/computer_use_settings";

const kSaveFailed = "This setting could not be saved. Try again.";

export function ComputerUseSection() {
  const account = useOstrelCloudOptional();
  const owner = account?.identity?.sub ?? null;
  const permissions = usePermissionsOptional();
  const [settings, setSettings] = useState<ComputerUseSettings>(() => readComputerUse(owner));
  const [status, setStatus] = useState<ComputerInputStatus | null>(null);
  const [outcome, setOutcome] = useState<ItOutcome | null>(null);
  const [error, setError] = useState("");
  const shown = useRef(true);
  const messagesReadable = permissions ? mayRead(permissions.settings, "messages") : false;
  const runtime = owner ? selectedRuntime(owner).runtime : "codex";

  // The section is made anew for each owner; until the account is known, the
  // owner arrives after the first render.
  useEffect(() => setSettings(readComputerUse(owner)), [owner]);
  useEffect(() => {
    shown.current = true;
    if (isDesktop()) invoke<ComputerInputStatus | null>("computer_input_status").then((answer) => shown.current && setStatus(answer), () => undefined);
    return () => {
      shown.current = false;
    };
  }, []);
  useBackendEvent(BackendEvents.it, (payload) => {
    const next = itOutcome(payload);
    if (next) setOutcome(next);
  });

  const change = async (patch: Partial<ComputerUseSettings>, ask: readonly Permission[] = []) => {
    if (!owner) {
      setError("Sign in to Ostrel to change these settings.");
      return;
    }
    const previous = settings;
    const next = { ...settings, ...patch };
    setSettings(next);
    setError("");
    try {
      if (!saveComputerUse(owner, next)) throw new Error("");
      let latest = await configureComputerInput(owner, next, selectedRuntime(owner));
      for (const permission of missingPermissions(latest, ask)) {
        latest = await invoke<ComputerInputStatus | null>("computer_input_request", { kind: permission });
      }
      if (shown.current) setStatus(latest);
    } catch (failure) {
      saveComputerUse(owner, previous);
      if (!shown.current) return;
      setSettings(previous);
      setError(shownFailure(failure, kSaveFailed));
    }
  };

  const allow = async (permission: Permission) => {
    setError("");
    try {
      const answer = await invoke<ComputerInputStatus | null>("computer_input_request", { kind: permission });
      if (shown.current) setStatus(answer);
    } catch (failure) {
      if (shown.current) setError(shownFailure(failure, "Your system settings could not be opened."));
    }
  };
  const checkAgain = async () => {
    setError("");
    try {
      const answer = await invoke<ComputerInputStatus | null>("computer_input_status");
      if (shown.current) setStatus(answer);
    } catch {
      if (shown.current) setError("Permission status is unavailable.");
    }
  };

  const quickLabel = shortcutLabel(settings.shortcut);
  const doubleTap = settings.trigger === "double_tap";
  const bothGranted = granted(status, "accessibility") && granted(status, "screen_recording");
  const permissionRow = (permission: Permission, title: string, text: string) => (
    <div className="os-row" aria-label={title} role="group">
      <span className="os-grow">
        <span className="os-row-title">{title}</span>
        <span className="os-muted"> {text}</span>
      </span>
      {granted(status, permission) ? (
        <span className="os-tone-good">Allowed</span>
      ) : missingText(status) ? (
        <span className="os-muted" role="note">
          {missingText(status)}
        </span>
      ) : (
        <Button variant="outline" size="sm" disabled={!status} onClick={() => void allow(permission)}>
          {status ? "Allow" : "Checking…"}
        </Button>
      )}
    </div>
  );

  return (
    <div className="os-computer-use">
      <h2>Computer use</h2>
      <p className="os-muted">Everything here is off until you turn it on. Ostrel asks your system for a permission only when a feature needs it.</p>

      <section className="os-card" aria-label="Quick ask">
        <div className="os-row">
          <h3 className="os-card-title os-grow">Quick ask</h3>
          <Switch checked={settings.quickAsk} label="Quick ask" onChange={(on) => void change({ quickAsk: on })} />
        </div>
        <p className="os-muted">
          {`Press ${quickLabel} anywhere to ask Ostrel from a small panel at the top of your screen. Ostrel answers in Auto mode, one question at a time. Changes still wait for your approval in Ostrel.`}
        </p>
        {settings.quickAsk && (
          <>
            <Pills label="Quick ask shortcut" value={settings.shortcut} choices={SHORTCUTS} onChange={(shortcut) => void change({ shortcut })} />
            {status?.quickAsk?.error ? (
              <p role="alert">{status.quickAsk.error}</p>
            ) : status?.quickAsk?.registered ? (
              <p className="os-muted">{`Ready. Press ${quickLabel} to open Quick ask.`}</p>
            ) : null}
            <p className="os-muted">Typing only for now. Quick ask needs no extra system permission.</p>
          </>
        )}
      </section>

      <section className="os-card" aria-label="Ostrel it">
        <div className="os-row">
          <h3 className="os-card-title os-grow">Ostrel it</h3>
          <Switch
            checked={settings.ostrelIt}
            label="Ostrel it"
            onChange={(on) => void change({ ostrelIt: on }, on ? ["accessibility", "screen_recording"] : [])}
          />
        </div>
        <p className="os-muted">
          {`One action for whatever you are looking at. In a conversation, Ostrel drafts a reply in your voice with ${itRuntimeName(runtime)}; in another writing field, it writes what the field needs. Ostrel captures the screen under your pointer once, pastes the text, and puts your clipboard back. It never sends or submits.`}
        </p>
        {settings.ostrelIt && (
          <>
            <Pills label="Start Ostrel it with" value={settings.trigger} choices={TRIGGERS} onChange={(trigger) => void change({ trigger })} />
            {doubleTap ? (
              <Pills label="Double-tap key" value={settings.tapKey} choices={TAP_KEYS} onChange={(tapKey) => void change({ tapKey })} />
            ) : (
              <Pills label="Ostrel it shortcut" value={settings.itShortcut} choices={itShortcutChoices(settings)} onChange={(itShortcut) => void change({ itShortcut })} />
            )}
            <p className="os-muted">
              {`${doubleTap ? `Double-tap ${tapKeyLabel(settings.tapKey)}` : `Press ${shortcutLabel(settings.itShortcut)}`}. You can also choose Ostrel it from the Ostrel tray icon${settings.quickAsk ? " or the Quick ask panel" : ""}. Forms are recognised but not filled yet.`}
            </p>
            {status?.ostrelIt?.shortcutError && <p role="alert">{status.ostrelIt.shortcutError}</p>}
            {permissionRow(
              "accessibility",
              "Accessibility",
              doubleTap
                ? "Lets Ostrel notice the double tap and paste the text. Ostrel reads only which modifier key you pressed, never what you type."
                : "Lets Ostrel paste the text into your app.",
            )}
            {permissionRow(
              "screen_recording",
              "Screen capture",
              "Lets Ostrel capture the display under your pointer once each time you Ostrel it. The image is deleted after drafting and never saved.",
            )}
            <div className="os-row">
              <Button variant="ghost" size="sm" onClick={() => void checkAgain()}>
                Check again
              </Button>
              {bothGranted && (
                <span className="os-muted">
                  {doubleTap && status?.ostrelIt?.listening !== true ? "Allowed. Restart Ostrel if double taps are not noticed." : "Ready."}
                </span>
              )}
            </div>
            <div className="os-row" role="group" aria-label="Use my sent iMessages as writing examples">
              <span className="os-grow">
                <span className="os-row-title">Use my sent iMessages as writing examples</span>
                <span className="os-muted">
                  {messagesReadable
                    ? " Each time, Ostrel reads up to 25 of your own recent sent iMessages, never messages you received, so the text sounds like you. They are read fresh and not saved."
                    : " Set iMessage to Read only in Integrations first. Without examples, Ostrel writes in a friendly, natural tone."}
                </span>
              </span>
              <Switch
                checked={messagesReadable && settings.writingSamples}
                disabled={!messagesReadable}
                label="Use my sent iMessages as writing examples"
                onChange={(on) => void change({ writingSamples: on })}
              />
            </div>
            {runtime === "local" && (
              <p className="os-warning">Ostrel it needs Codex or Claude Code, because local models in Ostrel do not take images yet. Choose one in the Ostrel Agent.</p>
            )}
            {outcome && <p className={itOutcomeSucceeded(outcome) ? "os-tone-good" : "os-tone-warn"}>{outcome.message}</p>}
          </>
        )}
      </section>

      <section className="os-card" aria-label="Let Ostrel use your computer (beta)">
        <div className="os-row">
          <h3 className="os-card-title os-grow">Let Ostrel use your computer (beta)</h3>
          <Switch checked={false} disabled label="Let Ostrel use your computer (beta)" />
        </div>
        <p className="os-muted">
          Not available in this build yet. When it arrives, Ostrel will ask before every action, stop for payments, passwords, deletions and sends,
          and show when it is in control with a stop key.
        </p>
      </section>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
