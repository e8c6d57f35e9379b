// The lines of the scan card: what the automatic follower and following
// scans are doing, how long until their next batch, and whether a retry code
// means Instagram asked for a pause. Times are seconds since the epoch.

export type ScanList = "followers" | "following";

export interface ListProgress {
  started?: boolean;
  complete?: boolean;
  count?: number;
  expected?: number | null;
  nextPageAt?: number | null;
  hold?: string | null;
  nextMode?: string | null;
  lastCompletedAt?: number | null;
  retryAt?: number | null;
}

export interface ScanState {
  owner?: string;
  state?: "idle" | "scanning" | "paused" | "backoff";
  kind?: string | null;
  nextAt?: number | null;
  progress?: {
    retryAt?: number | null;
    retryCode?: string | null;
    followers?: ListProgress;
    following?: ListProgress;
  } | null;
}

const kLimitWords = ["challenge", "login", "twofactor", "two_factor", "ratelimit", "pleasewait", "feedback", "throttl"];

// Whether a retry code names one of Instagram's limits or checks (as opposed
// to a connection problem).
export function isLimitCode(code: string | null | undefined): boolean {
  const lower = (code ?? "").toLowerCase();
  return kLimitWords.some((word) => lower.includes(word));
}

// The time until `at`: "<m>m" under an hour, "<h>h" under two days, else
// "<d>d", always rounded up; "a moment" when unknown.
export function scanWait(at: number | null | undefined, nowSeconds: number): string {
  if (typeof at !== "number") return "a moment";
  const seconds = Math.max(0, at - nowSeconds);
  if (seconds < 3_600) return `${Math.max(1, Math.ceil(seconds / 60))}m`;
  if (seconds < 48 * 3_600) return `${Math.ceil(seconds / 3_600)}h`;
  return `${Math.ceil(seconds / 86_400)}d`;
}

export type TimeText = (seconds: number) => string;

function countText(p: ListProgress): string {
  const count = (p.count ?? 0).toLocaleString("en-US");
  return typeof p.expected === "number" ? `${count} of ~${p.expected.toLocaleString("en-US")} loaded` : `${count} loaded`;
}

// The card's main line.
export function scanMainLine(scan: ScanState | null, time: TimeText): string {
  if (!scan || !scan.state) return "Followers and following load automatically while Ostrel is open, a few pages at a time.";
  const p = scan.progress ?? {};
  if (scan.state === "paused") return "Automatic scans are paused. Your progress is saved.";
  if (scan.state === "scanning") {
    const list = scan.kind === "following" ? "following" : "followers";
    const progress = (scan.kind === "following" ? p.following : p.followers) ?? {};
    const count = (progress.count ?? 0).toLocaleString("en-US");
    return typeof progress.expected === "number"
      ? `Scanning ${list} · ${count} of ~${progress.expected.toLocaleString("en-US")}`
      : `Scanning ${list} · ${count} loaded`;
  }
  if (scan.state === "backoff") {
    const at = p.retryAt ?? scan.nextAt ?? null;
    const when = typeof at === "number" ? time(at) : "not yet";
    return isLimitCode(p.retryCode)
      ? `Instagram reads paused until ${when}. Instagram asked Ostrel to slow down or confirm it’s you. Ostrel waits it out and keeps your progress.`
      : `Instagram reads paused until ${when} after a connection problem.`;
  }
  if (p.followers?.complete && p.following?.complete) return "Followers and following are up to date.";
  return "Followers and following load a few pages at a time, so Instagram never sees a full scan at once.";
}

// One list's line on the card.
export function scanListLine(scan: ScanState | null, list: ScanList, nowSeconds: number): string {
  const label = list === "followers" ? "Followers" : "Following";
  const p = scan?.progress?.[list] ?? {};
  if (!p.started && typeof p.nextPageAt !== "number") return `${label}: not loaded yet`;
  const wait = scanWait(p.nextPageAt, nowSeconds);
  let tail: string;
  if (scan?.state === "paused") tail = "automatic loading paused";
  else if (scan?.state === "scanning" && scan.kind === list) tail = "loading now";
  else if (p.hold === "paused") tail = `paused for ${wait}`;
  else if (p.hold === "budget") tail = `next batch in ${wait} (Instagram read limit)`;
  else if (p.complete && p.hold === "fresh")
    tail = p.nextMode === "rescan" ? `up to date · full refresh in ${wait}` : `up to date · next check for new people in ${wait}`;
  else if (typeof p.nextPageAt === "number") tail = `next batch in ${wait}`;
  else if (p.complete) tail = "checking for new people soon";
  else tail = "next batch soon";
  return `${label}: ${countText(p)} · ${tail}`;
}

// The latest of the scan's three retry times, or null.
export function latestRetry(scan: ScanState | null): number | null {
  const p = scan?.progress;
  const times = [p?.retryAt, p?.followers?.retryAt, p?.following?.retryAt].filter((t): t is number => typeof t === "number");
  return times.length > 0 ? Math.max(...times) : null;
}

// The warning shown before a scan is forced during a back-off.
export function backoffWarning(retryAt: number | null, code: string | null | undefined, time: TimeText): string {
  const cause = isLimitCode(code) ? "asked Ostrel to slow down" : "reads are paused after a problem";
  const until = typeof retryAt === "number" ? `, so reads are paused until ${time(retryAt)}` : "";
  return `Instagram ${cause}${until}. Trying now sends a request anyway. If Instagram refuses again, the pause gets longer. Waiting is safest.`;
}
