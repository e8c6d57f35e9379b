// The library's records as the back end sends them, read defensively, and
// the small rules of the library and detail pages (search, dates, sizes).

import { invoke } from "@/lib/bridge";
import { kindLabel, type ArtifactKind } from "@/components/artifacts/artifact_preview";

export interface ArtifactSummary {
  id: string;
  title: string;
  kind: ArtifactKind;
  updatedAt: number;
  versionCount: number;
  pinned: boolean;
  latestVersion: number;
  thumbnail: string | null;
}

export interface ArtifactVersion {
  version: number;
  createdAt: number;
  size: number;
}

export interface Artifact extends ArtifactSummary {
  source: string;
  version: number;
  versions: ArtifactVersion[];
  createdAt: number;
  runId: string | null;
}

export interface ArtifactList {
  items: ArtifactSummary[];
  hasMore: boolean;
}

export const kMaxSearchChars = 100;
export const kMaxTitleChars = 120;

const num = (value: unknown, fallback = 0) => (typeof value === "number" && Number.isFinite(value) ? value : fallback);
const text = (value: unknown) => (typeof value === "string" ? value : "");

export function summaryOf(value: unknown): ArtifactSummary | null {
  if (value === null || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.id !== "string" || raw.id === "" || (raw.kind !== "react" && raw.kind !== "html")) return null;
  const latestVersion = num(raw.latestVersion, 1);
  return {
    id: raw.id,
    title: text(raw.title),
    kind: raw.kind,
    updatedAt: num(raw.updatedAt, Number.NaN),
    versionCount: num(raw.versionCount, 1),
    pinned: raw.pinned === true,
    latestVersion,
    thumbnail: typeof raw.thumbnail === "string" && raw.thumbnail !== "" ? raw.thumbnail : null,
  };
}

export function artifactOf(value: unknown): Artifact | null {
  const summary = summaryOf(value);
  if (!summary) return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.source !== "string") return null;
  const versions = (Array.isArray(raw.versions) ? raw.versions : [])
    .filter((entry): entry is Record<string, unknown> => entry !== null && typeof entry === "object" && typeof entry.version === "number")
    .map((entry) => ({ version: entry.version as number, createdAt: num(entry.createdAt, Number.NaN), size: num(entry.size) }));
  return {
    ...summary,
    source: raw.source,
    version: num(raw.version, summary.latestVersion),
    versions,
    createdAt: num(raw.createdAt, Number.NaN),
    runId: typeof raw.runId === "string" && raw.runId !== "" ? raw.runId : null,
  };
}

export function listOf(value: unknown): ArtifactList {
  const raw = (value ?? {}) as { items?: unknown; hasMore?: unknown };
  const items = Array.isArray(raw.items) ? raw.items.map(summaryOf).filter((item): item is ArtifactSummary => item !== null) : [];
  return { items, hasMore: raw.hasMore === true };
}

// One library operation for the signed-in owner.
export function libraryCall<T = unknown>(owner: string, operation: string, args?: Record<string, unknown>): Promise<T> {
  const request: Record<string, unknown> = { expectedOwner: owner, operation };
  if (args) request.args = args;
  return invoke<T>("ostrel_artifacts", request);
}

// Titles containing the query (any case), or every item of a kind named by it.
export function filterArtifacts(items: readonly ArtifactSummary[], query: string): ArtifactSummary[] {
  const wanted = query.trim().toLowerCase();
  if (!wanted) return [...items];
  return items.filter((item) => item.title.toLowerCase().includes(wanted) || kindLabel(item.kind).toLowerCase() === wanted);
}

const kMonths = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "3 May, 14:05", with the year when it is not this year's.
export function artifactDate(ms: number, now: Date = new Date()): string {
  if (!Number.isFinite(ms)) return "Date unavailable";
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return "Date unavailable";
  const year = date.getFullYear() === now.getFullYear() ? "" : ` ${date.getFullYear()}`;
  const time = `${String(date.getHours()).padStart(2, "0")}:${String(date.getMinutes()).padStart(2, "0")}`;
  return `${date.getDate()} ${kMonths[date.getMonth()]}${year}, ${time}`;
}

export function cardMeta(item: ArtifactSummary, now?: Date): string {
  const versions = item.versionCount > 1 ? ` · ${item.versionCount} versions` : "";
  return `${kindLabel(item.kind)} · ${artifactDate(item.updatedAt, now)}${versions}`;
}

export function versionLabel(entry: ArtifactVersion, latest: number, now?: Date): string {
  return `v${entry.version}${entry.version === latest ? " (latest)" : ""} · ${artifactDate(entry.createdAt, now)}`;
}

// "v2 · 1.5 KB": the size of the shown version's source.
export function sizeLine(artifact: Artifact): string {
  const shown = artifact.versions.find((entry) => entry.version === artifact.version);
  const bytes = shown ? shown.size : new TextEncoder().encode(artifact.source).length;
  return `v${artifact.version} · ${(bytes / 1024).toFixed(1)} KB`;
}

export function deleteText(artifact: Artifact): string {
  const n = artifact.versionCount;
  return `This removes the artifact and all ${n} saved version${n === 1 ? "" : "s"} from this computer. The chat message keeps its copy.`;
}
