"use client";

// "Unfollowed you": the people lost and gained between the owner's last two
// complete follower scans.

import { ScanCard } from "@/components/instagram/scan_card";
import { InstagramPicture } from "@/components/instagram/pictures";
import { shownTime, type InstagramAnswer, type RelationshipItem } from "@/components/instagram/instagram_answer";

function when(at: number | null | undefined): string {
  return typeof at === "number" ? shownTime(at) : "an earlier scan";
}

export function comparisonLine(answer: InstagramAnswer): string {
  const cache = answer.cache ?? {};
  const c = cache.relationshipChanges?.comparisons?.followers;
  if (c?.status === "suspect")
    return `The latest complete scan (${when(c.toCompletedAt)}) looked incomplete, so no unfollows were recorded from it. The next automatic scan re-checks.`;
  if (c?.status === "rebaselined")
    return `The scan before the latest one looked incomplete, so the latest complete scan (${when(c.toCompletedAt)}) is your new starting point. The next automatic scan compares against it.`;
  if (c?.status === "ok")
    return `Last compared ${when(c.fromCompletedAt)} with ${when(c.toCompletedAt)}: ${c.lost ?? 0} unfollowed${c.gainedTracked ? `, ${c.gained ?? 0} new` : ""}.`;
  const scan = cache.scans?.followers;
  if (scan?.complete) return "Your first complete follower list is saved. Ostrel scans again automatically within a day to see who unfollowed you.";
  return `Ostrel is loading your full followers list automatically. ${typeof scan?.count === "number" ? `${scan.count.toLocaleString("en-US")} followers loaded so far; ` : ""}a partial list is never compared.`;
}

function Row({ item, busy, onOpen }: { item: RelationshipItem; busy: boolean; onOpen(username: string): void }) {
  return (
    <li className="os-ig-person-row">
      <InstagramPicture url={item.avatar} avatar alt="" />
      <span>{item.name || (item.username ? `@${item.username}` : "Instagram account")}</span>
      <span className="os-muted">
        @{item.username ?? ""} · Detected {shownTime(item.detectedAt ?? null)}
        {item.kind === "follower_lost" && item.currentlyListed ? " · Follows you again" : ""}
      </span>
      <button type="button" disabled={busy || !item.username} onClick={() => item.username && onOpen(item.username)}>
        Open profile →
      </button>
    </li>
  );
}

export function UnfollowedTab({
  owner,
  answer,
  busy,
  onOpen,
  onScanPass,
}: {
  owner: string | null;
  answer: InstagramAnswer;
  busy: boolean;
  onOpen(username: string): void;
  onScanPass(): void;
}) {
  const changes = answer.cache?.relationshipChanges;
  const c = changes?.comparisons?.followers;
  const items = changes?.items ?? [];
  const lost = items.filter((i) => i.kind === "follower_lost");
  const gained = items.filter((i) => i.kind === "follower_gained");
  return (
    <section aria-label="Unfollowed you">
      <h2 className="os-card-title">
        Unfollowed you{c?.status === "ok" || lost.length > 0 ? ` · ${c?.lost ?? lost.length}` : ""}
      </h2>
      <p className="os-muted">
        Based on your last two complete follower scans. Someone listed here may also have deactivated their account, blocked you or removed you as a follower.
      </p>
      <p>{comparisonLine(answer)}</p>
      <ScanCard owner={owner} initial={answer.scan ?? null} onScanPass={onScanPass} />
      <h3>{c?.status === "ok" && lost.length === 0 ? "No one unfollowed you between your last two complete scans." : "People who unfollowed you"}</h3>
      <ul className="os-list">
        {lost.map((i) => (
          <Row key={`${i.person}-${i.toGeneration}`} item={i} busy={busy} onOpen={onOpen} />
        ))}
      </ul>
      <h3>New followers · {gained.length}</h3>
      <ul className="os-list">
        {gained.map((i) => (
          <Row key={`${i.person}-${i.toGeneration}`} item={i} busy={busy} onOpen={onOpen} />
        ))}
      </ul>
    </section>
  );
}
