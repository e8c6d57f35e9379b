// The Inbox's conversation list with 20,000 conversations over five apps and
// 2,000 contact matches, beside the same page with 200. Rows and groups are
// built once per change and only the rows in view are drawn, so the large
// page should cost within about ten times the small one: the summary line
// gives the ratios. Run from web/: npm run bench

import { afterAll, bench, describe } from "vitest";
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { fakeBridge } from "@/test/fake_bridge";
import { ConversationsTab } from "@/components/inbox/conversations";
import { buildRows, groupRows, type RawRow } from "@/components/inbox/inbox_rows";
import { defaultPermissionSettings, savePermissionSettings, withAppAccess } from "@/components/permissions/permission_settings";

const kNow = Date.UTC(2026, 11, 18, 9, 0);

function phone(i: number): string {
  return `+1415${String(i).padStart(7, "0")}`;
}

function fixture(total: number, matched: number) {
  const per = total / 5;
  const chats = Array.from({ length: per }, (_, i) => ({ peer: phone(i), lastAt: kNow / 1000 - i * 60, preview: `message ${i}`, lastFromMe: i % 3 === 0, unread: i % 5 }));
  const whatsapp = Array.from({ length: per }, (_, i) => ({ peer: `${phone(i + per).slice(1)}@s.whatsapp.net`, number: phone(i + per).slice(1), name: `WA ${i}`, lastAt: kNow / 1000 - i * 61 }));
  const snapshot = (prefix: string) => ({
    checkedAt: kNow / 1000,
    rows: Array.from({ length: per }, (_, i) => ({ peer: prefix === "telegram" ? `telegram:user:${i}` : prefix === "signal" ? `signal:00000000-0000-4000-8000-${String(i).padStart(12, "0")}` : `ig${i}`, name: `${prefix} ${i}`, username: prefix === "instagram" ? `user_${i}` : undefined, lastAt: kNow / 1000 - i * 59, received: 2, sent: 1 })),
  });
  const matches: Record<string, Array<{ id: string; name: string }>> = {};
  for (let i = 0; i < matched; i++) matches[`phone:${phone(i)}`] = [{ id: `p${i}`, name: `Person ${i}` }];
  return { chats, whatsapp, signal: snapshot("signal"), telegram: snapshot("telegram"), instagram: snapshot("instagram"), matches };
}

function install(total: number, matched: number) {
  fakeBridge.reset();
  const f = fixture(total, matched);
  let settings = defaultPermissionSettings();
  for (const app of ["messages", "whatsapp", "signal", "telegram"] as const) settings = withAppAccess(settings, app, "read_only") ?? settings;
  savePermissionSettings(settings);
  fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items: [] }));
  // The back end names a chat's time `last`.
  fakeBridge.handle("imessage_local_chats", () => ({ owner: "o", chats: f.chats.map(({ lastAt, ...c }) => ({ ...c, last: lastAt })) }));
  fakeBridge.handle("whatsapp_local_chats", () => ({ owner: "o", chats: f.whatsapp }));
  fakeBridge.handle("saved_recent_interactions", (args) => ({ owner: "o", snapshot: f[args.source as "signal" | "telegram" | "instagram"], inboxEnabled: true }));
  fakeBridge.handle("telegram_live_chats", () => ({ owner: "o", chats: [] }));
  fakeBridge.handle("read_desktop_contact_matches", (args) => ({
    owner: "o",
    matches: Object.fromEntries((args.keys as string[]).filter((k) => f.matches[k]).map((k) => [k, f.matches[k]])),
  }));
  return f;
}

const figures: Record<string, number[]> = {};
const note = (name: string, ms: number) => (figures[name] ??= []).push(ms);

async function page(total: number, matched: number, label: string) {
  install(total, matched);
  const start = performance.now();
  render(<ConversationsTab owner="o" nowMs={kNow} />);
  await screen.findByRole("list", { name: "Conversations" }, { timeout: 60_000 });
  // Wait until the matches were applied: the first contact is named.
  await screen.findAllByText("Person 0", undefined, { timeout: 60_000 });
  note(`${label} first render`, performance.now() - start);
  const drawn = within(screen.getByRole("list", { name: "Conversations" })).getAllByRole("listitem").length;
  note(`${label} rows drawn`, drawn);
  const search = screen.getByRole("searchbox", { name: "Search conversations" });
  const typed = performance.now();
  await act(async () => {
    fireEvent.change(search, { target: { value: "p" } });
  });
  note(`${label} one keystroke`, performance.now() - typed);
  cleanup();
}

function pure(total: number, matched: number, label: string) {
  const f = fixture(total, matched);
  const raw: RawRow[] = [
    ...f.chats.map((c) => ({ app: "messages" as const, ...c })),
    ...f.whatsapp.map((c) => ({ app: "whatsapp" as const, peer: c.peer, handles: [`+${c.number}`], sharedName: c.name, lastAt: c.lastAt })),
  ];
  const start = performance.now();
  groupRows(buildRows({ raw, matches: f.matches, replies: [], nowMs: kNow }));
  note(`${label} rows and groups`, performance.now() - start);
}

describe("inbox conversation list", () => {
  bench("20,000 rows over five apps, 2,000 matches", () => page(20_000, 2_000, "large"), { iterations: 2, time: 0, warmupIterations: 0, warmupTime: 0 });
  bench("200 rows", () => page(200, 20, "small"), { iterations: 2, time: 0, warmupIterations: 0, warmupTime: 0 });
  bench("rows and groups, 20,000", () => pure(20_000, 2_000, "large"), { iterations: 3, time: 0, warmupIterations: 1, warmupTime: 0 });
  bench("rows and groups, 200", () => pure(200, 20, "small"), { iterations: 3, time: 0, warmupIterations: 1, warmupTime: 0 });
});

afterAll(() => {
  const mean = (name: string) => {
    const list = figures[name] ?? [];
    return list.reduce((a, b) => a + b, 0) / Math.max(1, list.length);
  };
  for (const what of ["first render", "one keystroke", "rows and groups"]) {
    const large = mean(`large ${what}`);
    const small = mean(`small ${what}`);
    console.log(`inbox ${what}: 20,000 rows ${large.toFixed(1)} ms, 200 rows ${small.toFixed(1)} ms, ratio ${(large / Math.max(small, 0.001)).toFixed(1)}×`);
  }
  console.log(`inbox rows drawn: 20,000 rows ${mean("large rows drawn")}, 200 rows ${mean("small rows drawn")}`);
});
