"use client";

// The Photos page: connecting the library read-only, the saved
// previews restored when the page opens, the library's pages in a
// justified grid that draws only the rows near the visible part, the
// filter and search over the loaded photos, thumbnail sizes, and turning
// Photos off.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { useAccessMode } from "@/components/readers/reader_data";
import {
  dateLabel,
  durationLabel,
  filterLoaded,
  justifiedRows,
  librarySearch,
  mergeItems,
  pixelRatio,
  needsSharpening,
  proposeMoment,
  type MomentProposal,
  missingPreviewText,
  pageAdvances,
  scopeAlbum,
  scopeHeading,
  searchPlaceholder,
  tilesInView,
  type Scope,
  type GridFilter,
  type PhotoDetails,
  type PhotoItem,
} from "@/components/photos/photo_layout";
import { holdPreview, PhotoViewer, type HeldPreview } from "@/components/photos/photo_viewer";
import { MomentDialog } from "@/components/photos/photo_moment_dialog";
import { kMaxMomentItems, kSharpPixels } from "@/components/photos/photo_moment";
import { retryVisible, sharpenCandidates, sharpenOne } from "@/components/photos/photo_sharpen";
import { OrganizePane, PhotosSidebar } from "@/components/photos/photo_organize";
import { LibraryIndexControls, useLibraryIndex } from "@/components/photos/photo_index";
import { AnalysisLine, SearchModelCard, useAnalysis } from "@/components/photos/photo_analysis_card";
import { albumScope, dateRangeLine, gridHeading, shouldAutoLoad, sidebarChoice, type OrganizeView, type SidebarEntry } from "@/components/photos/photo_library";
import { useDeveloperMode } from "@/components/settings/developer_mode";
import "@/components/photos/photos.css";

interface PreviewAnswer {
  display?: string;
  displayPixels?: number;
  thumbnail?: string;
  previewPixels?: number;
  previewStatus?: string;
}

interface PageAnswer {
  connected?: boolean;
  authorization?: string;
  limited?: boolean;
  limitedRefreshRequired?: boolean;
  items?: unknown;
  total?: number | null;
  nextOffset?: number | null;
  savedAt?: number | null;
  cacheError?: string | null;
  catalog?: { processed?: number; total?: number; complete?: boolean } | null;
}


const kMinHeight = 90;
const kMaxHeight = 480;
const kZoomStep = 30;
const kFallbackWidth = 960;
const kFallbackViewport = 720;

const kAccessChanged =
  "Photos access changed on this computer. Browse your picture folder again. Your saved previews are preserved privately.";
const kRefreshFailed =
  "Photos could not refresh. Your loaded photos are preserved. Check that your picture folder can be read, then try again.";
const kLimited =
  "Photos has limited access. Browse again to check which photos are currently authorized. Saved previews are preserved privately.";

function connectFailure(authorization: string | undefined): string {
  if (authorization === "unsupported_os") return "Photos is not available on this computer.";
  if (authorization === "denied") return "Photos access was denied. You can change it in your system settings.";
  return "Photos access is unavailable. Reopen the packaged Ostrel app and try again.";
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

interface TileProps {
  item: PhotoItem;
  width: number;
  height: number;
  fill: boolean;
  selected: boolean | null;
  onOpen: () => void;
}

function Tile({ item, width, height, fill, selected, onOpen }: TileProps) {
  const label = `View ${item.kind}, ${dateLabel(item.createdAt)}`;
  return (
    <button
      type="button"
      className="os-photos-tile"
      aria-label={label}
      aria-pressed={selected === null ? undefined : selected}
      style={{ width, height }}
      onClick={onOpen}
    >
      {item.thumbnail ? (
        <img src={item.thumbnail} alt="" className={fill ? "os-photos-fill" : "os-photos-fit"} />
      ) : (
        <span className="os-photos-missing">{missingPreviewText(item.previewStatus)}</span>
      )}
      {item.thumbnail && item.previewStatus === "low_resolution" && <span className="os-photos-improving">Improving preview…</span>}
      {item.kind === "video" && <span className="os-photos-duration">{durationLabel(item.duration)}</span>}
      {item.favorite && <span className="os-photos-favorite" aria-label="Favorite">♥</span>}
      {selected !== null && <span className={`os-photos-select${selected ? " os-photos-selected" : ""}`} aria-hidden="true">{selected ? "✓" : ""}</span>}
    </button>
  );
}

export function ApplePhotosConnector({ owner }: { owner: string | null }) {
  const { mode, setMode } = useAccessMode("photos");
  const [connected, setConnected] = useState<boolean | null>(null);
  const [limited, setLimited] = useState(false);
  const [items, setItems] = useState<PhotoItem[]>([]);
  const [total, setTotal] = useState<number | null>(null);
  const [nextOffset, setNextOffset] = useState<number | null>(null);
  const [savedAt, setSavedAt] = useState<number | null>(null);
  const [notice, setNotice] = useState("");
  const [working, setWorking] = useState(false);
  const [filter, setFilter] = useState<GridFilter>("all");
  const [search, setSearch] = useState("");
  const [height, setHeight] = useState(240);
  const [fill, setFill] = useState(false);
  const [view, setView] = useState({ width: kFallbackWidth, scrollTop: 0, viewport: kFallbackViewport });
  const [viewing, setViewing] = useState<string | null>(null);
  const [scope, setScope] = useState<Scope>({ kind: "library" });
  const [organize, setOrganize] = useState<OrganizeView | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const [moment, setMoment] = useState<{ proposal: MomentProposal | null } | null>(null);
  const [loadingSharp, setLoadingSharp] = useState(false);
  const sharpRuns = useRef(0);
  const [autoStopped, setAutoStopped] = useState(false);
  // Whether the grid shows the saved list of the library, continued from the saved state.
  const [fromSaved, setFromSaved] = useState(false);
  const developer = useDeveloperMode();
  const tried = useRef(new Set<string>());
  const [sharpening, setSharpening] = useState(false);
  const [cachePaused, setCachePaused] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const [entry, setEntry] = useState<SidebarEntry | null>("library");
  const index = useLibraryIndex();
  const knowCatalog = index.know;
  const indexed = !limited && index.catalog?.complete === true;
  const busy = working || index.state === "indexing";
  const reading = connected === true && mode === "read_only";
  const [fromDate, setFromDate] = useState("");
  const [toDate, setToDate] = useState("");
  const generation = useRef(0);
  // What the viewer has read, kept while this view lives.
  const held = useRef(new Map<string, HeldPreview>());
  const details = useRef(new Map<string, PhotoDetails | "unavailable">());
  const placeNames = useRef(new Map<string, string>());

  const clear = useCallback(() => {
    setViewing(null);
    setSelected([]);
    setMoment(null);
    setScope({ kind: "library" });
    setItems([]);
    setTotal(null);
    setNextOffset(null);
    setSavedAt(null);
  }, []);

  // Takes a page answer for the request it belongs to; false when it was a failure.
  const take = useCallback(
    (answer: PageAnswer, offset: number, replace: boolean): boolean => {
      // The library's own pages carry no connection; only one that says it
      // is gone (or needs a limited refresh) clears the view.
      if (answer.connected === false || answer.limitedRefreshRequired) {
        clear();
        setConnected(false);
        setNotice(answer.limitedRefreshRequired ? kLimited : kAccessChanged);
        return true;
      }
      if (!Array.isArray(answer.items) || !pageAdvances(offset, answer.nextOffset)) return false;
      const page = answer.items as PhotoItem[];
      setItems((shown) => (replace ? page : mergeItems(shown, page)));
      if (typeof answer.total === "number") setTotal(answer.total);
      setNextOffset(answer.nextOffset ?? null);
      if (typeof answer.savedAt === "number") setSavedAt(answer.savedAt);
      const limitedNow = answer.limited === true || answer.authorization === "limited";
      setLimited(limitedNow);
      if (answer.catalog) knowCatalog(answer.catalog);
      setConnected(true);
      if (answer.cacheError) {
        setNotice(answer.cacheError);
        setCachePaused(true);
        setAutoStopped(true);
      }
      return true;
    },
    [clear, knowCatalog],
  );

  // One page of the scope shown: the library's own pages, a query, the
  // saved index, or the best matches by meaning.
  const load = useCallback(
    async (operation: "list" | "cached", offset: number, over: Scope = { kind: "library" }) => {
      const mine = ++generation.current;
      setWorking(true);
      try {
        const answer =
          over.kind === "meaning"
            ? await invoke<PageAnswer>("photo_index_operation", {
                operation: "search",
                text: over.text,
                filter: over.filter,
                offset,
                accessMode: "read_only",
              })
            : await invoke<PageAnswer>("photos_operation", {
                operation: over.kind === "library" ? operation : over.kind,
                offset,
                accessMode: "read_only",
                ...(over.kind === "library" || Object.keys(over.filter).length === 0 ? {} : { filter: over.filter }),
              });
        if (mine !== generation.current) return;
        const replace = offset === 0 && (operation === "list" || over.kind !== "library");
        setFromSaved(over.kind === "library" && operation === "cached");
        if (!take(answer, offset, replace)) {
          setNotice(kRefreshFailed);
          setAutoStopped(true);
        }
        else if (offset === 0) {
          tried.current = new Set();
          setViewing(null);
          setSelected([]);
        }
      } catch (error) {
        if (mine !== generation.current) return;
        const text = errorText(error);
        if (text.includes("Photos access changed")) {
          clear();
          setConnected(false);
          setNotice(text);
        } else {
          setNotice(over.kind === "library" ? kRefreshFailed : text);
          setAutoStopped(true);
        }
      } finally {
        if (mine === generation.current) setWorking(false);
      }
    },
    [clear, take],
  );

  const openScope = (next: Scope, operation: "list" | "cached" = "list") => {
    setOrganize(null);
    setScope(next);
    setItems([]);
    setTotal(null);
    setNextOffset(null);
    setViewing(null);
    setSelected([]);
    setNotice("");
    setAutoStopped(false);
    void load(operation, 0, next);
  };

  const searchLibrary = () => {
    if (busy) return;
    const found = librarySearch(search, fromDate, toDate, { indexed, analysed, gridFilter: filter });
    if (found === null) return;
    if ("error" in found) {
      setNotice(found.error);
      return;
    }
    if (found.kind !== "query") setSearch("");
    openScope(found);
  };

  // Turning Photos off elsewhere stops everything here too.
  const { stop: stopIndex } = index;
  const wasReading = useRef(mode === "read_only");
  useEffect(() => {
    const reading = mode === "read_only";
    if (wasReading.current && !reading) {
      generation.current += 1;
      stopIndex();
      clear();
      invoke("photos_operation", { operation: "disconnect", offset: 0, accessMode: "off" }).catch(() => undefined);
    }
    wasReading.current = reading;
  }, [mode, stopIndex, clear]);

  // The saved state comes back when the page opens and on every focus of
  // the window (not while loading or indexing); a scope other than the library keeps
  // its own items and takes only the connection.
  const scopeRef = useRef(scope);
  scopeRef.current = scope;
  // A page load or indexing run keeps its own answer: no restore meanwhile.
  const heavyRef = useRef(false);
  heavyRef.current = index.state === "indexing" || working;
  const restore = useCallback(() => {
    const mine = ++generation.current;
    const over = scopeRef.current;
    const catalogMode = over.kind === "catalog" && Object.keys(over.filter).length === 0;
    invoke<PageAnswer>("photos_operation", { operation: catalogMode ? "catalog" : "restore", offset: 0, accessMode: "read_only" })
      .then((answer) => {
        if (mine !== generation.current) return;
        if (!answer.connected || answer.limitedRefreshRequired) {
          clear();
          setConnected(false);
          if (answer.limitedRefreshRequired) setNotice(kLimited);
          return;
        }
        if (over.kind === "library" || catalogMode) {
          take(answer, 0, catalogMode);
          setFromSaved(over.kind === "library");
        }
        else setConnected(true);
      })
      .catch(() => {
        if (mine !== generation.current) return;
        setConnected(false);
        setNotice("Saved Photos could not reopen. Your saved previews are preserved; try connecting again.");
      });
  }, [clear, take]);
  useEffect(() => {
    if (!owner || mode !== "read_only") {
      setConnected(false);
      return;
    }
    restore();
    const onFocus = () => {
      if (!heavyRef.current) restore();
    };
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [owner, mode, restore]);

  // Search by meaning, once the library has an index with full access.
  const [modelChanges, setModelChanges] = useState(0);
  const analysis = useAnalysis(
    mode === "read_only" && connected === true && !limited && (index.catalog?.processed ?? 0) > 0,
    `${index.catalog?.complete === true}:${modelChanges}`,
  );
  const analysed = (analysis.status?.analyzed ?? 0) > 0;

  // The grid's own size, measured when it appears and whenever it changes
  // (a scroll bar that comes or goes changes its width).
  const observer = useRef<ResizeObserver | null>(null);
  const gridRef = useCallback((element: HTMLDivElement | null) => {
    observer.current?.disconnect();
    observer.current = null;
    if (!element) return;
    const measure = () =>
      setView((v) => ({ ...v, width: element.clientWidth || v.width, viewport: element.clientHeight || v.viewport }));
    measure();
    if (typeof ResizeObserver !== "undefined") {
      observer.current = new ResizeObserver(measure);
      observer.current.observe(element);
    }
  }, []);

  const connect = async () => {
    setWorking(true);
    setNotice("");
    try {
      const answer = await invoke<PageAnswer>("photos_operation", { operation: "connect", offset: 0, accessMode: "read_only" });
      if (answer.connected) {
        setMode("read_only");
        setConnected(true);
        await load("list", 0);
      } else {
        setNotice(connectFailure(answer.authorization));
      }
    } catch {
      setNotice("Photos connection did not complete. Your library has not changed.");
    } finally {
      setWorking(false);
    }
  };

  const turnOff = () => {
    setConnected(false);
    setMode("off");
  };

  const chooseEntry = (next: SidebarEntry) => {
    const choice = sidebarChoice(next, connected === true && mode === "read_only");
    if (choice.scope && busy) return;
    setOrganize(null);
    setEntry(next);
    setFilter(choice.gridFilter);
    if (!choice.scope) return;
    setSearch("");
    openScope(choice.scope, choice.scope.kind === "library" ? "cached" : "list");
  };

  const shown = useMemo(() => filterLoaded(items, filter, search), [items, filter, search]);
  const layout = useMemo(() => justifiedRows(shown, view.width, height, fill), [shown, view.width, height, fill]);
  const inView = tilesInView(layout, view.scrollTop, view.viewport);
  const placeholder = searchPlaceholder(indexed, analysed);
  const heading = gridHeading(organize, scope, filter);
  const viewIndex = viewing === null ? -1 : shown.findIndex((item) => item.id === viewing);
  const replaceItem = useCallback((next: PhotoItem) => {
    setItems((all) => all.map((item) => (item.id === next.id ? next : item)));
  }, []);

  // Sharper thumbnails for the tiles on screen, one at a time, each tile
  // and tier once per page load, while nothing heavier runs.
  const ratio = pixelRatio(typeof window === "undefined" ? 1 : window.devicePixelRatio);
  const onScreen = organize === null ? tilesInView(layout, view.scrollTop, view.viewport, 120) : [];
  const candidates = sharpenCandidates(onScreen, fill, ratio, tried.current);
  const candidateKeys = candidates.map((c) => c.key).join(" ");
  useEffect(() => {
    const next = candidates[0];
    if (!reading || busy || sharpening || cachePaused || !next) return;
    tried.current.add(next.key);
    setSharpening(true);
    let item = next.item;
    if (item.previewPixels === 640 && item.previewStatus === "ready") {
      item = { ...item, previewStatus: "low_resolution" };
      replaceItem(item);
    }
    sharpenOne({ ...next, item })
      .then(({ item: better, cacheError }) => {
        if (better !== item) replaceItem(better);
        if (cacheError) {
          setCachePaused(true);
          setNotice(cacheError);
        }
      })
      .catch(() => undefined)
      .finally(() => setSharpening(false));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [candidateKeys, reading, busy, sharpening, cachePaused, replaceItem]);
  // More exists past the next offset, or in the saved list beyond what is shown.
  const savedMore = fromSaved && scope.kind === "library" && total !== null && items.length < total;
  const more = nextOffset !== null || savedMore;
  const loadMore = () => {
    if (savedMore && nextOffset === null) void load("cached", items.length, scope);
    else if (nextOffset !== null) void load(fromSaved ? "cached" : "list", nextOffset, scope);
  };
  // The sentinel under the grid: the next page once the end comes within 500 pixels.
  const autoLoad = shouldAutoLoad({
    more,
    blocked: busy || sharpening || viewing !== null || organize !== null || !reading,
    stopped: autoStopped,
    contentHeight: layout.height,
    scrollTop: view.scrollTop,
    viewport: view.viewport,
  });
  useEffect(() => {
    if (autoLoad) loadMore();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoLoad]);
  const retryable = sharpenCandidates(onScreen, fill, ratio, new Set()).filter((c) => needsSharpening(c.item, c.tier));
  const retryPreviews = async () => {
    setRetrying(true);
    setNotice(await retryVisible(retryable, replaceItem));
    setRetrying(false);
  };
  // The selected items with the sharpest picture held for each.
  const momentItems = selected
    .map((id) => items.find((item) => item.id === id))
    .filter((item): item is PhotoItem => item !== undefined)
    .map((item) => {
      const sharper = held.current.get(item.id);
      return sharper && sharper.pixels > (item.previewPixels ?? 0) ? { ...item, thumbnail: sharper.display, previewPixels: sharper.pixels } : item;
    });

  const toggleSelected = (id: string) => setSelected((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]));

  const proposeFrom = (chosen: PhotoItem[]) => {
    setSelected(chosen.map((item) => item.id));
    const album = scopeAlbum(scope);
    const placeScope = scope.kind === "catalog" && typeof scope.filter.cell === "string" ? scope.label : null;
    setMoment({ proposal: proposeMoment(chosen, { album, placeScope, placeNames: placeNames.current }) });
  };

  // Sharp previews of the selected items, one at a time, until a newer run takes over.
  const loadSharpSelected = async () => {
    const mine = ++sharpRuns.current;
    setLoadingSharp(true);
    try {
      for (const item of momentItems.filter((i) => needsSharpening(i, kSharpPixels))) {
        try {
          const answer = await invoke<PreviewAnswer>("photos_operation", { operation: "preview", offset: 0, accessMode: "read_only", assetId: item.id });
          if (mine !== sharpRuns.current) return;
          if (answer?.display) holdPreview(held.current, item.id, { display: answer.display, pixels: answer.displayPixels ?? 0 });
          if (answer?.thumbnail && (answer.previewPixels ?? 0) > (item.previewPixels ?? 0))
            replaceItem({ ...item, thumbnail: answer.thumbnail, previewPixels: answer.previewPixels, previewStatus: answer.previewStatus ?? item.previewStatus });
          else setItems((all) => all.slice());
        } catch {
          if (mine !== sharpRuns.current) return;
        }
      }
    } finally {
      if (mine === sharpRuns.current) setLoadingSharp(false);
    }
  };

  const moveTo = useCallback((index: number) => setViewing(shown[index]?.id ?? null), [shown]);
  const closeViewer = useCallback(() => setViewing(null), []);

  const sidebar = (
    <PhotosSidebar
      active={entry}
      organize={organize}
      organizeAllowed={reading}
      onEntry={chooseEntry}
      onOrganize={(next) => {
        if (busy) return;
        setViewing(null);
        setOrganize(next);
      }}
    />
  );

  if (!owner || mode === "off" || connected !== true) {
    return (
      <section className="os-card os-photos-library" aria-label="Photos">
        <div className="os-photos-shell">
          {sidebar}
          <div className="os-photos-connect os-photos-content">
            <span className="os-photos-icon" aria-hidden="true">
              ▣
            </span>
            <h2 className="os-section-heading">Bring your library into Ostrel</h2>
            <p className="os-muted">Browse the photos in your picture folder on this computer. Your originals stay in your picture folder.</p>
            <Button onClick={connect} disabled={!owner || working}>
              {working ? "Working…" : "Connect Photos"}
            </Button>
            {notice && <p className="os-notice">{notice}</p>}
          </div>
        </div>
      </section>
    );
  }

  return (
    <section className="os-card os-photos-library" aria-label="Photos">
      <div className="os-photos-shell">
        {sidebar}
        <div className="os-photos-content">
          <div className="os-photos-toolbar">
            <div className="os-grow">
              <h2 className="os-section-heading">{heading}</h2>
              <p className="os-note">{dateRangeLine(onScreen.map((tile) => tile.item), shown)}</p>
            </div>
            <Button
              variant="outline"
              size="sm"
              onClick={() => (scope.kind === "library" && organize === null ? load("list", 0) : openScope({ kind: "library" }))}
              disabled={busy}
            >
              {items.length > 0 ? "Refresh library" : "Browse photos"}
            </Button>
            <select aria-label="Filter loaded photos" value={filter} onChange={(e) => setFilter(e.target.value as GridFilter)}>
              <option value="all">All Photos</option>
              <option value="favorites">Favorites</option>
              <option value="photos">Photos</option>
              <option value="videos">Videos</option>
              <option value="screenshots">Screenshots</option>
            </select>
            <input
              className="os-photos-search"
              aria-label={placeholder}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") searchLibrary();
              }}
              placeholder={placeholder}
            />
            <input type="date" aria-label="From date" value={fromDate} onChange={(e) => setFromDate(e.target.value)} />
            <input type="date" aria-label="To date" value={toDate} onChange={(e) => setToDate(e.target.value)} />
            <Button variant="outline" size="sm" onClick={searchLibrary} disabled={busy}>
              Search library
            </Button>
            <span className="os-muted">{shown.length} shown</span>
            <Button
              variant="ghost"
              size="sm"
              title="Smaller thumbnails · more photos per row"
              onClick={() => setHeight((h) => Math.max(kMinHeight, h - kZoomStep))}
            >
              Zoom out
            </Button>
            <Button
              variant="ghost"
              size="sm"
              title="Larger thumbnails · fewer photos per row"
              onClick={() => setHeight((h) => Math.min(kMaxHeight, h + kZoomStep))}
            >
              Zoom in
            </Button>
            <Button variant="ghost" size="sm" onClick={() => setFill((f) => !f)}>
              Fill thumbnails
            </Button>
            <Button variant="ghost" size="sm" aria-pressed={selecting} onClick={() => setSelecting((on) => !on)}>
              Select photos
            </Button>
            <Button variant="ghost" size="sm" onClick={() => void connect()} disabled={busy}>
              Reconnect library
            </Button>
            <Button variant="ghost" size="sm" onClick={turnOff}>
              Turn off
            </Button>
          </div>
          {scope.kind !== "library" && (
            <div className="os-photos-scope">
              <span>
                {scopeHeading(scope)}
                {total !== null ? ` · ${total} item${total === 1 ? "" : "s"}` : ""}
              </span>
              {shown.length > 0 && (
                <Button variant="outline" size="sm" onClick={() => proposeFrom(shown.slice(0, kMaxMomentItems))}>
                  Propose a moment from {Math.min(shown.length, kMaxMomentItems)} items
                </Button>
              )}
              <Button variant="ghost" size="sm" onClick={() => openScope({ kind: "library" })} disabled={busy}>
                Back to Library
              </Button>
            </div>
          )}
          {!limited && (
            <LibraryIndexControls
              index={index}
              busy={busy}
              onBrowse={() => openScope({ kind: "catalog", filter: {}, label: "Saved library index" })}
            />
          )}
          {analysis.status && <AnalysisLine status={analysis.status} reread={() => void analysis.read()} />}
          {analysis.status && analysis.status.phase !== "unsupported" && (
            <SearchModelCard onModelChanged={() => setModelChanges((n) => n + 1)} />
          )}
          {(selecting || selected.length > 0) && (
            <div className="os-photos-scope" role="group" aria-label="Selection">
              <span>{selected.length} selected</span>
              <Button size="sm" disabled={selected.length === 0 || selected.length > kMaxMomentItems} onClick={() => setMoment({ proposal: null })}>
                Review {selected.length} selected
              </Button>
              <Button
                variant="outline"
                size="sm"
                disabled={loadingSharp || selected.length === 0 || selected.length > kMaxMomentItems}
                onClick={() => void loadSharpSelected()}
              >
                {loadingSharp ? "Loading selected previews…" : "Load sharp selected previews"}
              </Button>
              <Button variant="ghost" size="sm" onClick={() => setSelected([])}>
                Deselect all
              </Button>
            </div>
          )}
          {notice && <p className="os-notice">{notice}</p>}
          {organize !== null ? (
            <OrganizePane view={organize} fullAccess={!limited} indexed={indexed} onOpen={(next) => openScope(next)} />
          ) : (
            <div
              ref={gridRef}
              className="os-photos-grid"
              onScroll={(e) => {
                const target = e.currentTarget;
                setView((v) => ({ ...v, scrollTop: target.scrollTop }));
              }}
            >
              <div className="os-photos-rows" style={{ height: layout.height }}>
                {inView.map((tile) => (
                  <div key={tile.item.id} className="os-photos-place" style={{ left: tile.left, top: tile.top }}>
                    <Tile
                      item={tile.item}
                      width={tile.width}
                      height={tile.height}
                      fill={fill}
                      selected={selecting ? selected.includes(tile.item.id) : null}
                      onOpen={() => {
                        if (selecting) toggleSelected(tile.item.id);
                        else if (!busy) setViewing(tile.item.id);
                      }}
                    />
                  </div>
                ))}
              </div>
              {items.length === 0 && total === 0 && <p className="os-muted">No visible photos in the authorized library.</p>}
              {items.length > 0 && shown.length === 0 && (
                <p className="os-muted">No matching loaded photos. Load more to expand your search.</p>
              )}
              {more && (
                <Button
                  variant="outline"
                  onClick={() => {
                    setAutoStopped(false);
                    loadMore();
                  }}
                  disabled={busy}
                >
                  {working ? "Loading more photos…" : fromSaved ? "Load more saved photos" : "Load more photos"}
                </Button>
              )}
            </div>
          )}
          {viewIndex >= 0 && (
            <PhotoViewer
              items={shown}
              index={viewIndex}
              onIndex={moveTo}
              onClose={closeViewer}
              onItem={replaceItem}
              held={held.current}
              details={details.current}
              placeNames={placeNames.current}
              selected={selected.includes(shown[viewIndex].id)}
              onToggleSelected={() => toggleSelected(shown[viewIndex].id)}
              onAlbum={(album) => openScope(albumScope(album))}
            />
          )}
          {moment && owner && (
            <MomentDialog
              owner={owner}
              items={momentItems}
              proposal={moment.proposal}
              loadingSharp={loadingSharp}
              onLoadSharp={() => void loadSharpSelected()}
              onClose={() => setMoment(null)}
            />
          )}
          <footer className="os-photos-footer os-muted">
            <span>
              {items.length} of {total ?? items.length} {limited ? "authorized" : "available"} items
            </span>
            {retryable.length > 0 && (
              <span className="os-photos-retry">
                <Button variant="ghost" size="sm" disabled={retrying} onClick={() => void retryPreviews()}>
                  {retrying ? "Loading sharper previews…" : "Retry visible previews"}
                </Button>
                Visible previews fetch automatically
              </span>
            )}
            <span>
              {savedAt !== null
                ? `Saved on this computer · ${new Date(savedAt * 1000).toLocaleString()}`
                : "Loaded previews are kept on this computer when saving succeeds."}
            </span>
          </footer>
          <details className="os-photos-notes">
            <summary>Library access</summary>
            <p className="os-note">
              Read only · No automatic uploads. For search by meaning, Ostrel analyzes small local previews with a model that runs on this computer; labels,
              text found in photos and search data stay encrypted on this computer. A larger search
              model comes from Hugging Face only if you choose Download; that request carries nothing about you or your photos. Visible photos fetch sharper
              previews automatically. Opening a photo may load a larger preview. Index library
              saves dates, filenames and other metadata without downloading images. While Ostrel is open, newly taken photos join the saved index on their
              own; Update library index also finds older imports, edits and photos removed from your picture folder. A paused scan resumes while this view stays
              open; after reopening, start a fresh scan and retain previously saved records. Saved catalog rows load locally with small local thumbnails when
              available; larger images load when opened. Loaded previews stay available after reopening Ostrel while access remains enabled. Originals stay
              in your picture folder.
            </p>
          </details>
          {developer && (
            <details className="os-photos-notes">
              <summary>Photos diagnostics</summary>
              <ul className="os-plain-list os-note">
                <li>Preview cache: {cachePaused ? "paused after a save failure" : "available"}</li>
                <li>
                  Visible candidates: {candidates.length} · attempts: {tried.current.size}
                </li>
                <li>
                  Catalog: {index.catalog ? `${index.catalog.processed ?? 0} of ${index.catalog.total ?? 0}${index.catalog.complete ? ", complete" : ""}` : "none"}
                </li>
                {analysis.status && (
                  <li>
                    Analysis: {analysis.status.model ?? "built-in model"} · {analysis.status.phase ?? "unknown"} · {analysis.status.failed ?? 0} failed
                    {analysis.status.session?.msPerPhoto ? ` · ${Math.round(analysis.status.session.msPerPhoto)} ms per photo this session` : ""}
                  </li>
                )}
              </ul>
            </details>
          )}
        </div>
      </div>
    </section>
  );
}
