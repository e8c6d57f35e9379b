"use client";

// The "Needs reply" pill or line, and the "Reply time" choice that every
// badge of every window follows.

import { useSyncExternalStore } from "react";
import { readStored, storageEventConcerns, writeStored } from "@/lib/storage";
import { durationText, waitingBadge, waitingText } from "@/components/replies/replies_owed";
import { rowTime } from "@/components/readers/reader_kit";

export type ReplyTimeFormat = "compact" | "detailed";
export const kReplyWaitFormatKey = "ostrel.replyWait.format.v1";

const formatListeners = new Set<() => void>();

function readFormat(): ReplyTimeFormat {
  return readStored(kReplyWaitFormatKey) === "detailed" ? "detailed" : "compact";
}

function subscribeFormat(listener: () => void): () => void {
  formatListeners.add(listener);
  const onStorage = (event: StorageEvent) => {
    if (storageEventConcerns(event, kReplyWaitFormatKey)) listener();
  };
  window.addEventListener("storage", onStorage);
  return () => {
    formatListeners.delete(listener);
    window.removeEventListener("storage", onStorage);
  };
}

export function useReplyTimeFormat(): ReplyTimeFormat {
  return useSyncExternalStore(subscribeFormat, readFormat, () => "compact");
}

// Stores the choice; false (and nothing applied) when storage refused it.
export function setReplyTimeFormat(format: ReplyTimeFormat): boolean {
  if (!writeStored(kReplyWaitFormatKey, format)) return false;
  formatListeners.forEach((listener) => listener());
  return true;
}

// One minute clock for all badges of the page, ticking only while one shows.
const clockListeners = new Set<() => void>();
let clockTimer: ReturnType<typeof setInterval> | undefined;
let clockNow = Date.now();

function subscribeClock(listener: () => void): () => void {
  clockListeners.add(listener);
  if (clockListeners.size === 1) {
    clockNow = Date.now();
    clockTimer = setInterval(() => {
      clockNow = Date.now();
      clockListeners.forEach((l) => l());
    }, 60_000);
  }
  return () => {
    clockListeners.delete(listener);
    if (clockListeners.size === 0) clearInterval(clockTimer);
  };
}

function useMinuteClock(): number {
  return useSyncExternalStore(subscribeClock, () => clockNow, () => clockNow);
}

export function replyWaitTexts(since: number, format: ReplyTimeFormat, nowSeconds: number, checkedAt?: number) {
  const sentence = `You haven’t replied for ${format === "detailed" ? durationText(since, nowSeconds, true) : waitingText(since, nowSeconds)}`;
  const hint =
    checkedAt !== undefined ? `Based on activity checked ${rowTime(checkedAt, nowSeconds * 1000)}.` : undefined;
  const short = format === "detailed" ? durationText(since, nowSeconds, false) : waitingBadge(since, nowSeconds).text;
  return { sentence, hint, pill: `Needs reply · ${short}`, tone: waitingBadge(since, nowSeconds).tone };
}

// `since`, `now` and `checkedAt` are Unix seconds.
export function ReplyWaitBadge({ since, detail = false, now, checkedAt }: { since: number; detail?: boolean; now?: number; checkedAt?: number }) {
  const format = useReplyTimeFormat();
  const clock = useMinuteClock();
  if (!Number.isFinite(since) || since <= 0) return null;
  const texts = replyWaitTexts(since, format, now ?? clock / 1000, checkedAt);
  if (detail) {
    return (
      <span className="ostrel-reply-wait-line" title={texts.hint}>
        {texts.sentence}
        {checkedAt !== undefined ? " · at last check" : ""}
      </span>
    );
  }
  return (
    <span className={`ostrel-reply-wait-pill ostrel-tone-${texts.tone}`} title={texts.hint ? `${texts.sentence}. ${texts.hint}` : texts.sentence}>
      {texts.pill}
    </span>
  );
}

export function ReplyTimeDisplaySetting() {
  const format = useReplyTimeFormat();
  return (
    <label className="ostrel-field">
      <span>Reply time</span>
      <select
        value={format}
        onChange={(event) => setReplyTimeFormat(event.target.value === "detailed" ? "detailed" : "compact")}
      >
        <option value="compact">Compact · 1d</option>
        <option value="detailed">Days, hours, minutes</option>
      </select>
    </label>
  );
}
