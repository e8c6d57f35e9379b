// Sharper thumbnails for the tiles on screen: which tiles are candidates,
// and one sharpening step for a tile (the local thumbnail first, then one
// that may come over the network).

import { invoke } from "@/lib/bridge";
import { needsSharpening, sizeTarget, tileTier, type PhotoItem, type PlacedTile } from "@/components/photos/photo_layout";

export const kMaxCandidates = 24;
export const kMaxRetries = 10;

export interface Candidate {
  item: PhotoItem;
  tier: number;
  key: string;
}

// The first tiles on screen, at most 24, that need a sharper thumbnail or
// show exactly the default 640 pixels; each tile and tier once per load.
export function sharpenCandidates(tiles: readonly PlacedTile[], fill: boolean, ratio: number, tried: ReadonlySet<string>): Candidate[] {
  const out: Candidate[] = [];
  for (const tile of tiles.slice(0, kMaxCandidates)) {
    const tier = tileTier(tile.width, tile.height, tile.item, fill, ratio);
    const key = `${tile.item.id}:${tier}`;
    if (tried.has(key)) continue;
    if (needsSharpening(tile.item, tier) || tile.item.previewPixels === 640) out.push({ item: tile.item, tier, key });
  }
  return out;
}

export interface ThumbnailAnswer {
  thumbnail?: string | null;
  previewPixels?: number | null;
  previewStatus?: string | null;
  cacheError?: string | null;
}

// The item with the answer's thumbnail when that is sharper; else the item.
// An answer as sharp as the shown thumbnail and ready says that it is as
// sharp as it gets: the tile stops waiting for a better one.
export function sharperItem(item: PhotoItem, answer: ThumbnailAnswer | null): PhotoItem {
  if (!answer?.thumbnail) return item;
  const pixels = answer.previewPixels ?? 0;
  const shown = item.previewPixels ?? 0;
  if (pixels === shown && answer.previewStatus === "ready" && item.previewStatus !== "ready") return { ...item, previewStatus: "ready" };
  if (pixels <= shown) return item;
  return { ...item, thumbnail: answer.thumbnail, previewPixels: answer.previewPixels, previewStatus: answer.previewStatus ?? item.previewStatus };
}

function thumbnailCall(operation: "thumbnail" | "thumbnail_network", item: PhotoItem, tier: number) {
  return invoke<ThumbnailAnswer>("photos_operation", { operation, offset: 0, accessMode: "read_only", assetId: item.id, ...sizeTarget(tier, false) });
}

// One candidate: the local thumbnail, then the network one when the local
// answer brought no usable picture. A cache error stops sharpening.
export async function sharpenOne(candidate: Candidate): Promise<{ item: PhotoItem; cacheError: string | null }> {
  const local = await thumbnailCall("thumbnail", candidate.item, candidate.tier);
  if (local?.cacheError) return { item: sharperItem(candidate.item, local), cacheError: local.cacheError };
  let item = sharperItem(candidate.item, local);
  if (!local?.thumbnail || local.previewStatus !== "ready") {
    const network = await thumbnailCall("thumbnail_network", candidate.item, candidate.tier);
    item = sharperItem(item, network);
    if (network?.cacheError) return { item, cacheError: network.cacheError };
  }
  return { item, cacheError: null };
}

// "Retry visible previews": the network thumbnail for up to 10 tiles, one by one.
export async function retryVisible(candidates: readonly Candidate[], apply: (item: PhotoItem) => void): Promise<string> {
  let partial = false;
  try {
    for (const candidate of candidates.slice(0, kMaxRetries)) {
      const answer = await thumbnailCall("thumbnail_network", candidate.item, candidate.tier);
      apply(sharperItem(candidate.item, answer));
      if (answer?.previewStatus !== "ready") partial = true;
    }
  } catch {
    return "Sharper previews could not finish loading. Existing previews are preserved.";
  }
  return partial ? "Some sharper previews are unavailable. Existing previews are preserved; open the photo to retry." : "";
}
