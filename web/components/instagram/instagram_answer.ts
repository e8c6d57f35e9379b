// The shapes of the Instagram answer the view keeps, and the reads of it that
// several tabs share.

import type { ScanState } from "@/components/instagram/scan_status";

export interface Update {
  id: string;
  kind?: "post" | "story" | string;
  author?: string;
  publishedAt?: string;
  expiresAt?: string | null;
  caption?: string | null;
  images?: string[];
  videoUrl?: string | null;
  likes?: number | null;
  likesHidden?: boolean;
  comments?: number | null;
}

export interface Profile {
  id?: string;
  username?: string;
  name?: string;
  avatar?: string;
  followers?: number | null;
  following?: number | null;
  relationship?: { followsYou?: boolean | null; youFollow?: boolean | null; checkedAt?: number | null } | null;
  observedInteractions?: number | null;
  addedAt?: number | null;
}

export interface RelationshipItem {
  kind?: "follower_lost" | "follower_gained";
  person?: string;
  toGeneration?: number;
  name?: string | null;
  username?: string | null;
  avatar?: string | null;
  detectedAt?: number | null;
  currentlyListed?: boolean;
}

export interface InstagramCache {
  owner?: string;
  ownerId?: string;
  profiles?: Profile[];
  updates?: Update[];
  relationships?: { followers?: string[]; following?: string[] };
  scans?: { followers?: { count?: number; complete?: boolean }; following?: { count?: number; complete?: boolean } };
  reads?: Record<string, { checkedAt?: number }>;
  relationshipChanges?: {
    comparisons?: {
      followers?: { status?: "ok" | "suspect" | "rebaselined"; fromCompletedAt?: number | null; toCompletedAt?: number | null; lost?: number; gained?: number; gainedTracked?: boolean } | null;
    };
    items?: RelationshipItem[];
  } | null;
  displayLimit?: number;
}

export interface InstagramAnswer {
  connected?: boolean;
  setupRequired?: boolean;
  setupUnavailable?: string | null;
  refreshSkipped?: boolean;
  result?: {
    inboxEnabled?: boolean;
    profileContext?: { username?: string; [key: string]: unknown } | null;
    profilesImported?: number;
    updatesImported?: number;
    checkedAt?: number | null;
    username?: string | null;
    postsReturned?: number | null;
    storiesReturned?: number | null;
    errors?: { relationship?: string | null } | null;
    [key: string]: unknown;
  } | null;
  scan?: ScanState | null;
  cache?: InstagramCache | null;
}

export function isLive(update: Update, now: number): boolean {
  if (!update.expiresAt) return true;
  return Date.parse(update.expiresAt) > now;
}

// The feed's updates: unexpired, of the selected person when one is chosen,
// newest first.
export function feedUpdates(updates: readonly Update[], now: number, person: string | null): Update[] {
  const lower = person?.toLowerCase() ?? null;
  return updates
    .filter((u) => u && typeof u.id === "string" && isLive(u, now) && (lower === null || u.author?.toLowerCase() === lower))
    .sort((a, b) => (Date.parse(b.publishedAt ?? "") || 0) - (Date.parse(a.publishedAt ?? "") || 0));
}

export function shownTime(at: string | number | null | undefined): string {
  if (at === null || at === undefined || at === "") return "";
  const ms = typeof at === "number" ? at * 1000 : Date.parse(at);
  return Number.isFinite(ms) ? new Date(ms).toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }) : "";
}
