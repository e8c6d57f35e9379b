"use client";

// The Artifacts page: every saved artifact as a card with its thumbnail,
// searchable by title or kind, each one pinnable; opening a card shows its
// detail page (the artifact's id is the page path).

import { useCallback, useEffect, useRef, useState } from "react";
import { Pin, PinOff, Search, X } from "lucide-react";
import { PageEvents, usePageEvent } from "@/lib/events";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { LoadingMark } from "@/components/shell/loading_mark";
import { useArtifactTheme } from "@/components/artifacts/artifact_frame";
import { ArtifactThumbnail } from "@/components/artifacts/artifact_thumbnails";
import { ArtifactDetail } from "@/components/artifacts/artifact_detail";
import {
  cardMeta,
  filterArtifacts,
  kMaxSearchChars,
  libraryCall,
  listOf,
  type ArtifactList,
} from "@/components/artifacts/artifact_library_data";

export const kPinFailed = "Could not update the pin. Try again.";

export interface ArtifactsPageProps {
  owner: string;
  path: string | null;
  onOpen(id: string | null): void;
}

export function ArtifactsPage({ owner, path, onOpen }: ArtifactsPageProps) {
  if (path) return <ArtifactDetail key={`${owner}:${path}`} owner={owner} id={path} onOpen={onOpen} />;
  return <ArtifactLibrary key={owner} owner={owner} onOpen={(id) => onOpen(id)} />;
}

type Load = { state: "loading" } | { state: "error"; text: string } | { state: "ready"; list: ArtifactList };

export function ArtifactLibrary({ owner, onOpen }: { owner: string; onOpen(id: string): void }) {
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [query, setQuery] = useState("");
  const [pinError, setPinError] = useState<string | null>(null);
  const [pinning, setPinning] = useState<string | null>(null);
  const request = useRef(0);
  const theme = useArtifactTheme();

  const reload = useCallback(() => {
    const mine = ++request.current;
    libraryCall(owner, "list").then(
      (answer) => {
        if (request.current === mine) setLoad({ state: "ready", list: listOf(answer) });
      },
      (error) => {
        if (request.current === mine) setLoad({ state: "error", text: shownFailure(error, "Artifacts are unavailable.") });
      },
    );
  }, [owner]);

  useEffect(() => {
    reload();
    return () => {
      request.current++;
    };
  }, [reload]);
  usePageEvent(PageEvents.artifactsChanged, reload);

  const pin = async (id: string, pinned: boolean) => {
    if (pinning) return;
    setPinning(id);
    setPinError(null);
    try {
      await libraryCall(owner, "pin", { id, pinned });
      reload();
    } catch {
      setPinError(kPinFailed);
    } finally {
      setPinning(null);
    }
  };

  let body: React.ReactNode;
  if (load.state === "loading") {
    body = <LoadingMark label="Loading artifacts" />;
  } else if (load.state === "error") {
    body = (
      <div className="os-alert" role="alert">
        <span>{load.text}</span>{" "}
        <Button
          size="sm"
          variant="outline"
          onClick={() => {
            setLoad({ state: "loading" });
            reload();
          }}
        >
          Try again
        </Button>
      </div>
    );
  } else if (load.list.items.length === 0) {
    body = (
      <div className="os-empty">
        <h3>No artifacts yet</h3>
        <p className="os-muted">
          Ask Ostrel for a chart, a tracker or a small app. Each preview it makes is saved here automatically, with its earlier versions.
        </p>
      </div>
    );
  } else {
    const shown = filterArtifacts(load.list.items, query);
    body =
      shown.length === 0 ? (
        <p className="os-muted">{`No artifacts match “${query.trim()}”.`}</p>
      ) : (
        <ul className="os-artifact-grid" aria-label="Saved artifacts">
          {shown.map((item) => (
            <li key={item.id} className="os-artifact-tile">
              <button type="button" className="os-artifact-open" aria-label={`Open ${item.title}`} onClick={() => onOpen(item.id)}>
                <ArtifactThumbnail owner={owner} item={item} theme={theme} />
                <span className="os-card-title">{item.title}</span>
                <span className="os-note">{cardMeta(item)}</span>
              </button>
              <button
                type="button"
                className="os-icon-button os-artifact-pin"
                aria-label={`${item.pinned ? "Unpin" : "Pin"} ${item.title}`}
                aria-pressed={item.pinned}
                disabled={pinning !== null}
                onClick={() => void pin(item.id, !item.pinned)}
              >
                {item.pinned ? <PinOff size={14} aria-hidden /> : <Pin size={14} aria-hidden />}
              </button>
            </li>
          ))}
        </ul>
      );
  }

  return (
    <section className="os-artifact-library" aria-label="Artifacts">
      <header>
        <h2 className="os-section-heading">Artifacts</h2>
        <p className="os-muted">Every chart, tracker and mini app Ostrel makes for you, saved privately on this computer.</p>
      </header>
      <div className="os-artifact-search">
        <Search size={14} aria-hidden />
        <input
          type="search"
          aria-label="Search artifacts"
          placeholder="Search artifacts"
          maxLength={kMaxSearchChars}
          value={query}
          onChange={(event) => setQuery(event.target.value.slice(0, kMaxSearchChars))}
        />
        {query ? (
          <button type="button" className="os-icon-button" aria-label="Clear search" onClick={() => setQuery("")}>
            <X size={14} aria-hidden />
          </button>
        ) : null}
      </div>
      {pinError ? (
        <p className="os-alert" role="alert">
          {pinError}
        </p>
      ) : null}
      {body}
      {load.state === "ready" && load.list.hasMore ? (
        <p className="os-note">Showing the 200 most recent artifacts. Older ones stay saved; search to narrow the list.</p>
      ) : null}
    </section>
  );
}
