"use client";

// The artifacts under a finished answer: up to four cards, each with its
// preview, its place in the library (or a way to save it there) and its
// source. Which blocks are saved is asked of the library per run; lookups of
// one owner made close together travel in one request.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { artifactBlocks, type ArtifactBlock } from "@/components/chat/answer_cards_data";
import { kindLabel, prepareSource, previewNonce } from "@/components/artifacts/artifact_preview";
import { PreviewDialog, type PreparedPreview } from "@/components/artifacts/artifact_dialog";

export interface SavedBlock {
  index: number;
  id: string;
  title: string;
  version: number;
}

const kMaxCards = 4;
const kBatchMs = 25;
const kBatchSize = 100;
const kSaveFailed = "This artifact could not be saved. It may be too large; it stays available here in chat.";

interface Waiting {
  run: string;
  resolve(blocks: SavedBlock[]): void;
  reject(error: unknown): void;
}

const batches = new Map<string, { waiting: Waiting[]; timer: ReturnType<typeof setTimeout> }>();

function savedBlocksOf(value: unknown): SavedBlock[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (item): item is SavedBlock =>
      item !== null && typeof item === "object" && typeof item.index === "number" && typeof item.id === "string",
  );
}

async function sendBatch(owner: string, waiting: Waiting[]): Promise<void> {
  for (let at = 0; at < waiting.length; at += kBatchSize) {
    const group = waiting.slice(at, at + kBatchSize);
    try {
      const answer = await invoke<{ turns?: Record<string, unknown> }>("ostrel_artifacts", {
        expectedOwner: owner,
        operation: "for_turns",
        args: { runs: Array.from(new Set(group.map((entry) => entry.run))) },
      });
      const turns = answer?.turns ?? {};
      for (const entry of group) entry.resolve(savedBlocksOf(turns[entry.run]));
    } catch (error) {
      for (const entry of group) entry.reject(error);
    }
  }
}

// The saved blocks of one run; calls within 25 ms share one request.
export function savedBlocksForRun(owner: string, run: string): Promise<SavedBlock[]> {
  return new Promise((resolve, reject) => {
    let batch = batches.get(owner);
    if (!batch) {
      batch = {
        waiting: [],
        timer: setTimeout(() => {
          const taken = batches.get(owner);
          batches.delete(owner);
          if (taken) void sendBatch(owner, taken.waiting);
        }, kBatchMs),
      };
      batches.set(owner, batch);
    }
    batch.waiting.push({ run, resolve, reject });
  });
}

export function cardTitle(block: ArtifactBlock, saved: SavedBlock | undefined): string {
  const title = saved?.title || (block.kind === "react" ? "Interactive visualization" : "HTML artifact");
  if (!saved) return title;
  return `${title} · ${kindLabel(block.kind)}${saved.version > 1 ? ` · v${saved.version}` : ""}`;
}

export interface AnswerArtifactsProps {
  owner: string | null;
  runId?: string;
  answer: string;
  createdAt?: number;
}

export function AnswerArtifacts({ owner, runId, answer, createdAt }: AnswerArtifactsProps) {
  const blocks = useMemo(() => artifactBlocks(answer).slice(0, kMaxCards), [answer]);
  const [saved, setSaved] = useState<SavedBlock[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [preparing, setPreparing] = useState<number | null>(null);
  const [preview, setPreview] = useState<PreparedPreview | null>(null);
  const [saving, setSaving] = useState<number | null>(null);
  // The latest lookup and the latest preview each count on their own: a
  // lookup started while a preview is prepared (the card's first lookup, or
  // the library changing) must not strand the preview, nor a preview the
  // lookup's answer.
  const lookups = useRef(0);
  const previews = useRef(0);

  const lookup = useCallback(() => {
    if (!owner || !runId || blocks.length === 0) return;
    const mine = ++lookups.current;
    savedBlocksForRun(owner, runId).then(
      (found) => {
        if (lookups.current === mine) setSaved(found);
      },
      () => undefined,
    );
  }, [owner, runId, blocks.length]);

  useEffect(lookup, [lookup]);
  usePageEvent(PageEvents.artifactsChanged, lookup, blocks.length > 0);
  useEffect(
    () => () => {
      lookups.current++;
      previews.current++;
    },
    [],
  );

  if (blocks.length === 0) return null;

  const open = async (block: ArtifactBlock, title: string) => {
    if (!owner) return;
    const mine = ++previews.current;
    setPreparing(block.index);
    setError(null);
    try {
      const nonce = previewNonce();
      if ("error" in nonce) throw new Error(nonce.error);
      const prepared = await prepareSource(owner, block.kind, block.source);
      if (previews.current === mine) setPreview({ title, kind: block.kind, prepared, nonce: nonce.nonce });
    } catch (failure) {
      if (previews.current === mine) setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      if (previews.current === mine) setPreparing(null);
    }
  };

  const save = async (block: ArtifactBlock) => {
    if (!owner || !runId) return;
    setSaving(block.index);
    setError(null);
    try {
      const args: Record<string, unknown> = { run: runId, index: block.index, kind: block.kind, source: block.source };
      if (createdAt !== undefined) args.at = createdAt;
      await invoke("ostrel_artifacts", { expectedOwner: owner, operation: "save_block", args });
      lookup();
      dispatchPageEvent(PageEvents.artifactsChanged);
    } catch {
      setError(kSaveFailed);
    } finally {
      setSaving(null);
    }
  };

  return (
    <div className="os-answer-artifacts">
      {blocks.map((block) => {
        const savedBlock = saved?.find((entry) => entry.index === block.index);
        const title = cardTitle(block, savedBlock);
        return (
          <section key={block.index} className="os-chat-card os-artifact-card" aria-label={title}>
            <div className="os-card-title">{title}</div>
            {savedBlock ? <div className="os-note">Saved to Artifacts</div> : null}
            <div className="os-button-row">
              <Button size="sm" disabled={!owner || preparing !== null} onClick={() => void open(block, savedBlock?.title ?? "")}>
                {preparing === block.index ? "Preparing preview…" : "Preview"}
              </Button>
              {savedBlock ? (
                <Button size="sm" variant="secondary" onClick={() => dispatchPageEvent(PageEvents.openArtifact, { id: savedBlock.id })}>
                  Open in Artifacts
                </Button>
              ) : saved !== null && runId ? (
                <Button size="sm" variant="secondary" disabled={saving !== null} onClick={() => void save(block)}>
                  Save to Artifacts
                </Button>
              ) : null}
            </div>
            <details>
              <summary>Source</summary>
              <pre className="os-artifact-source">{block.source}</pre>
            </details>
          </section>
        );
      })}
      {error ? (
        <div className="os-alert" role="alert">
          {error}
        </div>
      ) : null}
      {preview ? <PreviewDialog preview={preview} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}
