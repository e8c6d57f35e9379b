"use client";

// The "Conversation digest": per persona face, whom it helped, the approved
// topics and what still needs the owner, for today or the past 7 days.

import { memo, useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, dispatchPageEvent, isForOwner, PageEvents, useBackendEvent, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { Pills } from "@/components/shell/pills";
import { opensInItsApp } from "@/components/readers/source_files";
import {
  digestFor,
  digestStateText,
  digestStateWarns,
  entryTopics,
  faceCounts,
  faceLabel,
  helpedLine,
  PERIODS,
  type CloneDigest,
  type DigestEntry,
  type DigestFace,
  type PeriodDays,
} from "@/components/helped/helped_rules";

export const kDigestRefreshMs = 30_000;
const kLoadFailed = "The conversation digest could not be loaded. Try again.";

export function notifyFaceActivity(owner: string): void {
  dispatchPageEvent(PageEvents.faceActivityChanged, owner);
}

export function watchCloneDigest(owner: string, days: PeriodDays): { digest: CloneDigest | null; error: string; reload: () => void } {
  const [held, setHeld] = useState<{ digest: CloneDigest; days: PeriodDays; text: string } | null>(null);
  const [error, setError] = useState("");
  const request = useRef(0);

  const reload = useCallback(() => {
    const ticket = ++request.current;
    queueMicrotask(() => {
      if (ticket !== request.current) return;
      invoke<unknown>("clone_face_digest", { expectedOwner: owner, days }).then(
        (answer) => {
          if (ticket !== request.current) return;
          const digest = digestFor(answer, owner);
          // An unchanged digest keeps the shown one, so its rows are not drawn again.
          const text = digest ? JSON.stringify(digest) : "";
          setHeld((current) => (digest && current?.days === days && current.text === text ? current : digest ? { digest, days, text } : null));
          setError(digest ? "" : kLoadFailed);
        },
        () => {
          if (ticket !== request.current) return;
          setHeld(null);
          setError(kLoadFailed);
        },
      );
    });
  }, [owner, days]);

  useEffect(() => {
    reload();
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") reload();
    }, kDigestRefreshMs);
    return () => {
      clearInterval(timer);
      request.current += 1;
    };
  }, [reload]);
  usePageEvent<string>(PageEvents.faceActivityChanged, (detail) => {
    if (detail === undefined || detail === owner) reload();
  });
  useBackendEvent(BackendEvents.faceActivity, (payload) => {
    if (isForOwner(payload, owner)) reload();
  });

  const digest = held && held.days === days && held.digest.owner === owner ? held.digest : null;
  return { digest, error, reload };
}

export function CloneDigestSection({ owner }: { owner: string }) {
  const [open, setOpen] = useState(false);
  return (
    <section className="os-card ostrel-clone-digest" aria-label="Conversation digest">
      <h3 className="os-card-title">Conversation digest</h3>
      <p className="os-muted">Who your clone helped, the approved topic, and what still needs you. Each face has its own summary.</p>
      {open ? (
        <DigestPeriods owner={owner} />
      ) : (
        <Button variant="outline" size="sm" onClick={() => setOpen(true)}>
          Show clone digest
        </Button>
      )}
    </section>
  );
}

function DigestPeriods({ owner }: { owner: string }) {
  const [days, setDays] = useState<PeriodDays>(1);
  const { digest, error, reload } = watchCloneDigest(owner, days);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState("");
  const running = useRef(false);

  // Stable, so that the rows are drawn again only when the digest or the busy state changes.
  const act = useCallback(
    async (command: string, args: Record<string, unknown>) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      setActionError("");
      try {
        await invoke(command, { expectedOwner: owner, ...args });
        notifyFaceActivity(owner);
      } catch {
        setActionError("That action did not complete. Check the conversation and try again.");
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [owner],
  );

  return (
    <div className="ostrel-helped-view">
      <Pills label="Digest period" value={days} choices={PERIODS} onChange={setDays} />
      {digest ? (
        <>
          <p>{helpedLine("Your clone", digest.helped, digest.wrappedUp)}</p>
          <p className="os-muted">
            Helped counts reviewed clone messages submitted to Messages, with delivery unverified. You decide when a conversation is wrapped up.
            Incoming messages are not saved in this digest.
          </p>
          {digest.historyIncomplete && <p className="os-muted">Some older sends have no recorded completion time and are excluded from these daily counts.</p>}
          <FaceDigests faces={digest.faces} busy={busy} act={act} />
        </>
      ) : (
        !error && <p className="os-muted">Loading conversation digest…</p>
      )}
      {error && <p role="alert">{error}</p>}
      {actionError && <p role="alert">{actionError}</p>}
      <Button variant="ghost" size="sm" onClick={reload}>
        Refresh digest
      </Button>
    </div>
  );
}

type Act = (command: string, args: Record<string, unknown>) => Promise<void>;

const FaceDigests = memo(function FaceDigests({ faces, busy, act }: { faces: DigestFace[]; busy: boolean; act: Act }) {
  const entryRow = (face: string, entry: DigestEntry) => {
    const wrapped = entry.state === "wrapped";
    return (
      <li key={`${face}:${entry.threadId}`}>
        <span className="os-row-title">{entry.peer}</span> <span className="os-muted">{entryTopics(entry)}</span>{" "}
        <span className={digestStateWarns(entry.state) ? "os-warning" : ""}>{digestStateText(entry.state)}</span>
        {entry.unconfirmed && entry.state !== "unconfirmed" && <p className="os-warning">A send outcome is still unconfirmed · check Messages on your phone</p>}
        <div className="os-row">
          {opensInItsApp("messages") && (
            <Button variant="ghost" size="sm" disabled={busy} onClick={() => void act("open_reply_app", { source: "messages", peer: entry.peer })}>
              Open conversation
            </Button>
          )}
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => void act("clone_face_wrap", { face, threadId: entry.threadId, wrapped: !wrapped })}>
            {wrapped ? "Reopen conversation" : "Mark wrapped up"}
          </Button>
        </div>
      </li>
    );
  };
  return (
    <>
      {faces.map((face) => (
        <section key={face.face} aria-label={`${faceLabel(face.face)} digest`}>
          <h4>{faceLabel(face.face)}</h4>
          <p className="os-muted">{faceCounts(face)}</p>
          {(face.entries ?? []).length === 0 ? (
            <p className="os-muted">No recorded conversations in this period.</p>
          ) : (
            <ul>{(face.entries ?? []).map((entry) => entryRow(face.face, entry))}</ul>
          )}
          {face.entriesLimited && <p className="os-muted">Showing the 200 most recent conversations. Counts include the full period.</p>}
        </section>
      ))}
    </>
  );
});
