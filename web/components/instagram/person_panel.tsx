"use client";

// "Your connection with @name" on Posts & Stories: the follow status, the
// person's follower and following lists, the likes and comments recorded on
// the owner's posts, and the direct conversation with them.

import { useCallback, useEffect, useRef, useState } from "react";
import { openOutsideLink } from "@/components/home/outside_links";
import { Button } from "@/components/shell/button";
import { instagramQueue } from "@/components/instagram/request_queue";
import { InstagramPicture } from "@/components/instagram/pictures";
import { InstagramDirectMessages } from "@/components/instagram/dm_panel";
import { compactCount } from "@/components/instagram/instagram_text";
import { shownTime, type Profile } from "@/components/instagram/instagram_answer";
import { useAlive } from "@/components/readers/reader_data";
import { kPeopleEndPx, nearEnd } from "@/components/instagram/scroll_edges";

export interface ProfileContext {
  username?: string;
  relationship?: { followsYou?: boolean | null; youFollow?: boolean | null; checkedAt?: number | null } | null;
  person?: { followers?: number | null; following?: number | null } | null;
  items?: ActivityItem[];
  total?: number;
}

interface ActivityItem {
  id: string;
  kind?: "likes" | "comments";
  text?: string | null;
  postCaption?: string | null;
  at?: string | number | null;
  observedAt?: string | number | null;
  sourceUrl?: string | null;
}

interface Person {
  id?: string;
  username?: string;
  name?: string;
  avatar?: string;
  private?: boolean;
}

interface PeoplePage {
  people?: Person[];
  count?: number;
  saved?: number;
  checkedAt?: number | null;
  nextOffset?: number | null;
  nextCursor?: string | null;
}

type PersonAnswer = { refreshSkipped?: boolean; result?: { profilePeople?: PeoplePage; profileContext?: ProfileContext; interactionScan?: { state?: string; posts?: number } } | null };

function PeopleOf({ owner, username, list, onOpenPerson }: { owner: string; username: string; list: "followers" | "following"; onOpenPerson(u: string): void }) {
  const alive = useAlive();
  const [page, setPage] = useState<PeoplePage | null>(null);
  const [people, setPeople] = useState<Person[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [read, setRead] = useState(false);
  const running = useRef(false);

  const ask = useCallback(
    async (action: "profile_people_saved" | "profile_people", cursor: string, append: boolean): Promise<PeoplePage | null> => {
      if (running.current) return null;
      running.current = true;
      setLoading(true);
      setError(null);
      try {
        const answer = await instagramQueue().run<PersonAnswer>({ action, handle: username, list, cursor, expectedOwner: owner }, () => alive.current);
        const got = answer.result?.profilePeople;
        if (!alive.current || answer.refreshSkipped || !got) return null;
        setPage(got);
        setPeople((shown) => (append ? [...shown, ...(got.people ?? [])] : (got.people ?? [])));
        setRead(true);
        return got;
      } catch (e) {
        const text = e instanceof Error ? e.message.trim() : "";
        if (alive.current) setError(text && text.length < 300 ? text : `@${username}'s ${list} could not load. This account may be private.`);
        return null;
      } finally {
        running.current = false;
        if (alive.current) setLoading(false);
      }
    },
    [owner, username, list, alive],
  );

  useEffect(() => {
    void (async () => {
      const saved = await ask("profile_people_saved", "", false);
      if (saved && !saved.checkedAt && (saved.people ?? []).length === 0) await ask("profile_people", "", false);
    })();
  }, [ask]);

  const hasMore = typeof page?.nextOffset === "number" || Boolean(page?.nextCursor);
  const more = () => {
    if (typeof page?.nextOffset === "number") void ask("profile_people_saved", String(page.nextOffset), true);
    else if (page?.nextCursor) void ask("profile_people", page.nextCursor, false);
  };
  return (
    <div
      className="os-ig-people-of"
      aria-label={`@${username} ${list}`}
      role="region"
      onScroll={(e) => {
        if (hasMore && !running.current && nearEnd(e.currentTarget, kPeopleEndPx)) more();
      }}
    >
      <p className="os-muted">
        {loading && !read ? "Loading…" : `${(page?.saved ?? people.length).toLocaleString("en-US")} loaded${page?.checkedAt ? ` · checked ${shownTime(page.checkedAt)}` : ""}`}
      </p>
      <Button variant="ghost" size="sm" disabled={loading} onClick={() => void ask("profile_people", "", false)}>
        Refresh
      </Button>
      {people.length === 0 && !loading ? (
        <p className="os-muted">{read ? "Instagram returned nobody here. Private accounts only show their lists to followers." : "Not loaded yet."}</p>
      ) : (
        <ul className="os-list">
          {people.map((p) => (
            <li key={p.id ?? p.username}>
              <button type="button" disabled={!p.username} onClick={() => p.username && onOpenPerson(p.username)}>
                <InstagramPicture url={p.avatar} avatar alt="" />
                {p.name || p.username} <span className="os-muted">@{p.username}{p.private ? " · Private" : ""}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {loading && read ? <p className="os-muted">Loading more…</p> : null}
      {hasMore && !loading ? (
        <Button variant="outline" size="sm" onClick={more}>
          More
        </Button>
      ) : null}
      {error ? <p className="os-alert">{error}</p> : null}
    </div>
  );
}

function Activity({ owner, username, context, updating, onContext }: { owner: string; username: string; context: ProfileContext | null; updating: boolean; onContext(c: ProfileContext): void }) {
  const alive = useAlive();
  const [paused, setPaused] = useState<string | null>(null);
  const [scan, setScan] = useState<{ state?: string; posts?: number } | null>(null);
  const [filter, setFilter] = useState<"all" | "likes" | "comments">("all");
  const [extra, setExtra] = useState<ActivityItem[]>([]);
  const [moreFailed, setMoreFailed] = useState(false);
  const told = useRef(onContext);
  told.current = onContext;

  useEffect(() => {
    if (updating || paused) return;
    let timer = 0;
    let gone = false;
    const run = async () => {
      if (document.visibilityState !== "hidden") {
        try {
          const answer = await instagramQueue().run<PersonAnswer>({ action: "interactions", handle: username, automatic: true, expectedOwner: owner }, () => alive.current);
          if (gone || answer.refreshSkipped) return;
          if (answer.result?.profileContext) told.current(answer.result.profileContext);
          const s = answer.result?.interactionScan ?? null;
          setScan(s);
          if (s?.state === "paused") {
            setPaused("Instagram activity checks are cooling down. Try again later.");
            return;
          }
        } catch {
          if (!gone) setPaused("Activity refresh paused. Your saved activity is still available.");
          return;
        }
      }
      if (!gone) timer = window.setTimeout(() => void run(), 30_000);
    };
    timer = window.setTimeout(() => void run(), 3_000);
    return () => {
      gone = true;
      window.clearTimeout(timer);
    };
  }, [owner, username, updating, paused, alive]);

  const base = context?.items ?? [];
  const items = [...base, ...extra.filter((e) => !base.some((b) => b.id === e.id))];
  const total = context?.total ?? items.length;
  const shown = items.filter((i) => filter === "all" || i.kind === filter);
  const posts = typeof scan?.posts === "number" ? String(scan.posts) : "your recent";
  const loadMore = async () => {
    setMoreFailed(false);
    try {
      const answer = await instagramQueue().run<PersonAnswer>({ action: "profile_context", handle: username, cursor: items.length, expectedOwner: owner }, () => alive.current);
      const more = answer.result?.profileContext?.items ?? [];
      if (alive.current) setExtra((all) => [...all, ...more.filter((m) => !all.some((a) => a.id === m.id))]);
    } catch {
      if (alive.current) setMoreFailed(true);
    }
  };
  return (
    <section aria-label="Interactions with you">
      <h3>Interactions with you</h3>
      <p className="os-muted">
        {total} recorded likes and comments on your posts. Ostrel checks saved posts a page at a time; older posts, unavailable likes and expired Stories may be
        missing. This is not a complete Instagram history.
      </p>
      {scan ? (
        <p className="os-muted">
          {scan.state === "up-to-date" ? `Available pages checked across ${posts} saved posts.` : `Checking likes and comments across ${posts} saved posts…`}
        </p>
      ) : null}
      {paused ? <p className="os-muted">{paused}</p> : null}
      <div className="os-row" role="group" aria-label="Activity filter">
        {(["all", "likes", "comments"] as const).map((f) => (
          <button key={f} type="button" aria-pressed={filter === f} onClick={() => setFilter(f)}>
            {f === "all" ? "All activity" : f === "likes" ? "Likes" : "Comments"}
          </button>
        ))}
        <Button variant="ghost" size="sm" onClick={() => setPaused(paused ? null : "Activity refresh paused. Your saved activity is still available.")}>
          {paused ? "Resume activity refresh" : "Pause activity refresh"}
        </Button>
      </div>
      {shown.length === 0 ? (
        <p className="os-muted">No interactions recorded yet. This does not mean this person has never interacted with you.</p>
      ) : (
        <ul className="os-list">
          {shown.map((i) => (
            <li key={i.id}>
              <p>{i.kind === "comments" ? "Commented on your post" : "Liked your post"}</p>
              {i.text ? <p>{i.text}</p> : null}
              {i.postCaption ? <p className="os-muted">{i.postCaption}</p> : null}
              <p className="os-muted">{i.at ? `Posted ${shownTime(i.at)}` : `Observed ${shownTime(i.observedAt ?? null)}`}</p>
              {i.sourceUrl && /^https:\/\/(www\.)?instagram\.com\//.test(i.sourceUrl) ? <OpenPost url={i.sourceUrl} /> : null}
            </li>
          ))}
        </ul>
      )}
      {items.length < total ? (
        <Button variant="outline" size="sm" onClick={() => void loadMore()}>
          Load more saved activity
        </Button>
      ) : null}
      {moreFailed ? <p className="os-alert">Saved activity could not load. Try again.</p> : null}
    </section>
  );
}

function OpenPost({ url }: { url: string }) {
  const [failed, setFailed] = useState(false);
  return (
    <>
      <Button variant="link" size="sm" onClick={() => openOutsideLink(url).then(() => setFailed(false), () => setFailed(true))}>
        Open post
      </Button>
      {failed ? <p className="os-alert">The post could not open. Try again.</p> : null}
    </>
  );
}

export function PersonPanel({
  owner,
  username,
  context,
  profile,
  updating,
  inboxEnabled,
  onOpenPerson,
  onContext,
  onInboxChanged,
}: {
  owner: string;
  username: string;
  context: ProfileContext | null;
  profile: Profile | null;
  updating: boolean;
  inboxEnabled: boolean;
  onOpenPerson(username: string): void;
  onContext(context: ProfileContext): void;
  onInboxChanged(enabled: boolean): void;
}) {
  const [list, setList] = useState<"followers" | "following" | null>(null);
  const relationship = context?.relationship ?? profile?.relationship ?? null;
  const followers = context?.person?.followers ?? profile?.followers ?? null;
  const following = context?.person?.following ?? profile?.following ?? null;
  const follows = relationship?.followsYou === true ? "Follows you" : relationship?.followsYou === false ? "Does not follow you" : "Follow status not verified";
  const mutual =
    relationship?.youFollow === true
      ? relationship.followsYou === true
        ? "You follow each other"
        : "You follow this account"
      : relationship?.youFollow === false
        ? "You do not follow this account"
        : null;
  return (
    <section className="os-card os-ig-person-panel" aria-label={`Your connection with @${username}`}>
      <h2 className="os-card-title">Your connection with @{username}</h2>
      <p>
        {follows}
        {mutual ? ` · ${mutual}` : ""}
      </p>
      {updating ? <p className="os-muted">Updating profile…</p> : null}
      {relationship?.checkedAt ? <p className="os-muted">Follow status checked {shownTime(relationship.checkedAt)}</p> : null}
      <div className="os-row">
        <Button variant="outline" size="sm" aria-pressed={list === "followers"} onClick={() => setList(list === "followers" ? null : "followers")}>
          {typeof followers === "number" ? `${compactCount(followers)} followers` : "Followers"}
        </Button>
        <Button variant="outline" size="sm" aria-pressed={list === "following"} onClick={() => setList(list === "following" ? null : "following")}>
          {typeof following === "number" ? `${compactCount(following)} following` : "Following"}
        </Button>
      </div>
      {list ? <PeopleOf key={list} owner={owner} username={username} list={list} onOpenPerson={onOpenPerson} /> : null}
      <Activity owner={owner} username={username} context={context} updating={updating} onContext={onContext} />
      <InstagramDirectMessages owner={owner} username={username} inboxEnabled={inboxEnabled} suspended={updating} onInboxChanged={onInboxChanged} />
    </section>
  );
}
