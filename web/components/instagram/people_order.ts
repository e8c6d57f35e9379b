// The people lists' filter and orders.

import { isLive, type Profile, type Update } from "@/components/instagram/instagram_answer";

export type PeopleOrder = "recent" | "interactions" | "updates" | "name";

export const kOrders: ReadonlyArray<readonly [PeopleOrder, string]> = [
  ["recent", "Recently added to Ostrel"],
  ["interactions", "Most interacted · observed"],
  ["updates", "Recent updates"],
  ["name", "Name A–Z"],
];

function label(p: Profile): string {
  return (p.name || p.username || "").toLowerCase();
}

// The people of a list: those whose id it holds (every cached profile for
// saved people), filtered by the query and sorted; ties by name, then id.
export function orderPeople(
  profiles: readonly Profile[],
  ids: readonly string[] | null,
  query: string,
  order: PeopleOrder,
  updates: readonly Update[],
  now: number,
): Profile[] {
  const wanted = ids ? new Set(ids) : null;
  const q = query.trim().toLowerCase();
  const people = profiles.filter(
    (p) => (!wanted || (p.id !== undefined && wanted.has(p.id))) && (!q || `${p.name ?? ""} ${p.username ?? ""}`.toLowerCase().includes(q)),
  );
  let newest: Map<string, number> | null = null;
  if (order === "updates") {
    newest = new Map();
    for (const u of updates) {
      if (!u.author || !isLive(u, now)) continue;
      const key = u.author.toLowerCase();
      const at = Date.parse(u.publishedAt ?? "") || 0;
      if (at > (newest.get(key) ?? -Infinity)) newest.set(key, at);
    }
  }
  const primary = (p: Profile): number => {
    if (order === "recent") return typeof p.addedAt === "number" ? -p.addedAt : Infinity;
    if (order === "interactions") return -(p.observedInteractions ?? 0);
    if (order === "updates") return -(newest!.get((p.username ?? "").toLowerCase()) ?? -Infinity);
    return 0;
  };
  const keyed = people.map((p) => ({ p, k: primary(p), n: label(p) }));
  keyed.sort((a, b) => (a.k !== b.k ? (a.k < b.k ? -1 : 1) : a.n !== b.n ? (a.n < b.n ? -1 : 1) : (a.p.id ?? "") < (b.p.id ?? "") ? -1 : (a.p.id ?? "") > (b.p.id ?? "") ? 1 : 0));
  return keyed.map((x) => x.p);
}
