// The pure steps of the Photos page's frame: the sidebar's scopes, the
// Organize views' texts, the heading, and the library index's line and
// button.

import type { GridFilter, Scope } from "@/components/photos/photo_layout";

export type SidebarEntry = "library" | "favorites" | "videos" | "screenshots";
export type OrganizeView = "albums" | "places" | "people";

export const kSidebarEntries: readonly { id: SidebarEntry; name: string }[] = [
  { id: "library", name: "Library" },
  { id: "favorites", name: "Favorites" },
  { id: "videos", name: "Videos" },
  { id: "screenshots", name: "Screenshots" },
];

export const kOrganizeViews: readonly { id: OrganizeView; name: string }[] = [
  { id: "albums", name: "Albums" },
  { id: "places", name: "Places" },
  { id: "people", name: "People" },
];

const kEntryFilter: Record<SidebarEntry, GridFilter> = { library: "all", favorites: "favorites", videos: "videos", screenshots: "screenshots" };

// What a sidebar entry does: while connected it opens its scope over the
// whole library; otherwise it only filters the loaded photos.
export function sidebarChoice(entry: SidebarEntry, connected: boolean): { scope: Scope | null; gridFilter: GridFilter } {
  if (!connected) return { scope: null, gridFilter: kEntryFilter[entry] };
  const label = kSidebarEntries.find((e) => e.id === entry)!.name;
  if (entry === "favorites") return { scope: { kind: "query", filter: { favorites: true }, label }, gridFilter: "all" };
  if (entry === "videos") return { scope: { kind: "query", filter: { kind: "video" }, label }, gridFilter: "all" };
  if (entry === "screenshots") return { scope: { kind: "query", filter: { screenshots: true }, label }, gridFilter: "all" };
  return { scope: { kind: "library" }, gridFilter: "all" };
}

const kFilterNames: Partial<Record<GridFilter, string>> = { favorites: "Favorites", videos: "Videos", screenshots: "Screenshots" };

// The grid's heading: the Organize view, the scope's label, or the filter's sidebar name.
export function gridHeading(organize: OrganizeView | null, scope: Scope, filter: GridFilter): string {
  if (organize) return kOrganizeViews.find((v) => v.id === organize)!.name;
  if (scope.kind !== "library") return scope.label;
  return kFilterNames[filter] ?? "Photos";
}

export interface Album {
  id: string;
  title: string;
  kind?: string;
  count?: number;
}

// An album opens as a query of the library that keeps the album's kind.
export function albumScope(album: Album): Scope {
  return { kind: "query", filter: { album: album.id }, label: album.title, albumKind: album.kind ?? "album" };
}

export function albumMeta(album: Album): string {
  const count = (album.count ?? 0).toLocaleString();
  if (album.kind === "shared") return `Shared · ${count}`;
  if (album.kind === "smart") return `Photos · ${count}`;
  return count;
}

export interface Place {
  cell: string;
  name?: string | null;
  latitude: number;
  longitude: number;
  from?: number | null;
  to?: number | null;
  count?: number;
  assetId?: string;
}

export function placeLabel(place: Place): string {
  return place.name || `Near ${place.latitude.toFixed(2)}, ${place.longitude.toFixed(2)}`;
}

export function placeDates(place: Place, locale?: string): string {
  const fmt = (ms: number) => new Date(ms).toLocaleDateString(locale, { dateStyle: "medium" });
  const from = typeof place.from === "number" ? place.from : null;
  const to = typeof place.to === "number" ? place.to : null;
  if (from === null && to === null) return "Dates unavailable";
  if (from === null || to === null || fmt(from) === fmt(to)) return fmt((from ?? to)!);
  return `${fmt(from)} – ${fmt(to)}`;
}

// The places a naming run asks for: the unnamed ones with an item, at most 12.
export function placesToName(places: readonly Place[]): Place[] {
  return places.filter((p) => !p.name && p.assetId).slice(0, 12);
}

export interface Catalog {
  processed?: number;
  total?: number;
  complete?: boolean;
}

export type IndexState = "idle" | "indexing" | "paused";

export function catalogLine(catalog: Catalog, state: IndexState): string {
  const counts = `${(catalog.processed ?? 0).toLocaleString()} of ${(catalog.total ?? 0).toLocaleString()} metadata records saved · `;
  if (catalog.complete) return `${counts}Library snapshot indexed`;
  return counts + (state === "indexing" ? "Indexing library…" : "Partial library index");
}

export function indexButtonText(state: IndexState, complete: boolean): string {
  if (state === "indexing") return "Pause indexing";
  if (state === "paused") return "Resume indexing";
  return complete ? "Update library index" : "Index library";
}

export const kIndexStopped =
  "Library indexing stopped. Saved metadata and previews are preserved. Start again to scan a fresh library snapshot.";

// One answer of an index page: the next step, or the stop.
export function indexStep(
  offset: number,
  answer: { catalog?: Catalog | null; nextOffset?: number | null; scan?: string | null } | null,
): { catalog: Catalog; next: { offset: number; scan: string } | null } | { stopped: true } {
  if (!answer || !answer.catalog || typeof answer.catalog !== "object") return { stopped: true };
  const next = answer.nextOffset;
  if (next === null || next === undefined) return { catalog: answer.catalog, next: null };
  if (typeof next !== "number" || next <= offset) return { stopped: true };
  return { catalog: answer.catalog, next: { offset: next, scan: typeof answer.scan === "string" ? answer.scan : "" } };
}

// The dates under the heading: the range of the tiles on screen, else of
// every shown item, else the library's name.
export function dateRangeLine(onScreen: readonly { createdAt?: number | null }[], shown: readonly { createdAt?: number | null }[], locale?: string): string {
  const range = (list: readonly { createdAt?: number | null }[]) => {
    const times = list.map((i) => i.createdAt).filter((t): t is number => typeof t === "number" && Number.isFinite(t));
    if (times.length === 0) return "";
    const fmt = (ms: number) => new Date(ms).toLocaleDateString(locale, { dateStyle: "medium" });
    const first = fmt(Math.min(...times));
    const last = fmt(Math.max(...times));
    return first === last ? first : `${first} – ${last}`;
  };
  return range(onScreen) || range(shown) || "Your photo library";
}

// Whether the sentinel under the grid loads the next page by itself.
export function shouldAutoLoad(state: {
  more: boolean;
  blocked: boolean;
  stopped: boolean;
  contentHeight: number;
  scrollTop: number;
  viewport: number;
}): boolean {
  if (!state.more || state.blocked || state.stopped) return false;
  return state.contentHeight - (state.scrollTop + state.viewport) <= 500;
}
