"use client";

// The face card of an iMessage conversation: choose a face, allow it for the
// person, write or adopt its draft and copy it. Linux has no Messages app to
// send an iMessage through, so the card says so where the review and send
// would stand. The card is rebuilt whenever the face's revision changes,
// which drops its draft.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { useOneAtATime } from "@/lib/one_at_a_time";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { Button } from "@/components/shell/button";
import { notifyFaceActivity } from "@/components/helped/clone_digest";
import { kIMessageSendingUnavailable } from "@/components/send/send_rules";
import {
  FACES,
  faceDraftFor,
  faceLabel,
  faceNeedsYouWhere,
  faceUses,
  kActionFailed,
  kCopiedText,
  kMaxFaceReply,
  kQueuedFailed,
  kStaleQueued,
  type FaceDraft,
  type FaceName,
  type FaceState,
} from "@/components/faces/face_rules";
import { configureFace, watchFaceState } from "@/components/faces/face_store";

interface CardProps {
  owner: string;
  peer: string;
  name: string;
  face: FaceName;
  state: FaceState;
  reload: () => void;
}

function FaceCardBody({ owner, peer, name, face, state, reload }: CardProps) {
  const label = faceLabel(face);
  const [draft, setDraft] = useState<FaceDraft | null>(null);
  const [text, setText] = useState("");
  const [notice, setNotice] = useState("");
  const drafting = useRef(0);
  const allowedEntry = state.audience.find((entry) => entry.peer === peer);
  const live = state.enabled && Boolean(allowedEntry);
  const faceArgs = face === "public" ? {} : { face };

  useEffect(() => {
    if (!live) return;
    const ticket = ++drafting.current;
    invoke<{ owner?: unknown; draft?: unknown; stale?: unknown } | null>("clone_face_queued_draft", {
      expectedOwner: owner,
      face,
      peer,
      revision: state.revision,
    }).then(
      (answer) => {
        if (ticket !== drafting.current || !answer || answer.owner !== owner) return;
        if (answer.stale === true) {
          setNotice(kStaleQueued);
          return;
        }
        const queued = faceDraftFor(answer.draft, owner, face, peer, state.revision);
        if (queued) {
          setDraft(queued);
          setText(queued.draft);
        }
      },
      () => {
        if (ticket === drafting.current) setNotice(kQueuedFailed);
      },
    );
    return () => {
      drafting.current += 1;
    };
  }, [live, owner, face, peer, state.revision]);

  const actions = useOneAtATime();
  const busy = actions.busy !== "";
  const error = actions.error;
  const act = (work: () => Promise<void>) => actions.run("action", work, kActionFailed);

  const allow = (on: boolean) =>
    act(async () => {
      const audience = on ? { peer, allowed: true } : { ...allowedEntry, peer, allowed: false };
      await configureFace(owner, face, "audience", { revision: state.revision, audience });
    });

  const write = () =>
    act(async () => {
      const ticket = ++drafting.current;
      setDraft(null);
      setText("");
      setNotice("");
      const answer = await invoke<unknown>(face === "public" ? "public_face_draft" : "clone_face_draft", {
        expectedOwner: owner,
        peer,
        revision: state.revision,
        ...faceArgs,
        ...runtimeArgs(loadRuntimeChoice(owner)),
      });
      if (ticket !== drafting.current) return;
      const taken = faceDraftFor(answer, owner, face, peer, state.revision);
      if (taken) {
        setDraft(taken);
        setText(taken.draft);
      }
      notifyFaceActivity(owner);
    });

  const copy = () =>
    act(async () => {
      await navigator.clipboard.writeText(text);
      setNotice(kCopiedText);
    });

  const current = draft && draft.revision === state.revision ? draft : null;

  return (
    <div>
      {!state.enabled && <p className="os-warning">{`${label} face is off. Set up and enable it in Settings → Reply suggestions.`}</p>}
      <label className="ostrel-check">
        <input type="checkbox" checked={Boolean(allowedEntry)} disabled={busy} onChange={(event) => void allow(event.target.checked)} />
        <span>{`Allow ${label} face for ${name} · ${peer}`}</span>
      </label>
      {face !== "work" && (
        <p className="os-muted">Allowing this face stops an existing Mission in this chat. Automatic small-talk replies stay off while a face manages it.</p>
      )}
      {live && (
        <Button disabled={busy} onClick={() => void write()}>
          {busy ? "Working…" : `Write ${label} draft`}
        </Button>
      )}
      {notice && <p className="os-muted">{notice}</p>}
      {live && current?.decision === "needs_you" && (
        <>
          <p className="os-warning">{`Needs you · ${current.reason ?? ""}`}</p>
          <p className="os-muted">{faceNeedsYouWhere(name)}</p>
        </>
      )}
      {live && current?.decision === "answer" && (
        <>
          <details>
            <summary>Approved facts used</summary>
            <ul>
              {current.facts.map((fact) => (
                <li key={fact.id}>{fact.answer}</li>
              ))}
            </ul>
          </details>
          <label className="os-field">
            <span>{`Your ${label} reply`}</span>
            <textarea
              value={text}
              maxLength={kMaxFaceReply}
              onChange={(event) => setText(event.target.value)}
            />
          </label>
          <p className="os-muted">{state.disclosure ? "AI disclosure is included in this draft." : "AI disclosure is off for this face."}</p>
          <p className="os-warning">{kIMessageSendingUnavailable}</p>
          <Button variant="outline" disabled={busy || text.trim().length === 0} onClick={() => void copy()}>
            {`Copy ${label} reply`}
          </Button>
        </>
      )}
      {error && (
        <>
          <p role="alert">{error}</p>
          <Button variant="outline" onClick={reload}>
            {`Reload ${label} face`}
          </Button>
        </>
      )}
    </div>
  );
}

function FaceCard({ owner, peer, name, face }: { owner: string; peer: string; name: string; face: FaceName }) {
  const label = faceLabel(face);
  const store = watchFaceState(owner, face);
  return (
    <section className="os-card ostrel-face-card" aria-label={`Your ${label} face`}>
      <h4>{`Your ${label} face`}</h4>
      <p className="os-muted">{faceUses(face)}</p>
      {store.state ? (
        <FaceCardBody key={store.state.revision} owner={owner} peer={peer} name={name} face={face} state={store.state} reload={store.reload} />
      ) : store.error ? (
        <>
          <p role="alert">{store.error}</p>
          <Button variant="outline" onClick={store.reload}>
            {`Reload ${label} face`}
          </Button>
        </>
      ) : (
        <p role="status">{`Loading ${label} face…`}</p>
      )}
    </section>
  );
}

export function FaceReviewChooser({ owner, peer, name, initialFace }: { owner: string; peer: string; name: string; initialFace?: FaceName }) {
  const [face, setFace] = useState<FaceName | null>(initialFace ?? null);
  if (!face) {
    return (
      <div className="os-row" role="group" aria-label="Persona faces">
        {FACES.map((each) => (
          <Button key={each} variant="outline" onClick={() => setFace(each)}>
            {`Use ${faceLabel(each)} face`}
          </Button>
        ))}
      </div>
    );
  }
  return (
    <div>
      <FaceCard key={face} owner={owner} peer={peer} name={name} face={face} />
      <Button variant="ghost" onClick={() => setFace(null)}>
        Choose another face
      </Button>
    </div>
  );
}
