"use client";

// The library index on the Photos page: pages of saved metadata for every
// item, one run at a time, paused and resumed while the page stays open.
// A page that does not advance, or a failure, ends the run and forgets
// where it was.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { catalogLine, indexButtonText, indexStep, kIndexStopped, type Catalog, type IndexState } from "@/components/photos/photo_library";

interface IndexAnswer {
  catalog?: Catalog | null;
  nextOffset?: number | null;
  scan?: string | null;
}

export interface LibraryIndex {
  state: IndexState;
  catalog: Catalog | null;
  error: string;
  run(): void;
  pause(): void;
  stop(): void;
  know(catalog: Catalog): void;
}

export function useLibraryIndex(): LibraryIndex {
  const [state, setState] = useState<IndexState>("idle");
  const [catalog, setCatalog] = useState<Catalog | null>(null);
  const [error, setError] = useState("");
  const runs = useRef(0);
  const resume = useRef<{ offset: number; scan: string } | null>(null);

  const stop = useCallback(() => {
    runs.current += 1;
    resume.current = null;
    setState("idle");
  }, []);

  const pause = useCallback(() => {
    runs.current += 1;
    setState(resume.current ? "paused" : "idle");
  }, []);

  const run = useCallback(async () => {
    const mine = ++runs.current;
    let at = resume.current ?? { offset: 0, scan: "" };
    setState("indexing");
    setError("");
    for (;;) {
      let answer: IndexAnswer | null;
      try {
        answer = await invoke<IndexAnswer>("photos_operation", { operation: "index", offset: at.offset, assetId: at.scan, accessMode: "read_only" });
      } catch {
        answer = null;
      }
      if (mine !== runs.current) return;
      const step = indexStep(at.offset, answer);
      if ("stopped" in step) {
        resume.current = null;
        setError(kIndexStopped);
        setState("idle");
        return;
      }
      setCatalog(step.catalog);
      if (!step.next) {
        resume.current = null;
        setState("idle");
        return;
      }
      at = step.next;
      resume.current = at;
    }
  }, []);

  useEffect(() => () => void (runs.current += 1), []);

  return { state, catalog, error, run: () => void run(), pause, stop, know: setCatalog };
}

export function LibraryIndexControls({ index, busy, onBrowse }: { index: LibraryIndex; busy: boolean; onBrowse(): void }) {
  const complete = index.catalog?.complete === true;
  return (
    <div className="os-photos-index" role="group" aria-label="Library index">
      <Button
        variant="outline"
        size="sm"
        disabled={busy && index.state !== "indexing"}
        onClick={() => (index.state === "indexing" ? index.pause() : index.run())}
      >
        {indexButtonText(index.state, complete)}
      </Button>
      <Button variant="ghost" size="sm" disabled={busy || index.state === "indexing"} onClick={onBrowse}>
        Browse saved catalog
      </Button>
      {index.catalog && <span className="os-note">{catalogLine(index.catalog, index.state)}</span>}
      {complete && index.state === "idle" && (
        <span className="os-note">New photos are added automatically. Update to include older imports, edits and deletions.</span>
      )}
      {index.error && <p className="os-notice">{index.error}</p>}
    </div>
  );
}
