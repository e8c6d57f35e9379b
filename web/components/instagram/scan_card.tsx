"use client";

// The scan card: what the automatic follower and following scans are doing,
// with "Scan now" (which warns before reading during a back-off) and the
// pause switch. Its state is the status answer's, then every scan event of
// this owner.

import { AlertLine } from "@/components/instagram/alert_line";
import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { BackendEvents, useBackendEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { usePageClock, useTicking } from "@/components/records/page_clock";
import { backoffWarning, latestRetry, scanListLine, scanMainLine, type ScanState } from "@/components/instagram/scan_status";
import { shownTime } from "@/components/instagram/instagram_answer";

const time = (seconds: number) => shownTime(seconds);

function completedPair(scan: ScanState | null): string {
  return `${scan?.progress?.followers?.lastCompletedAt ?? ""}|${scan?.progress?.following?.lastCompletedAt ?? ""}`;
}

export function ScanCard({ owner, initial, onScanPass }: { owner: string | null; initial: ScanState | null; onScanPass(): void }) {
  const clock = usePageClock();
  const minute = useTicking(60_000);
  const [scan, setScan] = useState<ScanState | null>(initial);
  const [requested, setRequested] = useState(false);
  const [warning, setWarning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const pair = useRef(completedPair(initial));
  const told = useRef(clock.now());
  const passTold = useRef(onScanPass);
  passTold.current = onScanPass;

  useBackendEvent<ScanState>(
    BackendEvents.instagramScanStatus,
    (payload) => {
      if (!payload || typeof payload !== "object" || payload.owner !== owner) return;
      setScan(payload);
      const next = completedPair(payload);
      const at = clock.now();
      if (next !== pair.current || (payload.state === "scanning" && at - told.current > 60_000)) {
        pair.current = next;
        told.current = at;
        passTold.current();
      }
    },
    Boolean(owner),
  );

  useEffect(() => {
    if (initial) setScan((s) => s ?? initial);
  }, [initial]);

  const nowSeconds = Math.max(minute, clock.now()) / 1000;

  const scanNow = async (override: boolean) => {
    if (!owner) return;
    setError(null);
    if (!override) {
      const retry = latestRetry(scan);
      if (retry !== null && retry > nowSeconds) {
        setWarning(backoffWarning(retry, scan?.progress?.retryCode, time));
        return;
      }
    }
    setWarning(null);
    try {
      const answer = await invoke<{ confirmRequired?: boolean; retryAt?: number | null; retryCode?: string | null } | null>("instagram_scan_now", {
        expectedOwner: owner,
        ...(override ? { overrideBackoff: true } : {}),
      });
      if (answer?.confirmRequired) {
        setWarning(backoffWarning(answer.retryAt ?? null, answer.retryCode, time));
        return;
      }
      setRequested(true);
      setScan((s) => (s?.state === "paused" ? { ...s, state: "idle" } : s));
    } catch (e) {
      setError(shownFailure(e, "Could not start a scan. Automatic loading continues."));
    }
  };

  const pause = async () => {
    if (!owner) return;
    const paused = scan?.state !== "paused";
    setError(null);
    try {
      const answer = await invoke<ScanState | null>("instagram_scan_pause", { expectedOwner: owner, paused });
      if (answer && answer.owner === owner) setScan(answer);
      else setScan((s) => ({ ...(s ?? {}), state: paused ? "paused" : "idle" }));
    } catch (e) {
      setError(shownFailure(e, "Could not change automatic scans."));
    }
  };

  const last = (at: number | null | undefined) => (typeof at === "number" ? time(at) : "not yet");
  return (
    <section className="os-card os-ig-scan" aria-label="Automatic scans">
      <p aria-live="polite">{scanMainLine(scan, time)}</p>
      <p className="os-muted">{scanListLine(scan, "followers", nowSeconds)}</p>
      <p className="os-muted">{scanListLine(scan, "following", nowSeconds)}</p>
      <p className="os-muted">
        Last full pass · followers {last(scan?.progress?.followers?.lastCompletedAt)} · following {last(scan?.progress?.following?.lastCompletedAt)}
      </p>
      <p className="os-muted">A few pages per batch, 10–20 seconds apart. Between weekly full passes, Ostrel only checks the top of each list for new people.</p>
      <div className="os-row">
        <Button variant="outline" disabled={requested || scan?.state === "scanning" || !owner} onClick={() => void scanNow(false)}>
          {requested ? "Scan requested" : "Scan now"}
        </Button>
        <Button variant="ghost" disabled={!owner} onClick={() => void pause()}>
          {scan?.state === "paused" ? "Resume automatic scans" : "Pause automatic scans"}
        </Button>
      </div>
      {warning ? (
        <div role="alert" className="os-notice">
          <p>{warning}</p>
          <Button variant="outline" onClick={() => setWarning(null)}>
            Keep waiting
          </Button>
          <Button variant="destructive" onClick={() => void scanNow(true)}>
            Try one page anyway
          </Button>
        </div>
      ) : null}
      <AlertLine text={error} />
    </section>
  );
}
