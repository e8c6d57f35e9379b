"use client";

// The Overnight settings section. It holds no settings of its own: it shows
// the back end's last status, saves only what changed, and reloads on every
// change the back end reports.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { Moon } from "lucide-react";
import { invoke, isDesktop } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { effectiveAccessMode, mayRead, readPermissionSettings } from "@/components/permissions/permission_settings";
import { useLocalModels } from "@/components/runtimes/use_local_models";
import { useOvernightStatus } from "@/components/overnight/overnight_status";
import { OvernightTimeField } from "@/components/overnight/overnight_time_field";
import { rowDateTime } from "@/components/readers/reader_kit";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import {
  BATTERY_CHOICES,
  LIMIT_CHOICES,
  OVERNIGHT_SOURCES,
  batteryText,
  digestSyncText,
  modelOptions,
  overnightTimeText,
  runLines,
  runningText,
  scheduleText,
  type OvernightSettingsValue,
  type OvernightSource,
} from "@/components/overnight/overnight_texts";
import "@/components/integrations/integrations.css";

// Where pkexec or systemd is missing, no administrator step can set a wake.
const kWakeUnavailable = "Waking is not available on this computer (it needs pkexec and systemd).";
const kIntro =
  "Each night, your local model reads what Ostrel ingested today and prepares a private digest plus up to 5 ready-to-press actions by morning. Message text stays on this computer. Nothing is sent or changed until you press a card.";

// Where a blocked source is turned on, when not in Local app access.
const kBlockedNotes: Partial<Record<OvernightSource, string>> = {
  instagram: "Access is Off: the Instagram inbox is off in Integrations → Instagram",
};

const kSourceNotes: Partial<Record<OvernightSource, string>> = {
  gmail: "Needs “Allow Gmail in chat”.",
  instagram: "Uses your saved Instagram inbox view.",
  photos: "Counts and places only; no photo is opened.",
};

function Row({ title, description, children }: { title: string; description?: string; children?: ReactNode }) {
  return (
    <div className="os-overnight-row">
      <div className="os-grow">
        <p className="os-card-title">{title}</p>
        {description && <p className="os-muted">{description}</p>}
      </div>
      {children}
    </div>
  );
}

function Heading() {
  return (
    <h2 className="os-section-heading">
      <Moon size={16} aria-hidden /> Ostrel Overnight
    </h2>
  );
}

export function OvernightSettings() {
  const account = useOstrelCloudOptional();
  const [desktop, setDesktop] = useState(() => isDesktop());
  useEffect(() => setDesktop(isDesktop()), []);
  const owner = account?.identity?.sub ?? null;
  if (!desktop || !owner) {
    return (
      <section className="os-card" aria-label="Ostrel Overnight">
        <h2 className="os-section-heading">Ostrel Overnight</h2>
        <p className="os-muted">{!desktop ? "Open the Ostrel desktop app to set up Overnight." : "Sign in to Ostrel to set up Overnight."}</p>
      </section>
    );
  }
  return <OvernightSection key={owner} owner={owner} />;
}

// Whether the owner's Instagram inbox is on, as a run finds it: false once
// the back end says it is off, null until it has answered.
function useInstagramInbox(owner: string): boolean | null {
  const [inbox, setInbox] = useState<boolean | null>(null);
  const [reloads, setReloads] = useState(0);
  useEffect(() => {
    let gone = false;
    invoke<{ owner?: unknown; inboxEnabled?: unknown } | null>("saved_recent_interactions", {
      expectedOwner: owner,
      source: "instagram",
      accessMode: "read_only",
    }).then(
      (answer) => {
        if (!gone && answer?.owner === owner) setInbox(answer.inboxEnabled === true);
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [owner, reloads]);
  const reload = (payload: unknown) => {
    if (isForOwner(payload, owner)) setReloads((n) => n + 1);
  };
  useBackendEvent(BackendEvents.interactionSyncChanged, reload, true);
  useBackendEvent(BackendEvents.overnightChanged, reload, true);
  return inbox;
}

function OvernightSection({ owner }: { owner: string }) {
  const overnight = useOvernightStatus(owner, true);
  const instagramInbox = useInstagramInbox(owner);
  const local = useLocalModels(true);
  const permissions = usePermissionsOptional();
  const access = permissions?.settings ?? readPermissionSettings();
  const [running, setRunning] = useState(0);
  const busy = running > 0;
  const [askingWake, setAskingWake] = useState(false);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const status = overnight.status;
  const settings = status?.settings;

  // Saves and actions run one after another, so that their answers come in
  // the order they were asked: the time field stays usable while another
  // save runs, and its save waits for that one.
  function run(work: () => Promise<unknown>, fallback: string): Promise<void> {
    setRunning((count) => count + 1);
    const done = queue.current.then(async () => {
      try {
        await work();
        overnight.setError("");
      } catch (failure) {
        overnight.setError(shownFailure(failure, fallback));
      } finally {
        setRunning((count) => count - 1);
      }
    });
    queue.current = done;
    return done;
  }
  const save = (update: Partial<OvernightSettingsValue>) => run(() => overnight.save(update), "Could not save Overnight settings");
  const act = (command: string, args: Record<string, unknown> = {}) =>
    run(() => invoke(command, { expectedOwner: owner, ...args }), "Overnight could not do that");

  const error = overnight.error ? (
    <p role="alert" className="os-alert">
      {overnight.error}
    </p>
  ) : null;
  if (!status || !settings) {
    return (
      <section className="os-card" aria-label="Ostrel Overnight">
        <Heading />
        <p className="os-muted">{kIntro}</p>
        {error}
        <p className="os-muted">Loading…</p>
      </section>
    );
  }

  const offered = local.ready && local.server ? local.server.models.map((model) => model.id) : [];
  const blocked = (source: OvernightSource) =>
    ((source === "messages" || source === "whatsapp") && effectiveAccessMode(access, source) === "off") ||
    (source === "photos" && !mayRead(access, "photos")) ||
    (source === "instagram" && instagramInbox === false);
  const time = overnightTimeText(settings.hour, settings.minute);
  const wakeShown = settings.wake && status.wakeScheduled;

  return (
    <section className="os-card" aria-label="Ostrel Overnight">
      <Heading />
      <p className="os-muted">{kIntro}</p>
      {error}
      <div className="os-card" aria-label="Schedule">
        <Row title="Run Ostrel Overnight" description={scheduleText(status)}>
          <Switch label="Run Ostrel Overnight" checked={settings.enabled} disabled={busy} onChange={(on) => void save({ enabled: on })} />
        </Row>
        <Row title="Time" description="Ostrel starts in the background at this time, then catches up within 6 hours if the computer was asleep.">
          <OvernightTimeField value={time} save={save} />
        </Row>
        <Row title="Only when plugged in" description="Scheduled runs also wait when the computer is warm, busy or in power saver mode.">
          <Switch label="Only when plugged in" checked={settings.requirePower} disabled={busy} onChange={(on) => void save({ requirePower: on })} />
        </Row>
        <Row title="Minimum battery" description="Skip the night below this level.">
          <select aria-label="Minimum battery" value={settings.minBattery} disabled={busy} onChange={(event) => void save({ minBattery: Number(event.target.value) })}>
            {BATTERY_CHOICES.map((percent) => (
              <option key={percent} value={percent}>
                {batteryText(percent)}
              </option>
            ))}
          </select>
        </Row>
        <Row title="Time limit" description="The computer is kept from idle sleep only while a run works, never longer than this.">
          <select aria-label="Time limit" value={settings.capMinutes} disabled={busy} onChange={(event) => void save({ capMinutes: Number(event.target.value) })}>
            {LIMIT_CHOICES.map((minutes) => (
              <option key={minutes} value={minutes}>
                {minutes} min
              </option>
            ))}
          </select>
        </Row>
        <Row
          title="Local model"
          description={
            local.ready ? `Runs on ${local.server?.label || "your local server"} on this computer.` : "Start Ollama, LM Studio or a llama.cpp server on this computer."
          }
        >
          <select aria-label="Overnight model" value={settings.model} disabled={busy} onChange={(event) => void save({ model: event.target.value })}>
            {modelOptions(status.preferredModels ?? [], offered, settings.model).map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </Row>
      </div>
      <div className="os-card" aria-label="Sources">
        <h3 className="os-card-title">Sources</h3>
        {OVERNIGHT_SOURCES.map((source) => {
          const off = blocked(source.id);
          return (
            <Row key={source.id} title={source.name} description={off ? kBlockedNotes[source.id] ?? "Access is Off in Local app access" : kSourceNotes[source.id]}>
              <Switch
                label={`Use ${source.name} overnight`}
                checked={!off && settings.sources?.[source.id] === true}
                disabled={off || busy}
                onChange={(on) => void save({ sources: { [source.id]: on } })}
              />
            </Row>
          );
        })}
      </div>
      <div className="os-card" aria-label="Privacy">
        <h3 className="os-card-title">Privacy</h3>
        <Row
          title="Sync the digest to your Ostrel account"
          description={`Redacted summaries and cards appear on web and iOS. Message text, contact details and card actions stay on this computer.${digestSyncText(status.latestDigest?.sync?.state)}`}
        >
          <Switch label="Sync the digest" checked={settings.syncDigest} disabled={busy} onChange={(on) => void save({ syncDigest: on })} />
        </Row>
        <Row
          title="Polish the digest with a frontier model"
          description="Off: everything runs on your local model. On: only redacted one-line summaries go to the model you pick."
        >
          <Switch
            label="Use a frontier model"
            checked={settings.frontier !== null && settings.frontier !== undefined}
            disabled={busy}
            onChange={(on) => void save({ frontier: on ? { runtime: "codex", model: null } : null })}
          />
        </Row>
        {settings.frontier && (
          <select
            aria-label="Frontier model"
            value={settings.frontier.runtime}
            disabled={busy}
            onChange={(event) => void save({ frontier: { runtime: event.target.value as "codex" | "claude", model: null } })}
          >
            <option value="codex">Codex</option>
            <option value="claude">Claude Code</option>
          </select>
        )}
      </div>
      <div className="os-card" aria-label="Wake this computer">
        <h3 className="os-card-title">Wake this computer (optional)</h3>
        <p className="os-muted">
          Without this, a sleeping computer runs Overnight when it next wakes (within the catch-up window). Waking it needs an administrator: your system
          asks for your password and sets one daily wake two minutes before {time}. Ostrel never keeps the computer awake past the time limit, and won’t
          replace another app’s wake schedule.
        </p>
        <div className="os-button-row">
          {status.wakeAvailable === false && !wakeShown ? (
            <p className="os-muted">{kWakeUnavailable}</p>
          ) : wakeShown ? (
            <Button variant="outline" disabled={busy} onClick={() => void run(() => overnight.setWake(false), "Overnight could not do that")}>
              Remove the wake schedule
            </Button>
          ) : askingWake ? (
            <>
              <Button
                disabled={busy || !settings.enabled}
                onClick={() => {
                  setAskingWake(false);
                  void run(() => overnight.setWake(true), "Overnight could not do that");
                }}
              >
                Continue to system prompt
              </Button>
              <Button variant="ghost" onClick={() => setAskingWake(false)}>
                Cancel
              </Button>
            </>
          ) : (
            <Button variant="outline" disabled={busy || !settings.enabled} onClick={() => setAskingWake(true)}>
              Wake this computer for Overnight…
            </Button>
          )}
        </div>
      </div>
      <div className="os-button-row">
        {status.running ? (
          <>
            <Button variant="outline" onClick={() => void act("overnight_cancel")}>
              Stop
            </Button>
            <span role="status" className="os-muted">
              {runningText(status.progress)}
            </span>
          </>
        ) : (
          <Button disabled={busy} onClick={() => void act("overnight_run_now")}>
            Run now
          </Button>
        )}
      </div>
      <h3 className="os-card-title">Run history</h3>
      <ul className="os-overnight-history" aria-label="Overnight run history">
        {(status.runs ?? []).length === 0 ? (
          <li className="os-muted">No runs yet.</li>
        ) : (
          (status.runs ?? []).map((entry) => {
            const lines = runLines(entry, (seconds) => rowDateTime(seconds, Date.now()));
            return (
              <li key={entry.id}>
                <p>
                  {lines.when} · {lines.trigger} · {lines.state}
                </p>
                {lines.stats && <p className="os-note">{lines.stats}</p>}
                {lines.log && <p className="os-note">{lines.log}</p>}
              </li>
            );
          })
        )}
      </ul>
    </section>
  );
}
