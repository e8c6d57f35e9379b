// The Reply suggestions blocks with 10 replies waiting to be sent, 50 past
// auto-replies and the clone digest open on four faces of 200 entries each,
// ticked for 60 seconds, beside the ten waiting cards alone ticked as long.
// Only the waiting cards follow the clock, so the full section should cost
// within about twice the cards alone: the summary lines give the ratios,
// also against the cards beside a list as large as the digests.
// Run from web/: npm run bench

import { afterAll, bench, describe, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeBridge } from "@/test/fake_bridge";
import { AutoReplyExperimental } from "@/components/auto_reply/experimental_block";
import { WaitingCard } from "@/components/auto_reply/waiting_card";
import { CloneDigestSection } from "@/components/helped/clone_digest";
import type { AutoReplyRecord, AutoReplyStatus } from "@/components/auto_reply/auto_reply_rules";

const kStart = Date.UTC(2026, 11, 18, 9, 0);
const kTicks = 60;
// The clock the views read is faked; the one that measures is not.
const kFaked = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] as const;

function waiting(): AutoReplyRecord[] {
  return Array.from({ length: 10 }, (_, i) => ({
    id: `w${i}`,
    threadId: `t${i}`,
    name: `Person ${i}`,
    text: `On my way, see you in ${i + 5} minutes`,
    state: "held",
    dueAt: kStart / 1000 + 600 + i * 30,
  }));
}

function status(): AutoReplyStatus {
  const past = Array.from({ length: 50 }, (_, i) => ({
    id: `p${i}`,
    threadId: `old${i}`,
    name: `Past ${i}`,
    text: `Thanks, talk soon ${i}`,
    state: i % 5 === 0 ? "cancelled" : "sent",
    sentAt: kStart / 1000 - i * 3_600,
    updatedAt: kStart / 1000 - i * 3_600,
  }));
  return {
    owner: "o",
    items: [...waiting(), ...past],
    settings: { enabled: true, delayMinutes: 10, dailyCap: 20, quietStart: 1_380, quietEnd: 480, signature: true },
    canSend: true,
    canRead: true,
    paused: false,
    sent24h: 12,
    people: Array.from({ length: 10 }, (_, i) => ({ personId: `person${i}`, name: `Person ${i}` })),
  };
}

function digest() {
  return {
    owner: "o",
    helped: 800,
    wrappedUp: 200,
    faces: ["public", "work", "friends", "family"].map((face) => ({
      face,
      helped: 200,
      wrappedUp: 50,
      review: 3,
      needsYou: 2,
      entries: Array.from({ length: 200 }, (_, i) => ({ threadId: `${face}${i}`, peer: `+1415${String(i).padStart(7, "0")}`, topics: ["hours", "prices"], state: i % 7 === 0 ? "needs_you" : "submitted" })),
      entriesLimited: true,
    })),
  };
}

const figures: Record<string, number[]> = {};
const note = (name: string, ms: number) => (figures[name] ??= []).push(ms);

async function tick60(label: string) {
  const start = performance.now();
  for (let i = 0; i < kTicks; i += 1) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
  }
  note(label, performance.now() - start);
}

async function section() {
  fakeBridge.reset();
  vi.useFakeTimers({ now: kStart, toFake: kFaked });
  fakeBridge.handle("auto_reply_status", () => status());
  fakeBridge.handle("clone_face_digest", () => digest());
  render(
    <>
      <AutoReplyExperimental owner="o" />
      <CloneDigestSection owner="o" />
    </>,
  );
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  fireEvent.click(screen.getByRole("button", { name: "Show clone digest" }));
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  screen.getByRole("region", { name: "Family digest" });
  await tick60("section");
  cleanup();
  vi.useRealTimers();
}

// The ten cards alone, or beside a list as large as the four digests that
// never changes: jsdom's cost of a change grows with the document, and this
// shows how much of the section's figure is that.
async function cardsAlone(label: string, rows = 0) {
  fakeBridge.reset();
  vi.useFakeTimers({ now: kStart, toFake: kFaked });
  render(
    <>
      {waiting().map((record) => (
        <WaitingCard key={record.id} owner="o" record={record} paused={false} />
      ))}
      <ul>
        {Array.from({ length: rows }, (_, i) => (
          <li key={i}>
            <span>peer {i}</span> <span>hours · prices</span> <span>Submitted · delivery unverified</span>
            <div>
              <button type="button">Open conversation</button>
              <button type="button">Mark wrapped up</button>
            </div>
          </li>
        ))}
      </ul>
    </>,
  );
  await tick60(label);
  cleanup();
  vi.useRealTimers();
}

describe("reply suggestions ticking", () => {
  bench("section: 10 waiting, 50 log rows, four 200-entry digests, 60 ticks", section, { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 });
  bench("ten countdowns alone, 60 ticks", () => cardsAlone("cards"), { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 });
  bench("ten countdowns beside 800 still rows, 60 ticks", () => cardsAlone("cards beside rows", 800), { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 });
});

afterAll(() => {
  const mean = (name: string) => {
    const list = figures[name] ?? [];
    return list.reduce((a, b) => a + b, 0) / Math.max(1, list.length);
  };
  const full = mean("section");
  const alone = mean("cards");
  const beside = mean("cards beside rows");
  console.log(`reply suggestions, 60 ticks: section ${full.toFixed(1)} ms, ten countdowns alone ${alone.toFixed(1)} ms, ratio ${(full / Math.max(alone, 0.001)).toFixed(2)}× (goal ≤ 2×)`);
  console.log(`reply suggestions, 60 ticks: ten countdowns beside 800 still rows ${beside.toFixed(1)} ms, section against it ${(full / Math.max(beside, 0.001)).toFixed(2)}×`);
});
