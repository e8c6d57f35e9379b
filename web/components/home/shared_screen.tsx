"use client";

// The owner's account web app is shown by the desktop program in an embedded
// web view placed over an empty area of the workspace. This component keeps
// the back end told where that area is and which page to show, and reports
// the session state that the embedded app announces.

import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { openUrlWithSystem } from "@/lib/shell_windows";
import { loadServiceAddress, servedPage } from "@/lib/service";
import { Button } from "@/components/shell/button";
import { LoadingMark } from "@/components/shell/loading_mark";

export type SharedStatus = "checking" | "ready" | "sign-in" | "mismatch" | "error" | "reconnect";

export const SharedScreenTexts = {
  verifyFailed:
    "The shared Ostrel screen could not verify its connection. Your local chat is kept. Retry, or use local mode while it recovers.",
  openFailed: "The shared Ostrel screen could not open. Retry, use your browser, or switch to local mode.",
  slow: "Ostrel is taking longer to load. You can reload or use local mode while the connection recovers.",
  actionFailed: "This action could not finish. Retry opening the screen or use local mode.",
  browserFailed: "Your browser could not open.",
  // The web app answered with an error instead of the page: it is not shown.
  pageFailed: (status: number) =>
    `Your Ostrel account has no page to show here: the account service answered ${status}. Open the whole section instead, or use local mode.`,
} as const;

const kBoundsRace = "SHARED_WEB_BOUNDS_CHANGED";
const kSignInRequired = "DESKTOP_SIGN_IN_REQUIRED";
const kBoundsRetryMs = 80;
const kMaxBoundsRetries = 3;
const kSlowLoadMs = 20_000;
const SESSION_STATUSES: ReadonlySet<string> = new Set(["ready", "sign-in", "mismatch", "error"]);

interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Placement {
  expectedOwner: string;
  page: string;
  target: string | null;
  visible: boolean;
  bounds: Bounds | null;
}

export interface SharedScreenProps {
  owner: string;
  page: string;
  target: string | null;
  active: boolean;
  coverShown: boolean;
  coverHost: RefObject<HTMLElement | null>;
  navigation?: ReactNode;
  showChatButton?: ReactNode;
  onStatus(status: SharedStatus): void;
  onLocalMode(): void;
  // Replaces the screen with a new one (a page that never appeared).
  onRecreate?(): void;
  // Shows the section's own page instead of a location inside it, titled.
  section?: { title: string; open(): void };
}

function anyDialogOpen(): boolean {
  return document.querySelector('[role="dialog"], [role="alertdialog"]') !== null;
}

function boundsOf(element: HTMLElement | null): Bounds | null {
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  if (rect.width <= 0 || rect.height <= 0) return null;
  return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
}

// Sends placements one after another; while one is on its way only the
// newest waiting placement is kept.
class PlacementSender {
  private waiting: Placement | null = null;
  private sending = false;
  private retries = 0;
  private stopped = false;
  private left = false;

  constructor(
    private readonly onFailure: (error: unknown) => void,
    private readonly onSent: () => void,
  ) {}

  send(placement: Placement): void {
    if (this.left) return;
    this.waiting = placement;
    void this.drain();
  }

  stop(): void {
    this.stopped = true;
  }

  // The page is going away: it places the screen no more, since the next
  // page of the window may not want it.
  leave(): void {
    this.left = true;
    this.waiting = null;
  }

  private async drain(): Promise<void> {
    if (this.sending) return;
    this.sending = true;
    while (this.waiting && !this.left) {
      const placement = this.waiting;
      this.waiting = null;
      try {
        await invoke("set_shared_web", { ...placement });
        this.retries = 0;
        if (!this.stopped) this.onSent();
      } catch (error) {
        if (failureText(error).includes(kBoundsRace) && this.retries < kMaxBoundsRetries) {
          this.retries += 1;
          await new Promise((resolve) => setTimeout(resolve, kBoundsRetryMs));
          if (!this.waiting) this.waiting = placement;
          continue;
        }
        this.retries = 0;
        if (!this.stopped) this.onFailure(error);
      }
    }
    this.sending = false;
  }
}

export function SharedScreen({
  owner,
  page,
  target,
  active,
  coverShown,
  coverHost,
  navigation,
  showChatButton,
  onStatus,
  onLocalMode,
  onRecreate,
  section,
}: SharedScreenProps) {
  const area = useRef<HTMLDivElement>(null);
  const [verifyError, setVerifyError] = useState(false);
  const [openError, setOpenError] = useState(false);
  const [actionError, setActionError] = useState("");
  const [loading, setLoading] = useState(false);
  const [slow, setSlow] = useState(false);
  const [loadMs, setLoadMs] = useState<number | null>(null);
  const [failedStatus, setFailedStatus] = useState<number | null>(null);
  const lastSent = useRef<string | null>(null);
  const frame = useRef<number | null>(null);
  const statusRef = useRef(onStatus);
  statusRef.current = onStatus;
  const inputs = useRef({ owner, page, target, active, coverShown });
  inputs.current = { owner, page, target, active, coverShown };

  const sender = useRef<PlacementSender | null>(null);
  if (!sender.current) {
    sender.current = new PlacementSender(
      (error) => {
        lastSent.current = null;
        setOpenError(true);
        if (failureText(error).includes(kSignInRequired)) statusRef.current("reconnect");
        else if (inputs.current.coverShown) statusRef.current("error");
      },
      () => setOpenError(false),
    );
  }

  const place = useCallback((force = false) => {
    const now = inputs.current;
    const host = now.coverShown ? coverHost.current : area.current;
    const bounds = now.active && !anyDialogOpen() ? boundsOf(host) : null;
    // Under the cover the page is prepared where the cover stands, unseen:
    // the screen is shown only in its own place, once the frame around it
    // has been laid out.
    const placement: Placement = {
      expectedOwner: now.owner,
      page: now.page,
      target: now.target,
      visible: bounds !== null && !now.coverShown,
      bounds,
    };
    const text = JSON.stringify(placement);
    if (!force && text === lastSent.current) return;
    lastSent.current = text;
    sender.current?.send(placement);
  }, [coverHost]);

  const schedule = useCallback(() => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      place();
    });
  }, [place]);

  useEffect(() => {
    schedule();
  }, [page, target, active, coverShown, schedule]);

  useEffect(() => {
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    if (area.current) observer?.observe(area.current);
    if (coverHost.current) observer?.observe(coverHost.current);
    const dialogs = new MutationObserver(schedule);
    dialogs.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["role", "data-state"] });
    window.addEventListener("resize", schedule);
    window.addEventListener("scroll", schedule, true);
    const send = sender.current;
    const leave = () => send?.leave();
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      observer?.disconnect();
      dialogs.disconnect();
      window.removeEventListener("resize", schedule);
      window.removeEventListener("scroll", schedule, true);
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      const now = inputs.current;
      send?.stop();
      invoke("set_shared_web", {
        expectedOwner: now.owner,
        page: now.page,
        target: now.target,
        visible: false,
        bounds: null,
      }).catch(() => undefined);
    };
  }, [schedule, coverHost]);

  useBackendEvent<{ owner?: unknown; status?: unknown }>(
    BackendEvents.sharedWebSession,
    (payload) => {
      if (!isForOwner(payload, owner) || typeof payload.status !== "string" || !SESSION_STATUSES.has(payload.status)) return;
      if (payload.status === "error") setVerifyError(true);
      if (payload.status === "ready") setVerifyError(false);
      statusRef.current(payload.status as SharedStatus);
    },
    true,
    () => statusRef.current("error"),
  );

  useBackendEvent<{ owner?: unknown; loading?: unknown; loadMs?: unknown; failedStatus?: unknown }>(
    BackendEvents.sharedWebLoad,
    (payload) => {
      if (!isForOwner(payload, owner)) return;
      // A load that starts clears the time of the page before; the back end
      // reports the new page's time only once the page has appeared, and an
      // error answer as such, never as a page load.
      const nowLoading = payload.loading === true;
      setLoading(nowLoading);
      if (nowLoading) {
        setLoadMs(null);
        setFailedStatus(null);
      } else if (typeof payload.failedStatus === "number" && Number.isFinite(payload.failedStatus)) {
        setFailedStatus(payload.failedStatus);
      } else if (typeof payload.loadMs === "number" && Number.isFinite(payload.loadMs)) {
        setLoadMs(payload.loadMs);
      }
    },
  );

  useEffect(() => {
    setSlow(false);
    if (!loading) return;
    const timer = setTimeout(() => setSlow(true), kSlowLoadMs);
    return () => clearTimeout(timer);
  }, [loading]);

  async function action(name: "back" | "forward" | "reload") {
    setActionError("");
    // No time shown: the page on screen never appeared. Loading it again in
    // the same view would not draw it either, so Reload makes a new screen.
    if (name === "reload" && loadMs === null && onRecreate) {
      onRecreate();
      return;
    }
    try {
      await invoke("shared_web_action", { expectedOwner: owner, action: name });
    } catch {
      setActionError(SharedScreenTexts.actionFailed);
    }
  }

  async function openInBrowser() {
    setActionError("");
    try {
      if (target) {
        const service = await loadServiceAddress();
        if (!service) throw new Error(SharedScreenTexts.browserFailed);
        // Only a page the service serves: a location inside one opens it.
        const url = new URL(servedPage(target), service.origin);
        url.searchParams.set("desktop", "web");
        await openUrlWithSystem(url.href);
      } else {
        await invoke("open_ostrel_page", { page, integration: null });
      }
    } catch {
      setActionError(SharedScreenTexts.browserFailed);
    }
  }

  const message = openError ? SharedScreenTexts.openFailed : verifyError ? SharedScreenTexts.verifyFailed : "";
  return (
    <div className="os-shared-screen" hidden={!active}>
      <div className="os-shared-bar" data-drag-region>
        {navigation}
        <Button variant="ghost" size="sm" aria-label="Back in shared Ostrel" onClick={() => void action("back")}>
          ←
        </Button>
        <Button variant="ghost" size="sm" aria-label="Forward in shared Ostrel" onClick={() => void action("forward")}>
          →
        </Button>
        <Button variant="ghost" size="sm" onClick={() => void action("reload")}>
          Reload
        </Button>
        <span className="os-shared-status" role="status">
          {loading ? <LoadingMark form="compact" label="Loading shared Ostrel" /> : null}
          {!loading && loadMs !== null ? `Shared Ostrel · ${(loadMs / 1000).toFixed(1)}s page load` : null}
        </span>
        <span className="os-grow" />
        <Button variant="outline" size="sm" onClick={onLocalMode}>
          Local mode
        </Button>
        <Button variant="outline" size="sm" onClick={() => void openInBrowser()}>
          Open in browser
        </Button>
        {showChatButton}
      </div>
      {slow && <p className="os-status-line">{SharedScreenTexts.slow}</p>}
      {actionError && (
        <p role="alert" className="os-alert">
          {actionError}
        </p>
      )}
      {failedStatus !== null && (
        <div role="alert" className="os-alert">
          <p>{SharedScreenTexts.pageFailed(failedStatus)}</p>
          {section && target !== null && (
            <Button variant="outline" size="sm" onClick={section.open}>
              Open {section.title}
            </Button>
          )}
        </div>
      )}
      {message && (
        <div role="alert" className="os-alert">
          <p>{message}</p>
          <Button variant="outline" size="sm" onClick={() => place(true)}>
            Retry opening
          </Button>
        </div>
      )}
      <div ref={area} className="os-shared-area" aria-label="Ostrel web content" />
    </div>
  );
}
