"use client";

// The settings block of one persona face in Reply suggestions: its switch,
// the disclosure choice, the sharing scopes of Work and Family, the profile
// form and the allowed conversations; and the chooser of the private faces.

import { useEffect, useState } from "react";
import { useOneAtATime } from "@/lib/one_at_a_time";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { CalendarRefreshControl } from "@/components/people/calendar_refresh";
import {
  canAddAnswer,
  changeFailed,
  disclosureQuestion,
  faceLabel,
  facePurpose,
  formRevision,
  kMaxAnswer,
  kMaxBio,
  kMaxQuestion,
  linksFromText,
  PRIVATE_FACES,
  profileProblem,
  type AudienceEntry,
  type FaceAnswer,
  type FaceName,
  type FaceProfile,
  type FaceState,
} from "@/components/faces/face_rules";
import { configureFace, watchFaceState } from "@/components/faces/face_store";

interface FormState {
  bio: string;
  faqs: FaceAnswer[];
  links: string;
  revision: number;
  saved: FaceProfile;
}

function formFrom(state: FaceState): FormState {
  return {
    bio: state.profile.bio,
    faqs: state.profile.faqs.map((entry) => ({ ...entry })),
    links: state.profile.links.join("\n"),
    revision: state.revision,
    saved: state.profile,
  };
}

export function FaceSettings({ owner, face }: { owner: string; face: FaceName }) {
  const label = faceLabel(face);
  const store = watchFaceState(owner, face);
  const state = store.state;
  const [form, setForm] = useState<FormState | null>(null);
  const [asking, setAsking] = useState<number | null>(null);
  const actions = useOneAtATime();
  const { busy, error, setError } = actions;
  const failed = () => changeFailed(face);

  useEffect(() => {
    if (state && !form) setForm(formFrom(state));
  }, [state, form]);

  const run = (what: string, operation: string, args: Record<string, unknown>, after?: (answer: FaceState) => void) =>
    actions.run(
      what,
      async () => {
        if (!state) return;
        const answer = await configureFace(owner, face, operation, { revision: state.revision, ...args });
        after?.(answer);
      },
      failed,
    );

  const heading = (
    <>
      <h3 className="os-card-title">
        {`Your ${label} face`} <span className="os-badge">Experimental</span>
      </h3>
      <p className="os-muted">{facePurpose(face)}</p>
    </>
  );
  const reloadButton = (store.error || error) && (
    <Button
      variant="outline"
      onClick={() => {
        setForm(null);
        setError("");
        setAsking(null);
        store.reload();
      }}
    >
      {`Reload ${label} profile (discard edits)`}
    </Button>
  );

  if (!state || !form) {
    return (
      <section className="os-card" aria-label={`${label} face settings`}>
        {heading}
        {store.error ? <p role="alert">{store.error}</p> : <p role="status">{`Loading ${label} profile…`}</p>}
        {reloadButton}
      </section>
    );
  }

  const profile: FaceProfile = { bio: form.bio, faqs: form.faqs, links: linksFromText(form.links) };
  const problem = profileProblem(profile);
  const edit = (change: Partial<FormState>) => setForm((current) => (current ? { ...current, ...change } : current));
  const editAnswer = (index: number, change: Partial<FaceAnswer>) =>
    edit({ faqs: form.faqs.map((entry, at) => (at === index ? { ...entry, ...change } : entry)) });

  const save = () =>
    actions.run(
      "save",
      async () => {
        if (problem) return;
        const answer = await configureFace(owner, face, "profile", { revision: formRevision(form.revision, form.saved, state), profile });
        setForm(formFrom(answer));
      },
      failed,
    );

  const question = asking === state.revision;
  const disabled = busy !== "";
  const scopeLine =
    face === "work"
      ? { key: "availability" as const, text: "Share free 30-minute meeting options from Ostrel · event details stay private" }
      : face === "family"
        ? { key: "location" as const, text: "Share my city and country from Ostrel · no address or calendar details" }
        : null;

  return (
    <section className="os-card" aria-label={`${label} face settings`}>
      {heading}
      <label className="os-row">
        <Switch checked={state.enabled} label={`Enable ${label} face`} disabled={disabled} onChange={(on) => void run("enabled", "enabled", { enabled: on })} />
        <span>{`Enable ${label} face`}</span>
      </label>
      <label className="ostrel-check">
        <input
          type="checkbox"
          checked={state.disclosure}
          disabled={disabled}
          onChange={(event) => {
            if (event.target.checked) void run("disclosure", "disclosure", { disclosure: true });
            else setAsking(state.revision);
          }}
        />
        <span>{`Include Ostrel AI disclosure for ${label}`}</span>
      </label>
      {question && (
        <div role="group" aria-label={`Turn off ${label} disclosure?`}>
          <p>{disclosureQuestion(face)}</p>
          <Button variant="outline" onClick={() => setAsking(null)}>
            Keep disclosure on
          </Button>
          <Button
            disabled={disabled}
            onClick={() => void run("disclosure", "disclosure", { disclosure: false, acknowledged: true }, () => setAsking(null))}
          >
            {`Turn off ${label} disclosure`}
          </Button>
        </div>
      )}
      {scopeLine && (
        <label className="ostrel-check">
          <input
            type="checkbox"
            checked={state.scopes[scopeLine.key]}
            disabled={disabled}
            onChange={(event) =>
              void run("scopes", "scopes", {
                scopes: { availability: scopeLine.key === "availability" && event.target.checked, location: scopeLine.key === "location" && event.target.checked },
              })
            }
          />
          <span>{scopeLine.text}</span>
        </label>
      )}
      {face === "work" && state.scopes.availability && <CalendarRefreshControl owner={owner} />}
      <label className="os-field">
        <span>{`${label} brief`}</span>
        <textarea value={form.bio} maxLength={kMaxBio} onChange={(event) => edit({ bio: event.target.value })} />
      </label>
      <fieldset className="os-fieldset">
        <legend>Approved answers</legend>
        {form.faqs.map((entry, index) => (
          <div key={index} className="os-field-row">
            <label className="os-field">
              <span>{`Question ${index + 1}`}</span>
              <input value={entry.question} maxLength={kMaxQuestion} onChange={(event) => editAnswer(index, { question: event.target.value })} />
            </label>
            <label className="os-field">
              <span>Answer</span>
              <textarea value={entry.answer} maxLength={kMaxAnswer} onChange={(event) => editAnswer(index, { answer: event.target.value })} />
            </label>
            <Button variant="ghost" onClick={() => edit({ faqs: form.faqs.filter((_, at) => at !== index) })}>
              {`Remove answer ${index + 1}`}
            </Button>
          </div>
        ))}
        <Button
          variant="outline"
          disabled={!canAddAnswer(form.faqs.length)}
          onClick={() => canAddAnswer(form.faqs.length) && edit({ faqs: [...form.faqs, { question: "", answer: "" }] })}
        >
          Add approved answer
        </Button>
      </fieldset>
      <label className="os-field">
        <span>{`${label} links · one HTTPS link per line`}</span>
        <textarea value={form.links} onChange={(event) => edit({ links: event.target.value })} />
      </label>
      {problem && <p className="os-muted">{problem}</p>}
      <Button disabled={disabled || problem !== null} onClick={() => void save()}>
        {busy === "save" ? "Saving…" : `Save ${label} profile`}
      </Button>
      <h4>Allowed conversations</h4>
      {state.audience.length === 0 ? (
        <p className="os-muted">None yet. Open a conversation’s reply card to allow this face.</p>
      ) : (
        <ul>
          {state.audience.map((entry: AudienceEntry) => (
            <li key={`${entry.threadId ?? ""}:${entry.peer}`}>
              <span>{entry.peer}</span>{" "}
              <Button variant="ghost" disabled={disabled} onClick={() => void run("audience", "audience", { audience: { ...entry, allowed: false } })}>
                Remove
              </Button>
            </li>
          ))}
        </ul>
      )}
      {error && <p role="alert">{error}</p>}
      {reloadButton}
    </section>
  );
}

export function PrivateFacesSettings({ owner }: { owner: string }) {
  const [chosen, setChosen] = useState<FaceName | null>(null);
  return (
    <section className="os-card" aria-label="Work, Friends and Family">
      <h3 className="os-card-title">Work, Friends and Family</h3>
      <p className="os-muted">
        Give each audience its own approved answers. Calendar and city sharing are off until you choose them. Allowing a private face in a conversation
        replaces its previous face; every message remains reviewed.
      </p>
      <div className="os-row">
        {PRIVATE_FACES.map((face) => (
          <Button key={face} variant={chosen === face ? "default" : "outline"} aria-pressed={chosen === face} onClick={() => setChosen(face)}>
            {faceLabel(face)}
          </Button>
        ))}
      </div>
      {chosen && <FaceSettings key={chosen} owner={owner} face={chosen} />}
    </section>
  );
}
