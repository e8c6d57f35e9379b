"use client";

// The Posts & Stories feed: the saved updates that have not expired, 18 at a
// time, each with its media, caption, save control and likes and comments.

import { useEffect, useState } from "react";
import { Button } from "@/components/shell/button";
import { SaveToContact } from "@/components/instagram/save_to_contact";
import { StoryPlayer } from "@/components/instagram/story_player";
import { InstagramPicture } from "@/components/instagram/pictures";
import { Caption } from "@/components/instagram/caption";
import { LikesDialog, type EngagementCounts } from "@/components/instagram/likes_dialog";
import { plural } from "@/components/instagram/instagram_text";
import { feedUpdates, shownTime, type Update } from "@/components/instagram/instagram_answer";
import { useDisplayedImage } from "@/components/instagram/media";

const kPage = 18;

export function Carousel({ images }: { images: readonly string[] }) {
  const shown = images.slice(0, 10);
  const key = shown.join("\n");
  const [at, setAt] = useState(0);
  useEffect(() => setAt(0), [key]);
  if (shown.length === 0) return null;
  const i = Math.min(at, shown.length - 1);
  return (
    <div className="os-ig-carousel">
      <InstagramPicture url={shown[i]} alt={`Photo ${i + 1} of ${shown.length}`} className="os-ig-post-image" />
      {shown.length > 1 ? (
        <div className="os-ig-carousel-controls">
          <button type="button" aria-label="Previous photo" disabled={i === 0} onClick={() => setAt(i - 1)}>
            ‹
          </button>
          <span>
            {i + 1} / {shown.length}
          </span>
          <button type="button" aria-label="Next photo" disabled={i === shown.length - 1} onClick={() => setAt(i + 1)}>
            ›
          </button>
          <span className="os-ig-dots">
            {shown.map((_, n) => (
              <button key={n} type="button" aria-label={`Photo ${n + 1} of ${shown.length}`} aria-current={n === i} onClick={() => setAt(n)} />
            ))}
          </span>
        </div>
      ) : null}
    </div>
  );
}

function StoryMedia({ owner, update }: { owner: string | null; update: Update }) {
  const poster = useDisplayedImage(update.images?.[0] ?? null);
  return (
    <StoryPlayer
      owner={owner}
      storyId={update.id}
      videoUrl={update.videoUrl!}
      expiresAt={update.expiresAt!}
      poster={poster}
      label={`Story by @${update.author ?? ""}`}
    />
  );
}

function UpdateCard({
  owner,
  update,
  onOpenPerson,
  onCounts,
}: {
  owner: string | null;
  update: Update;
  onOpenPerson(username: string): void;
  onCounts(id: string, counts: EngagementCounts): void;
}) {
  const [list, setList] = useState<"likes" | "comments" | null>(null);
  const story = update.kind === "story";
  const likes = update.likesHidden ? "Likes hidden" : typeof update.likes === "number" ? plural(update.likes, "like", "likes") : "Likes";
  const comments = typeof update.comments === "number" ? plural(update.comments, "comment", "comments") : "Comments";
  return (
    <article className="os-card os-ig-update" aria-label={`${story ? "Story" : "Post"} by @${update.author ?? ""}`}>
      <header className="os-ig-update-head">
        <button type="button" className="os-link-button" onClick={() => update.author && onOpenPerson(update.author)}>
          @{update.author ?? ""}
        </button>
        <span className="os-chip">{story ? "Story · temporary" : "Post"}</span>
        <span className="os-muted">{shownTime(update.publishedAt)}</span>
      </header>
      {story && update.videoUrl && update.expiresAt ? (
        <StoryMedia owner={owner} update={update} />
      ) : story ? (
        update.images?.[0] ? <InstagramPicture url={update.images[0]} alt="Story" className="os-ig-story-image" /> : null
      ) : (
        <Carousel images={update.images ?? []} />
      )}
      {update.caption ? <Caption text={update.caption} onOpenPerson={onOpenPerson} /> : <p className="os-muted">{story ? "Story" : "No caption"}</p>}
      <SaveToContact owner={owner} sourceId={update.id} author={update.author ?? ""} />
      {!story ? (
        <div className="os-ig-engagement">
          <button type="button" className="os-link-button" onClick={() => setList("likes")}>
            {likes}
          </button>
          <button type="button" className="os-link-button" onClick={() => setList("comments")}>
            {comments}
          </button>
        </div>
      ) : null}
      {list ? (
        <LikesDialog
          postId={update.id}
          kind={list}
          onClose={() => setList(null)}
          onOpenPerson={(username) => {
            setList(null);
            onOpenPerson(username);
          }}
          onCounts={(counts) => onCounts(update.id, counts)}
        />
      ) : null}
    </article>
  );
}

export function Feed({
  owner,
  updates,
  now,
  person,
  onOpenPerson,
  onCounts,
}: {
  owner: string | null;
  updates: readonly Update[];
  now: number;
  person: string | null;
  onOpenPerson(username: string): void;
  onCounts(id: string, counts: EngagementCounts): void;
}) {
  const [count, setCount] = useState(kPage);
  const live = feedUpdates(updates, now, person);
  if (live.length === 0) return <p className="os-muted">Read recent updates to populate your feed.</p>;
  return (
    <div className="os-ig-feed">
      {live.slice(0, count).map((u) => (
        <UpdateCard key={u.id} owner={owner} update={u} onOpenPerson={onOpenPerson} onCounts={onCounts} />
      ))}
      {live.length > count ? (
        <Button variant="outline" onClick={() => setCount(count + kPage)}>
          Show more updates
        </Button>
      ) : null}
    </div>
  );
}
