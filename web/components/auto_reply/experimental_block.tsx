"use client";

// The "Experimental" block of the Reply suggestions settings: auto-reply on
// or off, its countdown, daily limit, quiet hours and signature, pausing,
// the people it may answer, the replies waiting to be sent, the log, and
// the shadow trials. It loads its own status and shows nothing without one.

import { useRef, useState, type ReactNode } from "react";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import {
  boundedChange,
  clockToMinutes,
  explanation,
  isWaiting,
  kDefaultPersonCap,
  kSignature,
  limitsLine,
  minutesToClock,
  type AutoReplyStatus,
} from "@/components/auto_reply/auto_reply_rules";
import { runAutoReplyCommand, watchAutoReplyStatus } from "@/components/auto_reply/auto_reply_status";
import { WaitingCard } from "@/components/auto_reply/waiting_card";
import { AutoReplyLog } from "@/components/auto_reply/auto_reply_log";
import { ShadowTrialsSection } from "@/components/automations/shadow_trials";

const kFailed = "The setting could not be saved. Try again.";
// Replying as the owner sends iMessages, which Linux cannot; a switch that was
// turned on before stays, so that it can be turned off.
export const kRepliesAsMeUnavailable =
  "Let Ostrel reply as me (iMessage only) is not available on Linux: there is no Messages app here to send iMessages through.";
export const kCanOnlyDraft = "Sending iMessages is not available on Linux, so Ostrel can only draft.";
const kQuietHoursExample = "Enter quiet hours as times, like 23:00 and 08:00.";

export function AutoReplyExperimental({ owner }: { owner: string }) {
  const { status } = watchAutoReplyStatus(owner);
  if (!status) return null;
  return <ExperimentalBlock owner={owner} status={status} />;
}

function ExperimentalBlock({ owner, status }: { owner: string; status: AutoReplyStatus }) {
  const settings = status.settings ?? {};
  const enabled = settings.enabled === true;
  const paused = status.paused === true;
  const people = status.people ?? [];
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);

  const run = async (command: string, args: Record<string, unknown>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await runAutoReplyCommand(command, args);
    } catch (failure) {
      setError(shownFailure(failure, kFailed));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  const configure = (change: Record<string, unknown>) => run("auto_reply_configure", { expectedOwner: owner, ...change });

  const waiting = status.items.filter(isWaiting);
  const past = status.items.filter((record) => !isWaiting(record));
  return (
    <section className="os-card ostrel-auto-reply-settings" aria-label="Experimental">
      <h3 className="os-card-title">Experimental</h3>
      <p className="os-muted">Early features that may change. Off unless you turn them on.</p>
      {enabled ? (
        <label className="os-row">
          <Switch checked={enabled} disabled={busy} label="Let Ostrel reply as me (iMessage only)" onChange={(on) => void configure({ enabled: on })} />
          <span>Let Ostrel reply as me (iMessage only)</span>
        </label>
      ) : (
        <p className="os-row" role="note">
          {kRepliesAsMeUnavailable}
        </p>
      )}
      {enabled && (
        <>
          {/* What the switch does is told only where the switch is: on Linux a block that was never turned on offers nothing to explain. */}
          <p className="os-muted">{explanation(settings.delayMinutes ?? 0, status.canSend !== false)}</p>
          <ul className="os-muted">
            <li>Never for unknown numbers, groups, businesses or short codes.</li>
            <li>Money, plans or commitments, health, legal, passwords or codes, links, or a draft Ostrel is unsure about: it waits for you instead.</li>
            <li>Never sends if you reply first; if they write again, Ostrel drafts again.</li>
            <li>{limitsLine({ ...status, personCap: status.personCap ?? kDefaultPersonCap })}</li>
          </ul>
          <NumberField label="Countdown" value={settings.delayMinutes} low={1} high={60} disabled={busy} onSave={(delayMinutes) => void configure({ delayMinutes })} />
          <NumberField label="Daily limit" value={settings.dailyCap} low={1} high={50} disabled={busy} onSave={(dailyCap) => void configure({ dailyCap })} />
          <QuietHours
            start={settings.quietStart ?? 0}
            end={settings.quietEnd ?? 0}
            disabled={busy}
            onSave={(quietStart, quietEnd) => void configure({ quietStart, quietEnd })}
          />
          <label className="os-row">
            <Switch checked={settings.signature === true} disabled={busy} label={`Add “${kSignature}” to each auto-reply`} onChange={(on) => void configure({ signature: on })} />
            <span>Add “{kSignature}” to each auto-reply</span>
          </label>
          {settings.signature !== true && (
            <p className="os-warning">Without the signature, people will not know Ostrel wrote the reply. Keep it on unless they already know.</p>
          )}
          {status.canSend === false && <p className="os-warning">{kCanOnlyDraft}</p>}
          <div className="os-row">
            <Button variant="outline" size="sm" disabled={busy} onClick={() => void run("auto_reply_pause", { paused: !paused })}>
              {paused ? "Resume auto-replies" : "Pause all auto-replies"}
            </Button>
            <span className="os-muted">
              {paused ? "Paused on this computer. Nothing is sent; waiting replies go back to you." : `Also in the Ostrel tray menu. ${status.sent24h ?? 0} sent in the last 24 hours.`}
            </span>
          </div>
        </>
      )}
      {(enabled || people.length > 0) && (
        <section aria-label="People Ostrel may reply to">
          <h4>People Ostrel may reply to</h4>
          {people.length === 0 ? (
            <p className="os-muted">Nobody yet. Open a reply to someone in People to reply to on Today and turn on “Auto-reply for …”.</p>
          ) : (
            <ul>
              {people.map((person) => (
                <li key={person.personId} className="os-row">
                  <span className="os-grow">{person.name?.trim() || "A Ostrel contact"}</span>
                  <Button variant="ghost" size="sm" disabled={busy} onClick={() => void run("auto_reply_set_person", { expectedOwner: owner, personId: person.personId, allowed: false })}>
                    Turn off
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}
      {waiting.length > 0 && (
        <section aria-label="Waiting to send">
          <h4>Waiting to send</h4>
          {waiting.map((record) => (
            <WaitingCard key={record.id} owner={owner} record={record} paused={paused} />
          ))}
        </section>
      )}
      {/* Where nothing can be auto-sent, the log stands only for what it holds. */}
      {(status.canSend !== false || past.length > 0) && <AutoReplyLog records={past} canSend={status.canSend !== false} />}
      {error && <p role="alert">{error}</p>}
      <ShadowTrialsSection owner={owner} status={status} />
    </section>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="os-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

function NumberField({
  label,
  value,
  low,
  high,
  disabled,
  onSave,
}: {
  label: string;
  value: number | undefined;
  low: number;
  high: number;
  disabled: boolean;
  onSave(value: number): void;
}) {
  const [text, setText] = useState(String(value ?? ""));
  return (
    <Field label={label}>
      <input
        type="number"
        min={low}
        max={high}
        value={text}
        disabled={disabled}
        onChange={(event) => setText(event.target.value)}
        onBlur={() => {
          const next = boundedChange(text, value, low, high);
          if (next !== null) onSave(next);
        }}
      />
    </Field>
  );
}

function QuietHours({ start, end, disabled, onSave }: { start: number; end: number; disabled: boolean; onSave(start: number, end: number): void }) {
  const [from, setFrom] = useState(minutesToClock(start));
  const [to, setTo] = useState(minutesToClock(end));
  const [invalid, setInvalid] = useState(false);
  const save = () => {
    const first = clockToMinutes(from);
    const last = clockToMinutes(to);
    if (first === null || last === null) {
      setInvalid(true);
      return;
    }
    setInvalid(false);
    if (first !== start || last !== end) onSave(first, last);
  };
  return (
    <fieldset className="os-field" aria-label="Quiet hours">
      <legend>Quiet hours</legend>
      <input aria-label="Quiet hours start" value={from} disabled={disabled} onChange={(event) => setFrom(event.target.value)} onBlur={save} />
      <span>–</span>
      <input aria-label="Quiet hours end" value={to} disabled={disabled} onChange={(event) => setTo(event.target.value)} onBlur={save} />
      {invalid && <p role="alert">{kQuietHoursExample}</p>}
    </fieldset>
  );
}
