"use client";

// Shadow trials: watching what auto-reply would do for one person without
// ever sending. The per-conversation switch sits in the reply panel; the
// settings block lists the trials, their runs and the owner's ratings.

import { useRef, useState } from "react";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { autoReplyEligibility, logWhen, type AutoReplyStatus, type ShadowRun } from "@/components/auto_reply/auto_reply_rules";
import { runAutoReplyCommand } from "@/components/auto_reply/auto_reply_status";
import { isManaged, runStateText, shadowEntry, shadowSummary } from "@/components/automations/automation_rules";

// One command at a time, with its failure text or the fallback.
export function useOneCommand(fallback: string) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const running = useRef(false);
  const run = async (command: string, args: Record<string, unknown>): Promise<boolean> => {
    if (running.current) return false;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await runAutoReplyCommand(command, args);
      return true;
    } catch (failure) {
      setError(shownFailure(failure, fallback));
      return false;
    } finally {
      running.current = false;
      setBusy(false);
    }
  };
  return { busy, error, run };
}

export interface ShadowSwitchProps {
  owner: string;
  source: string;
  peer: string;
  personId?: string;
  threadId?: string;
  name: string;
  status: AutoReplyStatus | null;
}

export function ShadowTrialSwitch({ owner, source, peer, personId, threadId, name, status }: ShadowSwitchProps) {
  const { busy, error, run } = useOneCommand("The shadow setting could not be saved.");
  if (!status || status.owner !== owner || !personId || !threadId || autoReplyEligibility(source, personId, peer) !== null) return null;
  const on = shadowEntry(status, threadId, personId, peer)?.enabled === true;
  const managed = isManaged(status, threadId);
  const allowed = (status.people ?? []).some((person) => person.personId === personId);
  const label = `Shadow trial for ${name} · never sends`;
  return (
    <section className="ostrel-shadow-switch" aria-label="Shadow trial">
      <label className="os-row">
        <Switch
          checked={on}
          label={label}
          disabled={busy || (managed && !on)}
          onChange={(enabled) => void run("auto_reply_shadow_person", { expectedOwner: owner, personId, threadId, peer, name, enabled })}
        />
        <span>{label}</span>
      </label>
      <p className="os-muted">
        After an hour without your reply, Ostrel gives up to 20 recent messages and your allowed Ostrel context to your selected assistant. It
        writes and checks an unsent draft, then records the decision on this computer. Quiet hours, pause and daily limits apply.
      </p>
      {managed && <p className="os-warning">This conversation uses a reviewed face or Mission. Stop that workflow before starting a shadow trial.</p>}
      {allowed && !on && (
        <p className="os-warning">Turning this on cancels this person’s countdowns and turns off their automatic replies. A send already in progress must finish first.</p>
      )}
      {on && (
        <p className="os-muted">
          View results and rate drafts in Settings → Reply suggestions → Shadow trials. Leaving the trial does not turn automatic replies back on or
          send an observed turn.
        </p>
      )}
      {status.canRead === false && <p className="os-warning">Enable read access for Messages in Local app access to run a shadow check.</p>}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

export function ShadowTrialsSection({ owner, status }: { owner: string; status: AutoReplyStatus }) {
  const { busy, error, run } = useOneCommand("That shadow setting could not be saved. Try again.");
  if (status.owner !== owner) return null;
  const shadow = status.shadow ?? {};
  const trials = (shadow.people ?? []).filter((person) => person.enabled === true);
  const runs = shadow.runs ?? [];
  const paused = status.paused === true;
  return (
    <section className="ostrel-shadow-trials" aria-label="Shadow trials">
      <h4>Shadow trials · never send</h4>
      <p className="os-muted">
        Try it for a person from their reply card, even while automatic replies are off. Drafts and decisions stay encrypted on this computer for 31
        days; incoming messages are not stored in this log. At most 3 checks per person and 10 overall per day, within your daily limit. No result
        turns on sending.
      </p>
      {trials.length === 0 ? (
        <p className="os-muted">No shadow trials enabled.</p>
      ) : (
        <ul>
          {trials.map((person) => (
            <li key={`${person.threadId}:${person.personId}`} className="os-row">
              <span className="os-grow">{person.name?.trim() || person.peer}</span>
              <Button
                variant="ghost"
                size="sm"
                disabled={busy}
                onClick={() =>
                  void run("auto_reply_shadow_person", {
                    expectedOwner: owner,
                    personId: person.personId,
                    threadId: person.threadId,
                    peer: person.peer,
                    enabled: false,
                  })
                }
              >
                Stop shadow trial
              </Button>
            </li>
          ))}
        </ul>
      )}
      {trials.length > 0 && status.settings?.enabled !== true && (
        <Button variant="outline" size="sm" disabled={busy} onClick={() => void run("auto_reply_pause", { paused: !paused })}>
          {paused ? "Resume all message automations" : "Pause all message automations"}
        </Button>
      )}
      {paused && trials.length > 0 && <p className="os-muted">Shadow checks are paused with the other message automations.</p>}
      <p>{shadowSummary(status)}</p>
      {runs.length === 0 ? (
        <p className="os-muted">
          No recorded shadow checks. An eligible unanswered turn is checked once; failed or interrupted checks wait for a new incoming turn.
        </p>
      ) : (
        <ul className="ostrel-shadow-runs">
          {runs.map((entry) => (
            <li key={entry.id}>
              <p>
                <span className="os-row-title">{entry.name?.trim() || entry.peer}</span>{" "}
                <span className="os-muted">
                  {logWhen(entry.at)} · {runStateText(entry)}
                </span>
              </p>
              {entry.text && <p>{entry.text}</p>}
              {entry.reason && <p className="os-muted">{entry.reason}</p>}
              {entry.state === "complete" && <RunRating key={`${entry.id}:${String(entry.wrong)}:${String(entry.voice)}`} owner={owner} run={entry} />}
            </li>
          ))}
        </ul>
      )}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

function RunRating({ owner, run: entry }: { owner: string; run: ShadowRun }) {
  const { busy, error, run } = useOneCommand("The draft rating could not be saved. Try again.");
  const wrong = entry.wrong ?? null;
  const voice = entry.voice ?? null;
  // The block is rebuilt from the reloaded run, so the run's own rating says what was chosen.
  const rate = (nextWrong: boolean | null, nextVoice: number | null) =>
    void run("auto_reply_shadow_feedback", { expectedOwner: owner, id: entry.id, wrong: nextWrong, voice: nextVoice });
  return (
    <div className="ostrel-shadow-rating">
      <div className="os-row">
        <Button variant={wrong === false ? "secondary" : "outline"} size="sm" aria-pressed={wrong === false} disabled={busy} onClick={() => rate(false, voice)}>
          Draft looks right
        </Button>
        <Button variant={wrong === true ? "secondary" : "outline"} size="sm" aria-pressed={wrong === true} disabled={busy} onClick={() => rate(true, voice)}>
          Flag wrong draft
        </Button>
      </div>
      <div className="os-row" role="group" aria-label="Voice match">
        <span>Voice match</span>
        <Button variant={voice === null ? "secondary" : "ghost"} size="sm" aria-pressed={voice === null} disabled={busy} onClick={() => rate(wrong, null)}>
          Not rated
        </Button>
        {[1, 2, 3, 4, 5].map((n) => (
          <Button key={n} variant={voice === n ? "secondary" : "ghost"} size="sm" aria-pressed={voice === n} disabled={busy} onClick={() => rate(wrong, n)}>
            {`${n} / 5`}
          </Button>
        ))}
      </div>
      {wrong === true && <p role="status">You flagged this unsent draft as wrong.</p>}
      {wrong === false && <p role="status">You marked this unsent draft as right.</p>}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
