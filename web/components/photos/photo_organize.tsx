"use client";

// The Photos page's sidebar (the library's scopes and the Organize views)
// and the Organize views themselves: albums, places from the saved index,
// and why People names are not read.

import { useEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import type { Scope } from "@/components/photos/photo_layout";
import {
  albumMeta,
  albumScope,
  kOrganizeViews,
  kSidebarEntries,
  placeDates,
  placeLabel,
  placesToName,
  type Album,
  type OrganizeView,
  type Place,
  type SidebarEntry,
} from "@/components/photos/photo_library";

export function PhotosSidebar({
  active,
  organize,
  organizeAllowed,
  onEntry,
  onOrganize,
}: {
  active: SidebarEntry | null;
  organize: OrganizeView | null;
  organizeAllowed: boolean;
  onEntry(entry: SidebarEntry): void;
  onOrganize(view: OrganizeView): void;
}) {
  return (
    <nav className="os-photos-sidebar" aria-label="Photos library">
      <p className="os-section-label">Photos</p>
      {kSidebarEntries.map((entry) => (
        <button
          key={entry.id}
          type="button"
          className="os-photos-side-entry"
          aria-current={organize === null && active === entry.id ? "page" : undefined}
          onClick={() => onEntry(entry.id)}
        >
          {entry.name}
        </button>
      ))}
      <p className="os-section-label">Organize</p>
      {kOrganizeViews.map((view) => (
        <button
          key={view.id}
          type="button"
          className="os-photos-side-entry"
          disabled={!organizeAllowed}
          aria-current={organize === view.id ? "page" : undefined}
          onClick={() => onOrganize(view.id)}
        >
          {view.name}
        </button>
      ))}
      <p className="os-note">Read-only library</p>
      <p className="os-note">Originals stay in Photos.</p>
    </nav>
  );
}

function OrganizeEntry({ onClick, children }: { onClick(): void; children: ReactNode }) {
  return (
    <button type="button" className="os-photos-organize-entry" onClick={onClick}>
      {children}
    </button>
  );
}

interface PlacesAnswer {
  connected?: boolean;
  limitedRefreshRequired?: boolean;
  places?: unknown;
}

const kPlacesFailed = "Places could not load. Your saved index is preserved; retry.";

function photosCall<T>(operation: string, extra: Record<string, unknown> = {}) {
  return invoke<T>("photos_operation", { operation, offset: 0, accessMode: "read_only", ...extra });
}

export function OrganizePane({
  view,
  fullAccess,
  indexed,
  onOpen,
}: {
  view: OrganizeView;
  fullAccess: boolean;
  indexed: boolean;
  onOpen(scope: Scope): void;
}) {
  const [albums, setAlbums] = useState<Album[] | "failed" | null>(null);
  const [places, setPlaces] = useState<Place[] | "failed" | null>(null);
  const [naming, setNaming] = useState(false);
  const [namingFailed, setNamingFailed] = useState(false);
  // Places far from every town, found while naming: they are not offered again.
  const [far, setFar] = useState<Set<string>>(() => new Set());
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    if (view !== "albums" || albums !== null) return;
    photosCall<{ albums?: unknown }>("albums").then(
      (answer) => live.current && setAlbums(Array.isArray(answer?.albums) ? (answer.albums as Album[]) : "failed"),
      () => live.current && setAlbums("failed"),
    );
  }, [view, albums]);

  const placesReady = fullAccess && indexed;
  useEffect(() => {
    if (view !== "places" || !placesReady || places !== null) return;
    photosCall<PlacesAnswer>("places").then(
      (answer) => {
        if (!live.current) return;
        const ok = answer?.connected && !answer.limitedRefreshRequired && Array.isArray(answer.places);
        setPlaces(ok ? (answer.places as Place[]) : "failed");
      },
      () => live.current && setPlaces("failed"),
    );
  }, [view, placesReady, places]);

  async function namePlaces(list: Place[]) {
    setNaming(true);
    setNamingFailed(false);
    let failed = false;
    for (const place of placesToName(list.filter((p) => !far.has(p.cell)))) {
      try {
        const answer = await photosCall<{ name?: string | null; nearby?: boolean }>("lookup_place", { assetId: place.assetId });
        if (!live.current) return;
        if (answer?.name) setPlaces((all) => (Array.isArray(all) ? all.map((p) => (p.cell === place.cell ? { ...p, name: answer.name } : p)) : all));
        // Far from every town a place keeps its coordinates: nothing failed.
        else if (answer?.nearby === false) setFar((cells) => new Set(cells).add(place.cell));
        else failed = true;
      } catch {
        failed = true;
      }
    }
    if (!live.current) return;
    setNaming(false);
    setNamingFailed(failed);
  }

  if (view === "people") {
    return (
      <p className="os-muted os-photos-organize">
        Your picture folder holds no People and Pets names for Ostrel to read. Add people when you create a moment from selected
        photos. Ostrel tags existing contacts only.
      </p>
    );
  }
  if (view === "albums") {
    return (
      <div className="os-photos-organize" aria-label="Albums" role="region">
        {albums === null && <p className="os-muted">Loading albums…</p>}
        {albums === "failed" && <p className="os-notice">Albums could not load. Check Photos access and retry.</p>}
        {Array.isArray(albums) && albums.length === 0 && <p className="os-muted">No albums with visible items.</p>}
        {Array.isArray(albums) &&
          albums.map((album) => (
            <OrganizeEntry key={album.id} onClick={() => onOpen(albumScope(album))}>
              <span className="os-row-title">{album.title}</span>
              <span className="os-count">{albumMeta(album)}</span>
            </OrganizeEntry>
          ))}
      </div>
    );
  }
  if (!fullAccess) {
    return (
      <p className="os-muted os-photos-organize">
        Places use the saved library index, which needs full Photos access. With limited access, browse by date or album instead.
      </p>
    );
  }
  if (!indexed) {
    return <p className="os-muted os-photos-organize">Index your library first. Places groups saved locations on this computer without downloading images.</p>;
  }
  const unnamed = Array.isArray(places) ? placesToName(places.filter((p) => !far.has(p.cell))) : [];
  return (
    <div className="os-photos-organize" aria-label="Places" role="region">
      {places === null && <p className="os-muted">Grouping places…</p>}
      {places === "failed" && <p className="os-notice">{kPlacesFailed}</p>}
      {Array.isArray(places) && places.length === 0 && <p className="os-muted">No saved photos have a recorded location.</p>}
      {unnamed.length > 0 && Array.isArray(places) && (
        <div className="os-setting-row">
          <Button variant="outline" size="sm" disabled={naming} onClick={() => void namePlaces(places)}>
            {naming ? "Naming places…" : `Name ${unnamed.length} places`}
          </Button>
          <span className="os-note">
            Names up to 12 places from GeoNames&apos; list of towns kept on this computer (CC BY 4.0); no location leaves it. Names are saved privately on
            this computer.
          </span>
        </div>
      )}
      {namingFailed && <p className="os-notice">Some places could not be named from the list of towns on this computer. Retry.</p>}
      {Array.isArray(places) &&
        places.map((place) => (
          <OrganizeEntry key={place.cell} onClick={() => onOpen({ kind: "catalog", filter: { cell: place.cell }, label: placeLabel(place) })}>
            <span className="os-row-title">{placeLabel(place)}</span>
            <span className="os-note">{placeDates(place)}</span>
            <span className="os-count">{(place.count ?? 0).toLocaleString()}</span>
          </OrganizeEntry>
        ))}
    </div>
  );
}
