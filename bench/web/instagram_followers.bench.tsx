// The Instagram Followers tab with 10,000 saved profiles beside the same tab
// with 100: the list is filtered and sorted once per change and draws 50
// rows, so the large tab should cost within about ten times the small one.
// The summary line gives the ratios. Run from web/: npm run bench

import { afterAll, bench, describe } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { fakeBridge } from "@/test/fake_bridge";
import { PeopleList } from "@/components/instagram/people_lists";
import { orderPeople } from "@/components/instagram/people_order";
import type { InstagramAnswer, Profile } from "@/components/instagram/instagram_answer";

const kNow = Date.UTC(2026, 11, 18, 9, 0);

function answerOf(total: number): InstagramAnswer {
  const profiles: Profile[] = Array.from({ length: total }, (_, i) => ({
    id: String(1000 + i),
    username: `person_${i}`,
    name: `Person ${(i * 7919) % total}`,
    addedAt: i % 10 === 0 ? undefined : kNow / 1000 - i * 60,
    observedInteractions: i % 13,
  }));
  return {
    connected: true,
    cache: {
      owner: "me",
      ownerId: "42",
      profiles,
      updates: [],
      relationships: { followers: profiles.map((p) => p.id!), following: [] },
      scans: { followers: { count: total, complete: true } },
      displayLimit: 10_000,
    },
  };
}

const figures: Record<string, number[]> = {};
const note = (name: string, ms: number) => (figures[name] ??= []).push(ms);

async function tab(total: number, label: string) {
  fakeBridge.reset();
  fakeBridge.handle("instagram_image", () => "data:image/png;base64,AAAA");
  const answer = answerOf(total);
  const start = performance.now();
  render(<PeopleList owner="o" list="followers" answer={answer} now={kNow} busy={false} onOpen={() => {}} onRefresh={() => {}} onScanPass={() => {}} />);
  const list = screen.getByRole("list", { name: "People" });
  note(`${label} first render`, performance.now() - start);
  note(`${label} rows drawn`, within(list).getAllByRole("listitem").length);
  const search = screen.getByRole("textbox", { name: "Search people" });
  const typed = performance.now();
  await act(async () => {
    fireEvent.change(search, { target: { value: "person 1" } });
  });
  note(`${label} one keystroke`, performance.now() - typed);
  cleanup();
}

function pure(total: number, label: string) {
  const answer = answerOf(total);
  const cache = answer.cache!;
  const start = performance.now();
  orderPeople(cache.profiles!, cache.relationships!.followers!, "", "recent", [], kNow);
  note(`${label} filter and sort`, performance.now() - start);
}

describe("instagram followers tab", () => {
  bench("10,000 saved profiles", () => tab(10_000, "large"), { iterations: 3, time: 0, warmupIterations: 1, warmupTime: 0 });
  bench("100 saved profiles", () => tab(100, "small"), { iterations: 3, time: 0, warmupIterations: 1, warmupTime: 0 });
  bench("filter and sort, 10,000", () => pure(10_000, "large"), { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 });
  bench("filter and sort, 100", () => pure(100, "small"), { iterations: 5, time: 0, warmupIterations: 1, warmupTime: 0 });
});

afterAll(() => {
  const mean = (name: string) => {
    const list = figures[name] ?? [];
    return list.reduce((a, b) => a + b, 0) / Math.max(1, list.length);
  };
  for (const what of ["first render", "one keystroke", "filter and sort"]) {
    const large = mean(`large ${what}`);
    const small = mean(`small ${what}`);
    console.log(`instagram followers ${what}: 10,000 profiles ${large.toFixed(1)} ms, 100 profiles ${small.toFixed(1)} ms, ratio ${(large / Math.max(small, 0.001)).toFixed(1)}×`);
  }
  console.log(`instagram followers rows drawn: 10,000 profiles ${mean("large rows drawn")}, 100 profiles ${mean("small rows drawn")}`);
});
