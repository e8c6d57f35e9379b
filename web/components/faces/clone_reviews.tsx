"use client";

// The "Clone reviews" list: the drafts the face queue prepared for allowed
// conversations, each opening the face card of its conversation.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { FaceReviewChooser } from "@/components/faces/face_card";
import { FACES, faceLabel, type FaceName } from "@/components/faces/face_rules";

interface PendingReview {
  face: FaceName;
  peer: string;
  threadId?: string;
  revision?: number;
}

const kLoadFailed = "Clone reviews could not be loaded. Reopen this section to try again.";
const kRefreshMs = 30_000;

function pendingOf(answer: unknown, owner: string): PendingReview[] | null {
  if (answer === null || typeof answer !== "object") return null;
  const raw = answer as { owner?: unknown; items?: unknown };
  if (raw.owner !== owner || !Array.isArray(raw.items)) return null;
  return raw.items.filter(
    (item): item is PendingReview =>
      item !== null && typeof item === "object" && FACES.includes((item as PendingReview).face) && typeof (item as PendingReview).peer === "string",
  );
}

function CloneReviewList({ owner }: { owner: string }) {
  const [items, setItems] = useState<PendingReview[] | null>(null);
  const [error, setError] = useState("");
  const [open, setOpen] = useState<PendingReview | null>(null);
  const request = useRef(0);

  const load = useCallback(() => {
    const ticket = ++request.current;
    invoke<unknown>("clone_face_pending", { expectedOwner: owner }).then(
      (answer) => {
        if (ticket !== request.current) return;
        const taken = pendingOf(answer, owner);
        setItems(taken ?? []);
        setError(taken ? "" : kLoadFailed);
      },
      () => {
        if (ticket !== request.current) return;
        setItems([]);
        setError(kLoadFailed);
      },
    );
  }, [owner]);

  useEffect(() => {
    load();
    const timer = setInterval(load, kRefreshMs);
    return () => {
      clearInterval(timer);
      request.current += 1;
    };
  }, [load]);

  useBackendEvent(BackendEvents.faceActivity, (payload) => {
    if (isForOwner(payload, owner)) load();
  });

  if (open) {
    return (
      <div>
        <FaceReviewChooser key={`${open.face}:${open.peer}`} owner={owner} peer={open.peer} name={open.peer} initialFace={open.face} />
        <Button variant="ghost" onClick={() => setOpen(null)}>
          Back to clone reviews
        </Button>
      </div>
    );
  }
  if (error) return <p role="alert">{error}</p>;
  if (!items) return <p role="status">Loading clone reviews…</p>;
  if (items.length === 0) return <p className="os-muted">No saved clone reviews. Enabled faces prepare replies for allowed conversations while Ostrel is open.</p>;
  return (
    <ul>
      {items.map((item) => (
        <li key={`${item.face}:${item.threadId ?? ""}:${item.peer}`}>
          <Button variant="outline" onClick={() => setOpen(item)}>
            {`Review ${faceLabel(item.face)} · ${item.peer}`}
          </Button>
        </li>
      ))}
    </ul>
  );
}

export function CloneReviewsSection({ owner }: { owner: string }) {
  const [shown, setShown] = useState(false);
  return (
    <section className="os-card" aria-label="Clone reviews">
      <h3 className="os-card-title">Clone reviews</h3>
      <p className="os-muted">
        Enabled faces prepare local drafts for people you allow while Ostrel is open. Every message waits for your review and separate send confirmation.
        Pause auto-replies stops preparation too.
      </p>
      <Button variant="outline" onClick={() => setShown((now) => !now)}>
        {shown ? "Hide clone reviews" : "Show clone reviews"}
      </Button>
      {shown && <CloneReviewList owner={owner} />}
    </section>
  );
}
