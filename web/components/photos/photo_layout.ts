// The pure steps of the Photos view: the justified rows of the grid,
// the preview size tiers, the texts of a tile and of the Info panel, the
// search dates, and the proposal of a moment from a selection.

export type PhotoKind = "photo" | "video";

export interface PhotoItem {
  id: string;
  kind: PhotoKind;
  filename?: string | null;
  createdAt?: number | null;
  modifiedAt?: number | null;
  width?: number | null;
  height?: number | null;
  duration?: number | null;
  favorite?: boolean;
  isScreenshot?: boolean;
  location?: { latitude: number; longitude: number } | null;
  thumbnail?: string | null;
  previewPixels?: number | null;
  previewStatus?: string | null;
}

export interface PlacedTile {
  item: PhotoItem;
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface JustifiedLayout {
  tiles: PlacedTile[];
  height: number;
}

export const kThumbnailTiers = [640, 1024] as const;
export const kPreviewTiers = [1280, 2048] as const;
export const kDefaultThumbnail = 640;
export const kDefaultPreview = 1280;

export function tileGap(targetHeight: number): number {
  return targetHeight <= 150 ? 0 : 1;
}

export function aspectRatio(item: PhotoItem, fill: boolean): number {
  if (fill) return 1;
  const w = item.width ?? 0;
  const h = item.height ?? 0;
  return w > 0 && h > 0 ? w / h : 1;
}

// Rows fill the width: items join a row until their ratios times the
// target height plus the gaps reach the width; the row then takes the
// height that fits it exactly, and the last row at most the target.
export function justifiedRows(items: PhotoItem[], width: number, targetHeight: number, fill = false): JustifiedLayout {
  const gap = tileGap(targetHeight);
  const tiles: PlacedTile[] = [];
  let top = 0;
  let row: PhotoItem[] = [];
  let ratios = 0;
  const place = (height: number) => {
    let left = 0;
    for (const item of row) {
      const w = aspectRatio(item, fill) * height;
      tiles.push({ item, left, top, width: w, height });
      left += w + gap;
    }
    top += height + gap;
    row = [];
    ratios = 0;
  };
  for (const item of items) {
    row.push(item);
    ratios += aspectRatio(item, fill);
    const gaps = gap * (row.length - 1);
    if (ratios * targetHeight + gaps >= width) place(Math.max(1, width - gaps) / ratios);
  }
  if (row.length > 0) place(Math.min(targetHeight, Math.max(1, width - gap * (row.length - 1)) / ratios));
  return { tiles, height: tiles.length === 0 ? 0 : top - gap };
}

export function pixelRatio(ratio: number | undefined | null): number {
  if (!ratio || !Number.isFinite(ratio) || ratio <= 0) return 1;
  return Math.min(ratio, 4);
}

// The first tier at least as large as the need, else the largest.
export function tierFor(need: number, tiers: readonly number[]): number {
  for (const tier of tiers) if (tier >= need) return tier;
  return tiers[tiers.length - 1];
}

// The thumbnail tier of a tile shown `width` × `height` at a pixel ratio.
export function tileTier(width: number, height: number, item: PhotoItem, fill: boolean, ratio: number): number {
  let side = Math.max(width, height);
  if (fill) {
    const r = aspectRatio(item, false);
    side *= Math.max(r, 1 / r);
  }
  return tierFor(side * pixelRatio(ratio), kThumbnailTiers);
}

export function longSide(item: PhotoItem): number {
  return Math.max(item.width ?? 0, item.height ?? 0);
}

export function needsSharpening(item: PhotoItem, tier: number): boolean {
  if (!item.thumbnail || item.previewStatus === "low_resolution") return true;
  const own = longSide(item);
  const wanted = own > 0 ? Math.min(tier, own) : tier;
  return (item.previewPixels ?? 0) < wanted;
}

// The `target` of a size request: only when it differs from the default.
export function sizeTarget(tier: number, preview: boolean): { target?: number } {
  return tier === (preview ? kDefaultPreview : kDefaultThumbnail) ? {} : { target: tier };
}

export function missingPreviewText(status: string | null | undefined): string {
  switch (status) {
    case "icloud_only":
      return "Not on this computer";
    case "low_resolution":
      return "Sharp preview unavailable locally";
    case "image_error":
      return "Photos could not provide a preview · Try refreshing";
    case "encoding_failed":
      return "Preview could not be prepared · Try refreshing";
    default:
      return "Preview unavailable locally";
  }
}

export function durationLabel(seconds: number | null | undefined): string {
  const whole = Math.max(0, Math.round(seconds ?? 0));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function dateLabel(ms: number | null | undefined, locale?: string): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "Date unavailable";
  return new Date(ms).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
}

// The Info panel's "Type" line.
export function typeLine(item: PhotoItem, traits: string[] = []): string {
  const parts: string[] = [];
  let first: string;
  if (item.kind === "video") first = `Video · ${Math.round(item.duration ?? 0)} seconds`;
  else if (item.isScreenshot) first = "Screenshot";
  else first = "Photo";
  parts.push(first);
  for (const trait of traits) if (trait !== first && !(trait === "Screenshot" && item.isScreenshot)) parts.push(trait);
  if (item.favorite) parts.push("Favorite");
  return parts.join(" · ");
}

// The loaded items that the grid's filter and search text let through.
export type GridFilter = "all" | "favorites" | "photos" | "videos" | "screenshots";

export function filterLoaded(items: PhotoItem[], filter: GridFilter, search: string, locale?: string): PhotoItem[] {
  const needle = search.trim().toLocaleLowerCase(locale);
  return items.filter((item) => {
    if (filter === "favorites" && !item.favorite) return false;
    if (filter === "photos" && item.kind !== "photo") return false;
    if (filter === "videos" && item.kind !== "video") return false;
    if (filter === "screenshots" && !item.isScreenshot) return false;
    if (!needle) return true;
    const hay = `${item.filename ?? ""} ${dateLabel(item.createdAt, locale)} ${item.kind}`.toLocaleLowerCase(locale);
    return hay.includes(needle);
  });
}

// Merges a page into the shown items, keeping the sharper thumbnail of each.
export function mergeItems(shown: PhotoItem[], page: PhotoItem[]): PhotoItem[] {
  const byId = new Map(shown.map((item, index) => [item.id, index] as const));
  const merged = shown.slice();
  for (const item of page) {
    const at = byId.get(item.id);
    if (at === undefined) {
      byId.set(item.id, merged.length);
      merged.push(item);
      continue;
    }
    const old = merged[at];
    const sharper = (item.previewPixels ?? 0) >= (old.previewPixels ?? 0) && item.thumbnail;
    merged[at] = sharper ? item : { ...item, thumbnail: old.thumbnail, previewPixels: old.previewPixels, previewStatus: old.previewStatus };
  }
  return merged;
}

// The search's date range: "YYYY-MM-DD" fields, the end counted to the end
// of its day.
export type DateRange = { from?: number; to?: number; label: string } | { error: string };

export function searchRange(from: string, to: string, locale?: string): DateRange {
  const day = (text: string) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
    return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() : undefined;
  };
  const start = from ? day(from) : undefined;
  const endDay = to ? day(to) : undefined;
  const end = endDay === undefined ? undefined : endDay + 86_400_000;
  const fmt = (ms: number) => new Date(ms).toLocaleDateString(locale, { dateStyle: "medium" });
  if (start !== undefined && end !== undefined) {
    if (start >= end) return { error: "Choose an end date on or after the start date." };
    return { from: start, to: end, label: `${fmt(start)} – ${fmt(endDay!)}` };
  }
  if (start !== undefined) return { from: start, label: `Since ${fmt(start)}` };
  if (end !== undefined) return { to: end, label: `Until ${fmt(endDay!)}` };
  return { label: "" };
}

export interface MomentProposal {
  title: string;
  place: string;
  date: string;
  basis: string;
}

export interface ProposalContext {
  album?: { title: string; kind: string } | null;
  placeScope?: string | null;
  placeNames?: Map<string, string>;
  locale?: string;
}

function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

// A moment proposed from 1 to 10 items: their dates, the most frequent
// known place, and a title from the album, the place or the dates.
export function proposeMoment(items: PhotoItem[], context: ProposalContext = {}): MomentProposal {
  const chosen = items.slice(0, 10);
  const times = chosen.map((i) => i.createdAt).filter((t): t is number => typeof t === "number" && Number.isFinite(t));
  const fmt = (ms: number) => new Date(ms).toLocaleDateString(context.locale, { dateStyle: "medium" });
  let dates = "";
  if (times.length > 0) {
    const first = Math.min(...times);
    const last = Math.max(...times);
    dates = localDay(first) === localDay(last) ? fmt(first) : `${fmt(first)} – ${fmt(last)}`;
  }
  const counts = new Map<string, number>();
  for (const item of chosen) {
    const name = context.placeNames?.get(item.id);
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  let known = "";
  let best = 0;
  for (const [name, n] of counts) if (n > best) [known, best] = [name, n];
  if (!known) {
    const located = chosen.find((i) => i.location);
    if (located?.location) known = `${located.location.latitude.toFixed(5)}, ${located.location.longitude.toFixed(5)}`;
  }
  const place = (context.placeScope || known).slice(0, 300);
  const album = context.album && context.album.kind !== "smart" ? context.album.title : "";
  let title: string;
  if (album) title = album;
  else if (known && dates) title = `${known} · ${dates}`;
  else if (known) title = known;
  else title = `Photos from ${dates}`;
  const basis = [
    `${chosen.length} item${chosen.length === 1 ? "" : "s"}`,
    dates,
    album ? `album “${album}”` : "",
    known,
  ]
    .filter(Boolean)
    .join(" · ");
  return {
    title: title.slice(0, 200),
    place,
    date: times.length > 0 ? localDay(Math.min(...times)) : "",
    basis,
  };
}

// The tiles of rows that reach within `margin` pixels of the visible part
// of the grid; rows of a justified grid differ in height, so rows are cut
// by their own extent.
export function tilesInView(layout: JustifiedLayout, scrollTop: number, viewport: number, margin = 500): PlacedTile[] {
  const top = scrollTop - margin;
  const bottom = scrollTop + viewport + margin;
  return layout.tiles.filter((tile) => tile.top + tile.height >= top && tile.top <= bottom);
}

// A page answer that does not move past the requested offset is a failure:
// the next request would ask the same page again.
export function pageAdvances(offset: number, nextOffset: number | null | undefined): boolean {
  return nextOffset === null || nextOffset === undefined || nextOffset > offset;
}

// The viewer moves within the shown items and stops at either end.
export function stepIndex(index: number, step: -1 | 1, count: number): number {
  return Math.min(Math.max(index + step, 0), Math.max(count - 1, 0));
}

export function viewerTitle(item: PhotoItem): string {
  if (item.filename) return item.filename;
  return item.kind === "video" ? "Video details" : "Photo details";
}

// The viewer's preview tier: the window's longer side at the pixel ratio.
export function viewerTier(windowWidth: number, windowHeight: number, ratio: number): number {
  return tierFor(Math.max(windowWidth, windowHeight) * pixelRatio(ratio), kPreviewTiers);
}

// A held preview below the tier (capped by the item's own size) asks for a sharper one.
export function needsPreview(item: PhotoItem, heldPixels: number, tier: number): boolean {
  const own = longSide(item);
  return heldPixels < (own > 0 ? Math.min(tier, own) : tier);
}

export interface CameraDetails {
  make?: string | null;
  model?: string | null;
  lens?: string | null;
  aperture?: number | null;
  exposure?: number | null;
  iso?: number | null;
  focalLength?: number | null;
  focalLength35?: number | null;
}

export interface PhotoDetails {
  id?: string;
  albums?: { id: string; title: string; kind?: string; count?: number }[];
  placeName?: string | null;
  camera?: CameraDetails | null;
  cameraStatus?: string | null;
  traits?: string[];
}

export function exposureLabel(seconds: number): string {
  return seconds >= 1 ? `${seconds.toFixed(1)}s` : `1/${Math.round(1 / seconds)}s`;
}

// The camera's name (the model alone when it already starts with the make)
// and its settings line.
export function cameraName(camera: CameraDetails): string {
  const make = (camera.make ?? "").trim();
  const model = (camera.model ?? "").trim();
  if (!model) return make;
  if (!make || model.toLowerCase().startsWith(make.toLowerCase())) return model;
  return `${make} ${model}`;
}

export function cameraSettings(camera: CameraDetails): string {
  const parts: string[] = [];
  const positive = (n: number | null | undefined): n is number => typeof n === "number" && Number.isFinite(n) && n > 0;
  if (positive(camera.aperture)) parts.push(`ƒ/${camera.aperture.toFixed(1)}`);
  if (positive(camera.exposure)) parts.push(exposureLabel(camera.exposure));
  if (positive(camera.iso)) parts.push(`ISO ${camera.iso}`);
  if (positive(camera.focalLength)) {
    const equiv = positive(camera.focalLength35) ? ` (${camera.focalLength35} mm equiv.)` : "";
    parts.push(`${camera.focalLength.toFixed(1)} mm${equiv}`);
  }
  return parts.join(" · ");
}

// The Camera row when no camera is shown: why, by the answer's status.
export function cameraMissingText(status: string | null | undefined, unavailable: boolean): string {
  if (unavailable) return "Details unavailable. Close and reopen Info to retry.";
  if (status === "not_local") return "Original is not on this computer. Camera details appear once it is.";
  if (status === "not_photo") return "Not recorded for videos";
  return "No camera details recorded";
}

export function coordinatesLabel(location: { latitude: number; longitude: number }): string {
  return `${location.latitude.toFixed(5)}, ${location.longitude.toFixed(5)}`;
}

export function fullDateLabel(ms: number | null | undefined, locale?: string): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "Date unavailable";
  return new Date(ms).toLocaleString(locale, { dateStyle: "full", timeStyle: "short" });
}

// A details answer that is not an object (or has malformed parts) counts as unavailable.
export function readDetails(answer: unknown): PhotoDetails | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const d = answer as PhotoDetails;
  if (d.albums !== undefined && !Array.isArray(d.albums)) return null;
  if (d.traits !== undefined && !Array.isArray(d.traits)) return null;
  return d;
}

// What the grid shows: the whole library page by page, or a scope with its
// filter and label.
export type PhotoFilter = Record<string, string | number | boolean>;
export type Scope =
  | { kind: "library" }
  | { kind: "query" | "catalog"; filter: PhotoFilter; label: string; albumKind?: string }
  | { kind: "meaning"; text: string; filter: PhotoFilter; label: string };

export const kIndexFirst =
  "Index your library to search filenames and place names across every photo. Date search works without an index.";

export interface SearchState {
  indexed: boolean;
  analysed: boolean;
  gridFilter: GridFilter;
}

// A search of the whole library from the field's text and the two dates:
// a text needs the index (by meaning once photos are analysed), dates alone
// query the library; nothing to search gives null.
export function librarySearch(text: string, from: string, to: string, state: SearchState, locale?: string): Scope | { error: string } | null {
  const range = searchRange(from, to, locale);
  if ("error" in range) return range;
  const dates: PhotoFilter = {};
  if (range.from !== undefined) dates.from = range.from;
  if (range.to !== undefined) dates.to = range.to;
  const words = text.trim();
  if (words) {
    if (!state.indexed) return { error: kIndexFirst };
    const label = `“${words}”${range.label ? ` · ${range.label}` : ""}`;
    if (state.analysed) {
      const filter = { ...dates };
      if (state.gridFilter === "favorites") filter.favorites = true;
      if (state.gridFilter === "photos") filter.kind = "photo";
      if (state.gridFilter === "videos") filter.kind = "video";
      return { kind: "meaning", text: words, filter, label };
    }
    return { kind: "catalog", filter: { text: words, ...dates }, label };
  }
  if (range.from === undefined && range.to === undefined) return null;
  return { kind: "query", filter: dates, label: range.label };
}

export function searchPlaceholder(indexed: boolean, analysed: boolean): string {
  if (indexed && analysed) return "Search loaded photos, or the library by meaning, name or place";
  if (indexed) return "Search loaded photos, or the library by name or place";
  return "Search loaded photos";
}

export function scopeHeading(scope: Scope): string {
  if (scope.kind === "meaning") return "Best matches by meaning, ranked on this computer";
  if (scope.kind === "catalog") return "Saved library index";
  if (scope.kind === "query" && scope.filter.album) return scope.albumKind === "shared" ? "Shared album" : "Album";
  return "Whole library";
}

// The album a scope shows, with its kind, for a moment's title and basis.
export function scopeAlbum(scope: Scope): { title: string; kind: string } | null {
  if (scope.kind !== "query" || typeof scope.filter.album !== "string") return null;
  return { title: scope.label, kind: scope.albumKind ?? "album" };
}
