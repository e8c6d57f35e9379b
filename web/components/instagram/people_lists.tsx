"use client";

// The Followers, Following and Saved people tabs: the profiles loaded so far,
// searchable and sortable, 50 at a time, with the scan card for the two
// lists the automatic scans load.

import { useMemo, useState } from "react";
import { Button } from "@/components/shell/button";
import { ScanCard } from "@/components/instagram/scan_card";
import { InstagramPicture } from "@/components/instagram/pictures";
import { kOrders, orderPeople, type PeopleOrder } from "@/components/instagram/people_order";
import type { InstagramAnswer } from "@/components/instagram/instagram_answer";
import { useInstagramMatcher } from "@/components/people/instagram_matcher";
import { InstagramContactLinkDialog } from "@/components/people/instagram_link_dialog";
import { validInstagramId, validInstagramUsername } from "@/components/people/people_names";

export type PeopleListKind = "followers" | "following" | "profiles";

const kStep = 50;

const kExplanations: Record<PeopleOrder, string> = {
  interactions: "Based on likes and comments you have loaded on your own posts. This is a partial history; it excludes messages and does not measure closeness.",
  recent: "When first saved on this computer, not when someone followed you. Older profiles without a recorded date appear last.",
  updates: "Sorted within the people loaded so far.",
  name: "Sorted within the people loaded so far.",
};

export function PeopleList({
  owner,
  list,
  answer,
  now,
  busy,
  onOpen,
  onRefresh,
  onScanPass,
}: {
  owner: string | null;
  list: PeopleListKind;
  answer: InstagramAnswer;
  now: number;
  busy: boolean;
  onOpen(username: string): void;
  onRefresh(username: string): void;
  onScanPass(): void;
}) {
  const cache = answer.cache ?? {};
  const [query, setQuery] = useState("");
  const [order, setOrder] = useState<PeopleOrder>("recent");
  const [count, setCount] = useState(kStep);
  const ids = list === "profiles" ? null : (cache.relationships?.[list] ?? []);
  const people = useMemo(() => orderPeople(cache.profiles ?? [], ids, query, order, cache.updates ?? [], now), [cache.profiles, ids, query, order, cache.updates, now]);
  const scan = list === "profiles" ? null : cache.scans?.[list];
  const loaded = scan?.count ?? ids?.length ?? 0;
  const limit = cache.displayLimit;
  const rows = useMemo(() => people.slice(0, count), [people, count]);
  // The contacts of the rows shown, for their link chips.
  const partners = useMemo(
    () => rows.flatMap((p) => (validInstagramId(p.id) && validInstagramUsername(p.username) ? [{ peer: p.id, name: p.username }] : [])),
    [rows],
  );
  const known = useInstagramMatcher(owner, partners);
  return (
    <section aria-label={list === "profiles" ? "Saved people" : list === "followers" ? "Followers" : "Following"}>
      <div className="os-card">
        {list === "profiles" ? (
          <p className="os-muted">Saved profiles on this computer. Open saved updates, or choose Refresh to fetch their posts and Stories from Instagram.</p>
        ) : (
          <>
            <p>
              {loaded.toLocaleString("en-US")} {list} loaded · {scan?.complete ? "All loaded" : "More to load"}
            </p>
            <p className="os-muted">Showing the profiles loaded so far. Ostrel keeps loading your full list automatically while the app is open.</p>
            <ScanCard owner={owner} initial={answer.scan ?? null} onScanPass={onScanPass} />
            {typeof limit === "number" && loaded > limit ? (
              <p className="os-muted">This view shows up to {limit.toLocaleString("en-US")} saved profiles. The full loaded count is shown above.</p>
            ) : null}
          </>
        )}
      </div>
      <div className="os-row">
        <input aria-label="Search people" placeholder="Search people…" value={query} onChange={(e) => setQuery(e.target.value)} />
        <label>
          Sort people{" "}
          <select
            value={order}
            onChange={(e) => {
              setOrder(e.target.value as PeopleOrder);
              setCount(kStep);
            }}
          >
            {kOrders.map(([id, text]) => (
              <option key={id} value={id}>
                {text}
              </option>
            ))}
          </select>
        </label>
      </div>
      <p className="os-muted">{kExplanations[order]}</p>
      {people.length > count ? (
        <Button variant="outline" onClick={() => setCount(count + kStep)}>
          Show more people
        </Button>
      ) : null}
      <ul className="os-list" aria-label="People">
        {rows.map((p) => (
          <li key={p.id ?? p.username} className="os-ig-person-row">
            <button type="button" disabled={busy || !p.username} onClick={() => p.username && onOpen(p.username)}>
              <InstagramPicture url={p.avatar} avatar alt="" />
              <span>{p.name || p.username}</span>
              <span className="os-muted">@{p.username}</span>
              <span className="os-muted">
                {order === "interactions" ? (p.observedInteractions ? `${p.observedInteractions} observed` : "Not observed") : "Open profile →"}
              </span>
            </button>
            {validInstagramId(p.id) && validInstagramUsername(p.username) ? (
              <InstagramContactLinkDialog owner={owner} instagramId={p.id} username={p.username} deferred known={known} />
            ) : null}
            <Button variant="ghost" size="sm" className="os-ig-row-action" aria-label={`Fetch updates for @${p.username ?? ""}`} disabled={busy || !p.username} onClick={() => p.username && onRefresh(p.username)}>
              Refresh
            </Button>
          </li>
        ))}
      </ul>
    </section>
  );
}
