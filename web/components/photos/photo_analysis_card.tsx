"use client";

// Search by meaning on the Photos page: the analysis line with its pause
// control, started once the library has an index, and the card of the
// optional larger search model.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import {
  analysisControl,
  analysisLine,
  kModelPollStates,
  modelCard,
  shouldLaunch,
  type AnalysisStatus,
  type ModelOperation,
  type ModelStatus,
} from "@/components/photos/photo_analysis";

export const kAnalysisPollMs = 15_000;
export const kModelPollMs = 2_000;

function indexCall<T>(operation: string) {
  return invoke<T>("photo_index_operation", { operation, accessMode: "read_only" });
}

// The analysis status while `enabled`: read when it turns on and whenever
// `refresh` changes, launched once when idle, then read every 15 seconds.
export function useAnalysis(enabled: boolean, refresh: string) {
  const [status, setStatus] = useState<AnalysisStatus | null>(null);
  const launched = useRef(false);
  const reads = useRef(0);
  const read = useCallback(async () => {
    const ticket = ++reads.current;
    try {
      const answer = await indexCall<AnalysisStatus>("status");
      if (ticket !== reads.current) return null;
      setStatus(answer && typeof answer === "object" ? answer : null);
      return answer;
    } catch {
      if (ticket === reads.current) setStatus(null);
      return null;
    }
  }, []);
  useEffect(() => {
    if (!enabled) {
      reads.current += 1;
      setStatus(null);
      return;
    }
    let live = true;
    void read().then((answer) => {
      if (!live || !answer || launched.current || !shouldLaunch(answer)) return;
      launched.current = true;
      indexCall("launch").then(() => live && void read(), () => undefined);
    });
    const timer = setInterval(() => void read(), kAnalysisPollMs);
    return () => {
      live = false;
      clearInterval(timer);
      reads.current += 1;
    };
  }, [enabled, refresh, read]);
  return { status, read };
}

export function AnalysisLine({ status, reread }: { status: AnalysisStatus; reread(): void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const control = analysisControl(status);
  return (
    <div className="os-photos-index" role="group" aria-label="Search by meaning">
      <span className="os-note">{analysisLine(status)}</span>
      {control && (
        <Button
          variant="ghost"
          size="sm"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            setError("");
            try {
              await indexCall(control.operation);
              reread();
            } catch {
              setError("Photo analysis could not change. Check Photos access and retry.");
            } finally {
              setBusy(false);
            }
          }}
        >
          {control.text}
        </Button>
      )}
      {error && <p className="os-notice">{error}</p>}
    </div>
  );
}

export function SearchModelCard({ onModelChanged }: { onModelChanged(): void }) {
  const [status, setStatus] = useState<ModelStatus | null>(null);
  const [offered, setOffered] = useState(false);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const take = (answer: unknown) => {
    if (live.current && answer && typeof answer === "object") setStatus(answer as ModelStatus);
  };
  const read = useCallback(() => indexCall<ModelStatus>("model_status").then(take, () => undefined), []);
  useEffect(() => {
    void read();
  }, [read]);
  const polling = kModelPollStates.has(status?.state ?? "");
  useEffect(() => {
    if (!polling) return;
    const timer = setInterval(() => void read(), kModelPollMs);
    return () => clearInterval(timer);
  }, [polling, read]);

  async function act(operation: ModelOperation) {
    setBusy(true);
    setError("");
    try {
      take(await indexCall<ModelStatus>(operation));
      if (operation === "model_remove") {
        setConfirmRemove(false);
        onModelChanged();
      }
    } catch {
      setError(
        operation === "model_remove"
          ? "The search model could not be fully removed. Search is back on the built-in model; Ostrel finishes removing it next time it opens."
          : "That did not work. Check Photos access and retry.",
      );
    } finally {
      if (live.current) setBusy(false);
    }
  }

  if (!status) return null;
  const view = modelCard(status, offered);
  return (
    <section className="os-photos-model" aria-label="Search model">
      {view.title && <p className="os-card-title">{view.title}</p>}
      {view.texts.map((text) => (
        <p key={text} className="os-note">
          {text}
        </p>
      ))}
      {confirmRemove ? (
        <div role="group" aria-label="Remove the search model?" className="os-inline-dialog">
          <p className="os-card-title">Remove the search model?</p>
          <p className="os-note">
            Search returns to the built-in model right away. Photos analyzed with this model are cleared from this computer, and up to about 1.6 GB is
            freed. You can download it again later.
          </p>
          <div className="os-button-row">
            <Button variant="ghost" size="sm" disabled={busy} onClick={() => setConfirmRemove(false)}>
              Keep model
            </Button>
            <Button size="sm" disabled={busy} onClick={() => void act("model_remove")}>
              {busy ? "Removing…" : "Remove model"}
            </Button>
          </div>
        </div>
      ) : (
        <div className="os-button-row">
          {view.actions.map((action) => (
            <Button
              key={action.label}
              variant={action.operation === "model_download" ? "default" : "outline"}
              size="sm"
              disabled={busy}
              onClick={() => {
                if (action.operation === "confirm_remove") setConfirmRemove(true);
                else if (action.operation === "offer") setOffered(true);
                else void act(action.operation);
              }}
            >
              {action.label}
            </Button>
          ))}
        </div>
      )}
      {error && <p className="os-notice">{error}</p>}
    </section>
  );
}
