"use client";

// The people who liked a post, or its comments, as Instagram returns them.
// These lists are read outside the window's request line: they are asked by
// the owner, one page at a time, and never more than 500 entries are kept.

import { AlertLine } from "@/components/instagram/alert_line";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { InstagramPicture } from "@/components/instagram/pictures";
import { Caption } from "@/components/instagram/caption";
import { plural } from "@/components/instagram/instagram_text";
import { shownTime } from "@/components/instagram/instagram_answer";

export const kMaxEntries = 500;
const kFailed = "This list could not load. Try again; any displayed entries are kept.";

interface Person {
  id?: string;
  username?: string;
  name?: string;
  avatar?: string;
}

interface Entry extends Person {
  id: string;
  user?: Person;
  text?: string | null;
  createdAt?: string | number | null;
  replyCount?: number | null;
}

interface Engagement {
  postId?: string;
  kind?: "likes" | "comments";
  checkedAt?: number;
  likes?: number | null;
  likesHidden?: boolean;
  comments?: number | null;
  partial?: boolean;
  nextCursor?: string | null;
  items?: Entry[];
}

export interface EngagementCounts {
  likes?: number | null;
  likesHidden?: boolean;
  comments?: number | null;
}

// Entries by id: a refresh replaces what is shown, "Load more" appends.
export function mergeEntries(shown: readonly Entry[], page: readonly Entry[], append: boolean): Entry[] {
  const byId = new Map<string, Entry>();
  for (const e of append ? [...shown, ...page] : page) if (typeof e?.id === "string") byId.set(e.id, e);
  return [...byId.values()].slice(0, kMaxEntries);
}

export interface LikesDialogProps {
  postId: string;
  kind: "likes" | "comments";
  onClose(): void;
  onOpenPerson(username: string): void;
  onCounts(counts: EngagementCounts): void;
}

export function LikesDialog({ postId, kind, onClose, onOpenPerson, onCounts }: LikesDialogProps) {
  const [entries, setEntries] = useState<Entry[]>([]);
  const [meta, setMeta] = useState<Engagement | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [read, setRead] = useState(false);
  const running = useRef(false);
  const gone = useRef(false);
  const countsTold = useRef(onCounts);
  countsTold.current = onCounts;
  const entriesRef = useRef(entries);
  entriesRef.current = entries;

  const readPage = useCallback(
    async (cursor: string | null) => {
      if (running.current) return;
      running.current = true;
      setLoading(true);
      setError(null);
      try {
        const answer = await invoke<{ result?: { engagement?: Engagement } } | null>("instagram_operation", { action: kind, mediaId: postId, cursor });
        const engagement = answer?.result?.engagement;
        if (!engagement || engagement.postId !== postId || engagement.kind !== kind) throw new Error("");
        if (gone.current) return;
        setEntries(mergeEntries(entriesRef.current, engagement.items ?? [], cursor !== null));
        setMeta(engagement);
        setRead(true);
        countsTold.current({ likes: engagement.likes, likesHidden: engagement.likesHidden, comments: engagement.comments });
      } catch (e) {
        if (!gone.current) setError(shownFailure(e, kFailed));
      } finally {
        running.current = false;
        if (!gone.current) setLoading(false);
      }
    },
    [kind, postId],
  );

  useEffect(() => {
    gone.current = false;
    void readPage(null);
    return () => {
      gone.current = true;
    };
  }, [readPage]);

  const title = kind === "likes" ? "Likes" : "Comments";
  const full = entries.length >= kMaxEntries;
  return (
    <ModalDialog label={title} onClose={onClose}>
      <h2 className="os-card-title">{title}</h2>
      <p className="os-muted">Read the people and comments Instagram returns for this post. Instagram may limit these lists.</p>
      {meta?.checkedAt ? (
        <p className="os-muted">
          Checked {shownTime(meta.checkedAt)} · {entries.length} returned {kind === "likes" ? "people" : "top-level comments"}
        </p>
      ) : null}
      {kind === "likes" && meta?.likesHidden ? <p className="os-muted">Instagram hides the total like count on this post.</p> : null}
      {meta?.partial ? <p className="os-muted">This may be a partial list. Returned entries do not establish the total.</p> : null}
      <ul className="os-list">
        {entries.map((e) => {
          const person = kind === "comments" ? (e.user ?? {}) : e;
          return (
            <li key={e.id}>
              <button type="button" disabled={!person.username} onClick={() => person.username && onOpenPerson(person.username)}>
                {person.avatar ? <InstagramPicture url={person.avatar} avatar alt="" /> : <span aria-hidden="true">@</span>}@{person.username ?? ""}
              </button>
              {kind === "comments" ? (
                <div>
                  {e.text ? <Caption text={e.text} onOpenPerson={onOpenPerson} /> : <span className="os-muted">No text returned</span>}
                  <span className="os-muted">
                    {shownTime(e.createdAt ?? null)}
                    {typeof e.replyCount === "number" && e.replyCount > 0 ? ` · ${plural(e.replyCount, "reply", "replies")} on Instagram` : ""}
                  </span>
                </div>
              ) : e.name ? (
                <span className="os-muted">{e.name}</span>
              ) : null}
            </li>
          );
        })}
      </ul>
      {loading ? <p role="status">Reading {kind}…</p> : null}
      {read && !loading && entries.length === 0 ? (
        <p className="os-muted">{kind === "likes" ? "Instagram returned no people in this read." : "Instagram returned no comments in this read."}</p>
      ) : null}
      <AlertLine text={error} />
      {full ? <p className="os-muted">Showing up to 500 returned entries.</p> : null}
      <div className="os-dialog-actions">
        <Button variant="outline" disabled={loading} onClick={() => void readPage(null)}>
          Refresh
        </Button>
        {meta?.nextCursor && !full ? (
          <Button variant="outline" disabled={loading} onClick={() => void readPage(meta.nextCursor ?? null)}>
            Load more
          </Button>
        ) : null}
        <Button variant="ghost" onClick={onClose}>
          Close
        </Button>
      </div>
    </ModalDialog>
  );
}
