"use client";

// Today's "Your people’s Stories": saved Instagram Stories of authors who are
// the owner's contacts, with a viewer that steps through them. Pictures and
// videos come through the program, never straight from Instagram's hosts.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { ContactAvatar } from "@/components/readers/reader_parts";
import { SaveToContact } from "@/components/instagram/save_to_contact";
import { useTicking } from "@/components/records/page_clock";
import { instagramQueue } from "@/components/instagram/request_queue";
import { mediaAddress } from "@/components/instagram/media";
import { StoryPlayer } from "@/components/instagram/story_player";
import { useAlive } from "@/components/readers/reader_data";

interface Update {
  id: string;
  kind?: string;
  author?: string;
  publishedAt?: string;
  expiresAt?: string;
  caption?: string;
  images?: string[];
  videoUrl?: string | null;
}

interface Profile {
  id?: string;
  username?: string;
  name?: string;
  avatar?: string;
}

export interface StoryAuthor {
  username: string;
  name: string;
  personId: string;
  // The author's profile picture address in the Instagram cache.
  avatar?: string;
  stories: Update[];
}

const kFailed = "Saved Stories are unavailable. Open Instagram to check its connection.";

// Authors of unexpired Stories who are contacts: an available explicit link
// for the author's Instagram id, else exactly one contact with the user name.
export function storyAuthors(
  updates: readonly Update[],
  profiles: readonly Profile[],
  links: ReadonlyArray<{ instagramId?: string; available?: boolean; personId?: string; name?: string }>,
  matches: Record<string, Array<{ id: string; name: string }>>,
  nowMs: number,
): StoryAuthor[] {
  const live = updates.filter((u) => u.kind === "story" && u.author && Date.parse(u.expiresAt ?? "") > nowMs);
  const names: string[] = [];
  for (const u of live) if (!names.includes(u.author!) && names.length < 40) names.push(u.author!);
  const out: StoryAuthor[] = [];
  for (const username of names) {
    const profile = profiles.find((p) => p.username === username);
    const link = profile?.id ? links.find((l) => l.instagramId === profile.id && l.available && l.personId) : undefined;
    const people = matches[username.toLowerCase()] ?? [];
    const person = link ? { id: link.personId!, name: link.name ?? username } : people.length === 1 ? people[0] : null;
    if (!person) continue;
    const stories = live.filter((u) => u.author === username).sort((a, b) => Date.parse(a.publishedAt ?? "") - Date.parse(b.publishedAt ?? ""));
    out.push({ username, name: person.name, personId: person.id, ...(typeof profile?.avatar === "string" && profile.avatar ? { avatar: profile.avatar } : {}), stories });
  }
  return out;
}

export function ContactStories({ owner, nowMs }: { owner: string; nowMs: number }) {
  const [data, setData] = useState<{ updates: Update[]; profiles: Profile[]; links: Array<{ instagramId?: string; available?: boolean; personId?: string; name?: string }>; matches: Record<string, Array<{ id: string; name: string }>> } | null>(null);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState<{ author: number; story: number } | null>(null);
  const loading = useRef(false);
  const shown = useAlive();

  const load = useCallback(async () => {
    if (loading.current) return;
    loading.current = true;
    try {
      const status = await instagramQueue().run<{ connected?: boolean; cache?: { updates?: Update[]; profiles?: Profile[] } | null }>(
        { action: "status", handle: null },
        () => shown.current,
      );
      if (status.refreshSkipped) return;
      if (!status.connected || !status.cache) {
        setData(null);
        setFailed(false);
        return;
      }
      const updates = (status.cache.updates ?? []).filter((u) => u && typeof u.id === "string");
      const now = Date.now();
      const authors: string[] = [];
      for (const u of updates) if (u.kind === "story" && u.author && Date.parse(u.expiresAt ?? "") > now && !authors.includes(u.author) && authors.length < 40) authors.push(u.author);
      const profiles = (status.cache.profiles ?? []).filter((p) => p && authors.includes(p.username ?? ""));
      let links: Array<{ instagramId?: string; available?: boolean; personId?: string; name?: string }> = [];
      let matches: Record<string, Array<{ id: string; name: string }>> = {};
      if (authors.length > 0) {
        const answer = await invoke<{ owner?: string; links?: { items?: typeof links }; matches?: typeof matches } | null>("read_desktop_contact_matches", {
          expectedOwner: owner,
          kind: "instagram",
          keys: authors.map((a) => a.toLowerCase()),
          instagramIds: profiles.map((p) => p.id).filter((id): id is string => typeof id === "string").slice(0, 40),
        });
        if (answer?.owner !== owner) throw new Error("owner");
        links = answer.links?.items ?? [];
        matches = answer.matches ?? {};
      }
      setData({ updates, profiles, links, matches });
      setFailed(false);
    } catch {
      setFailed(true);
    } finally {
      loading.current = false;
    }
  }, [owner]);

  useEffect(() => {
    void load();
    const again = () => {
      if (document.visibilityState !== "hidden") void load();
    };
    const timer = window.setInterval(again, 60_000);
    window.addEventListener("focus", again);
    document.addEventListener("visibilitychange", again);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", again);
      document.removeEventListener("visibilitychange", again);
    };
  }, [load]);

  // A contact change may make an author a contact, or no longer one.
  useBackendEvent(
    BackendEvents.contactsChanged,
    (payload) => {
      if (isForOwner(payload, owner)) void load();
    },
    Boolean(owner),
  );

  // Expired Stories drop out within a second, whatever the page's own tick.
  const second = useTicking(1_000);
  const at = Math.max(nowMs, second);
  const authors = useMemo(() => (data ? storyAuthors(data.updates, data.profiles, data.links, data.matches, at) : []), [data, at]);
  if (failed) return <p className="os-muted">{kFailed}</p>;
  if (authors.length === 0) return null;
  return (
    <section aria-label="Contacts’ Instagram Stories" className="os-card">
      <h2 className="os-card-title">Your people’s Stories</h2>
      <p className="os-muted">Saved Instagram Stories · linked Ostrel contacts</p>
      <div className="os-chip-row">
        {authors.map((a, i) => (
          <button key={a.username} type="button" aria-label={`Open ${a.name} Instagram Stories`} onClick={() => setOpen({ author: i, story: 0 })}>
            <ContactAvatar owner={owner} name={a.name} instagramPicture={a.avatar ?? null} size={48} />
          </button>
        ))}
      </div>
      {open && authors[open.author] ? (
        <StoryViewer owner={owner} authors={authors} at={open} onMove={setOpen} onRefresh={load} />
      ) : null}
    </section>
  );
}

function StoryViewer({
  owner,
  authors,
  at,
  onMove,
  onRefresh,
}: {
  owner: string;
  authors: StoryAuthor[];
  at: { author: number; story: number };
  onMove(at: { author: number; story: number } | null): void;
  onRefresh(): Promise<void>;
}) {
  const author = authors[at.author];
  const story = author.stories[Math.min(at.story, author.stories.length - 1)];
  const [media, setMedia] = useState<{ kind: "image"; url: string } | null | "none">(null);
  const refreshing = useRef(false);
  const viewerShown = useAlive();
  // Saves made in this viewer, by Story, and whether the save dialog is open
  // (a Story that ends meanwhile does not move on).
  const [saves, setSaves] = useState<Record<string, string>>({});
  const saving = useRef(false);

  // A Story with a video plays in the shared Story player; the first image
  // stands in for one without a video or whose video did not load.
  const playable = Boolean(story.videoUrl && story.expiresAt);
  const [videoFailed, setVideoFailed] = useState(false);
  useEffect(() => setVideoFailed(false), [story.id]);
  const useVideo = playable && !videoFailed;

  useEffect(() => {
    let gone = false;
    setMedia(null);
    if (useVideo) return;
    const image = story.images?.[0];
    (image ? mediaAddress("instagram_image", { url: image }) : Promise.resolve(null)).then(
      (url) => !gone && setMedia(url ? { kind: "image", url } : "none"),
      () => !gone && setMedia("none"),
    );
    return () => {
      gone = true;
    };
  }, [useVideo, story.id, story.images]);

  // While a Story is open its author's updates are asked for, one read at a time.
  useEffect(() => {
    const read = () => {
      if (refreshing.current || document.visibilityState === "hidden") return;
      refreshing.current = true;
      instagramQueue()
        .run({ action: "updates", handle: author.username, expectedOwner: owner, automatic: true }, () => viewerShown.current)
        .then((a) => (a.refreshSkipped ? undefined : onRefresh()))
        .catch(() => undefined)
        .finally(() => {
          refreshing.current = false;
        });
    };
    const timer = window.setInterval(read, 30_000);
    window.addEventListener("focus", read);
    document.addEventListener("visibilitychange", read);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", read);
      document.removeEventListener("visibilitychange", read);
    };
  }, [owner, author.username, onRefresh]);

  const next = () => {
    if (saving.current) return;
    if (at.story + 1 < author.stories.length) onMove({ author: at.author, story: at.story + 1 });
    else if (at.author + 1 < authors.length) onMove({ author: at.author + 1, story: 0 });
    else onMove(null);
  };
  const previous = () => {
    if (at.story > 0) onMove({ author: at.author, story: at.story - 1 });
    else if (at.author > 0) onMove({ author: at.author - 1, story: authors[at.author - 1].stories.length - 1 });
  };
  return (
    <ModalDialog label={`${author.name} Instagram Stories`} onClose={() => onMove(null)}>
      <h2 className="os-card-title">{author.name}</h2>
      <p className="os-muted">@{author.username} · saved Instagram Story</p>
      {useVideo ? (
        <StoryPlayer
          owner={owner}
          storyId={story.id}
          videoUrl={story.videoUrl!}
          expiresAt={story.expiresAt!}
          label={story.caption || "Story"}
          autoPlay
          onEnded={next}
          onFailed={() => setVideoFailed(true)}
        />
      ) : media === "none" ? (
        <p className="os-muted">Story media unavailable.</p>
      ) : media?.kind === "image" ? (
        // eslint-disable-next-line @next/next/no-img-element
        <img src={media.url} alt={story.caption || "Story"} />
      ) : null}
      <SaveToContact
        key={story.id}
        owner={owner}
        sourceId={story.id}
        author={author.username}
        savedFor={saves[story.id] ?? null}
        onSaved={(contact) => setSaves((all) => ({ ...all, [story.id]: contact }))}
        onOpenChange={(open) => {
          saving.current = open;
        }}
      />
      {story.caption ? <p>{story.caption}</p> : null}
      <div className="os-dialog-actions">
        <Button variant="ghost" onClick={previous} disabled={at.author === 0 && at.story === 0}>
          Previous
        </Button>
        <span>
          {at.story + 1} / {author.stories.length}
        </span>
        <Button variant="ghost" onClick={next}>
          Next
        </Button>
      </div>
    </ModalDialog>
  );
}
