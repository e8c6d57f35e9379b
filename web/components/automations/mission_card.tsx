"use client";

// The mission card of one iMessage conversation: a goal the assistant drafts
// toward (a meeting, or an invitation to an event), offering only what the
// owner picked; every message waits for the owner to send it. A done meeting
// can go on the calendar through a reviewed change.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { Pills } from "@/components/shell/pills";
import { ProposedChangeCard } from "@/components/actions/proposed_change_card";
import { CalendarRefreshControl } from "@/components/people/calendar_refresh";
import type { AutoReplyStatus, Mission } from "@/components/auto_reply/auto_reply_rules";
import {
  acceptedOffer,
  canStartMission,
  kMeetingLengths,
  kMeetingWindows,
  meetingEvent,
  noSlotsText,
  type MissionOptions,
} from "@/components/automations/automation_rules";
import { useOneCommand } from "@/components/automations/shadow_trials";

const kCommandFailed = "That did not work. Nothing was sent.";
const kGoals = [
  ["meeting", "Get a meeting"],
  ["invite", "Invite to an event"],
] as const;

export interface MissionCardProps {
  owner: string;
  personId: string;
  name: string;
  peer: string;
  threadId: string;
  status: AutoReplyStatus;
  mission: Mission | null;
}

export function MissionCard({ owner, personId, name, peer, threadId, status, mission }: MissionCardProps) {
  const who = name.trim() || "them";
  const { busy, error, run } = useOneCommand(kCommandFailed);
  const [form, setForm] = useState(false);
  const paused = status.paused === true;
  let body;
  if (mission?.state === "active") {
    body = (
      <>
        {mission.goal && <p>{mission.goal}</p>}
        <p className="os-muted">Ostrel offers only these, and every message waits for you to send it:</p>
        <ul>
          {(mission.offers ?? []).map((offer) => (
            <li key={offer.id}>{offer.label}</li>
          ))}
        </ul>
        <p className="os-muted">
          {paused
            ? "Mission drafting is paused."
            : status.canRead === false
              ? "Allow iMessage reading in Local app access before Ostrel can draft for this mission."
              : mission.opened
                ? `Waiting for ${who}. Ostrel drafts the next message after they reply.`
                : "Ostrel is drafting the opening message."}
        </p>
        {paused && <p className="os-warning">Auto-replies are paused, so Ostrel is not drafting for this mission.</p>}
        <Button variant="outline" size="sm" disabled={busy} onClick={() => void run("mission_cancel", { expectedOwner: owner, id: mission.id })}>
          {busy ? "Stopping…" : "Stop mission"}
        </Button>
      </>
    );
  } else {
    const done = mission?.state === "done" ? mission : null;
    const offer = done ? acceptedOffer(done) : null;
    const event = done ? meetingEvent(done, who) : null;
    body = (
      <>
        {done && (
          <>
            <p>{`Done: ${who} accepted ${offer?.label ?? "an option"}.`}</p>
            <p className="os-muted">{`Send the confirmation above${offer?.start ? ", then add it to your calendar:" : "."}`}</p>
            {event && <ProposedChangeCard owner={owner} tool="log_event" args={event} />}
          </>
        )}
        <p className="os-muted">
          Give Ostrel a goal for this chat, like getting a meeting or inviting {who} to an event. It drafts each message toward it, offering only
          what you pick, and you send every one.
        </p>
        {form ? (
          <MissionForm
            owner={owner}
            who={who}
            busy={busy}
            onCancel={() => setForm(false)}
            onStart={async (choice) => {
              if (await run("mission_start", { expectedOwner: owner, personId, name, peer, threadId, ...choice })) setForm(false);
            }}
          />
        ) : (
          <Button variant="outline" size="sm" onClick={() => setForm(true)}>
            {done ? "New mission" : "Start a mission"}
          </Button>
        )}
      </>
    );
  }
  return (
    <section className="os-card ostrel-mission-card" aria-label="Mission">
      <h4>
        Mission <span className="os-badge">Experimental</span>
      </h4>
      {body}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}

interface MissionChoice {
  kind: "meeting" | "invite";
  minutes: number;
  days: number;
  eventId: string | null;
}

function MissionForm({
  owner,
  who,
  busy,
  onCancel,
  onStart,
}: {
  owner: string;
  who: string;
  busy: boolean;
  onCancel(): void;
  onStart(choice: MissionChoice): Promise<void>;
}) {
  const [kind, setKind] = useState<"meeting" | "invite">("meeting");
  const [minutes, setMinutes] = useState(30);
  const [days, setDays] = useState(7);
  const [eventId, setEventId] = useState("");
  const [options, setOptions] = useState<MissionOptions | null>(null);
  const [readError, setReadError] = useState("");
  const request = useRef(0);

  const read = useCallback(() => {
    const ticket = ++request.current;
    setReadError("");
    invoke<MissionOptions | null>("mission_options", { expectedOwner: owner, minutes, days }).then(
      (answer) => {
        if (ticket !== request.current) return;
        if (answer && answer.owner === owner) setOptions(answer);
        else setReadError("Could not read your calendar.");
      },
      (failure) => {
        if (ticket === request.current) setReadError(shownFailure(failure, "Could not read your calendar."));
      },
    );
  }, [owner, minutes, days]);
  useEffect(() => {
    read();
    return () => {
      request.current += 1;
    };
  }, [read]);

  const slots = options?.slots ?? [];
  const events = options?.events ?? [];
  return (
    <div className="ostrel-mission-form">
      <Pills label="Goal" value={kind} choices={kGoals} onChange={setKind} />
      {kind === "meeting" ? (
        <>
          <Pills label="Length" value={minutes} choices={kMeetingLengths.map((n) => [n, `${n} min`] as const)} onChange={setMinutes} />
          <Pills label="Within" value={days} choices={kMeetingWindows.map((n) => [n, `${n} days`] as const)} onChange={setDays} />
          {options &&
            (slots.length > 0 ? (
              <>
                <p className="os-muted">Free in your Ostrel calendar. Ostrel offers only these:</p>
                <ul>
                  {slots.map((slot) => (
                    <li key={slot.id}>{slot.label}</li>
                  ))}
                </ul>
              </>
            ) : (
              <p className="os-muted">{noSlotsText(options)}</p>
            ))}
          <CalendarRefreshControl owner={owner} onComplete={read} />
        </>
      ) : (
        <label className="os-field">
          <span>Event</span>
          <select value={eventId} onChange={(event) => setEventId(event.target.value)}>
            <option value="">Choose…</option>
            {events.map((event) => (
              <option key={event.id} value={event.id}>
                {event.label}
              </option>
            ))}
          </select>
          {options && events.length === 0 && <span className="os-muted">{`No upcoming Ostrel events to invite ${who} to.`}</span>}
        </label>
      )}
      {readError && <p role="alert">{readError}</p>}
      <div className="os-row">
        <Button variant="ghost" size="sm" disabled={busy} onClick={onCancel}>
          Cancel
        </Button>
        <Button
          size="sm"
          disabled={busy || !canStartMission(kind, options, eventId)}
          onClick={() => void onStart({ kind, minutes, days, eventId: kind === "invite" ? eventId : null })}
        >
          {busy ? "Starting…" : "Start mission"}
        </Button>
      </div>
    </div>
  );
}
