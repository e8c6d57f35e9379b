"use client";

// The Signal page's link card: check whether this Ostrel account has a
// linked Signal device, link one with a code scanned on the phone (asked
// about every 1.2 seconds while linking), and cancel the link when the owner
// leaves. Nothing is read while Signal is Off.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { NativeSendingSwitch, SIGNAL_CLI_PLACES } from "@/components/devices/sending_switch";
import type { AccessMode } from "@/components/permissions/permission_settings";

export const kSignalPollMs = 1200;

interface Connection {
  helperAvailable?: boolean;
  linked?: boolean;
  multipleAccounts?: boolean;
}

interface Link {
  id?: string;
  status?: string;
  qr?: string;
  error?: string;
}

export function connectionText(connection: Connection): string {
  if (connection.helperAvailable === false) return `Signal helper is not installed. ${SIGNAL_CLI_PLACES}, then check again.`;
  if (connection.multipleAccounts) return "More than one account exists in this Ostrel device store. No account was selected; contact support.";
  if (connection.linked) return "A Signal device is configured for this Ostrel account. Read recent activity to check delivery.";
  return "No Signal device linked to this Ostrel account yet.";
}

export function SignalLinkCard({ owner, mode, pollMs = kSignalPollMs }: { owner: string | null; mode: AccessMode; pollMs?: number }) {
  const [connection, setConnection] = useState<Connection | null>(null);
  const [link, setLink] = useState<Link | null>(null);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const mounted = useRef(true);
  const linkRef = useRef<Link | null>(null);
  linkRef.current = link;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const id = linkRef.current?.status === "linking" ? linkRef.current.id : undefined;
      if (id) invoke("signal_cancel_link", { id }).catch(() => undefined);
    };
  }, []);

  // 1.2 seconds after each new link state while linking, ask again.
  useEffect(() => {
    if (!owner || link?.status !== "linking" || !link.id) return;
    const timer = setTimeout(() => {
      invoke<Link>("signal_link_status", { expectedOwner: owner, accessMode: mode, id: link.id }).then(
        (answer) => {
          if (!mounted.current) return;
          setLink(answer ?? null);
          if (answer?.status === "linked") setConnection({ helperAvailable: true, linked: true });
        },
        () => mounted.current && setError("Signal linking status could not be checked. Cancel and try a fresh code."),
      );
    }, pollMs);
    return () => clearTimeout(timer);
  }, [owner, mode, link, pollMs]);

  const check = useCallback(async () => {
    if (!owner) return;
    setWorking(true);
    setError("");
    try {
      const answer = await invoke<Connection>("signal_connection_status", { expectedOwner: owner, accessMode: mode });
      if (mounted.current) setConnection(answer ?? {});
    } catch (failure) {
      if (mounted.current) setError(shownFailure(failure, "Signal status unavailable"));
    } finally {
      if (mounted.current) setWorking(false);
    }
  }, [owner, mode]);

  async function start() {
    if (!owner) return;
    setWorking(true);
    setError("");
    try {
      const answer = await invoke<Link>("signal_link_start", { expectedOwner: owner, accessMode: mode });
      if (!mounted.current) {
        if (answer?.id) invoke("signal_cancel_link", { id: answer.id }).catch(() => undefined);
        return;
      }
      setLink(answer ?? null);
    } catch (failure) {
      if (mounted.current) setError(shownFailure(failure, "Signal linking unavailable"));
    } finally {
      if (mounted.current) setWorking(false);
    }
  }

  function cancel() {
    if (link?.id) invoke("signal_cancel_link", { id: link.id }).catch(() => undefined);
    setLink(null);
    setError("");
  }

  const linking = link?.status === "linking";
  const linked = connection?.linked === true;
  const blocked = connection?.helperAvailable === false || connection?.multipleAccounts === true;
  const shownError = error || link?.error || "";
  return (
    <section className="os-card" aria-label="Link your phone">
      <h3 className="os-card-title">Link your phone</h3>
      <p className="os-muted">
        In Signal on your phone, open Settings → Linked devices → Link new device, then scan the code shown here. The code expires after three minutes and
        stays on this computer. Removing this device later is done in Signal on your phone.
      </p>
      <p className="os-note">
        Signal sends delivery receipts as part of receiving events. Ostrel does not request read receipts. Group, disappearing and view-once messages are
        excluded from the saved metadata.
      </p>
      {mode === "off" ? (
        <p className="os-note">Enable Read only below before checking or linking Signal.</p>
      ) : (
        <>
          <div className="os-button-row">
            <Button variant="outline" size="sm" disabled={!owner || working} onClick={() => void check()}>
              Check Signal connection
            </Button>
            {!linked && (
              <Button size="sm" disabled={!owner || working || linking || blocked} onClick={() => void start()}>
                {working ? "Working…" : "Generate Signal QR code"}
              </Button>
            )}
          </div>
          {connection && <p className="os-note">{connectionText(connection)}</p>}
          {linking && (
            <div className="os-sync-block">
              {link?.qr ? (
                <>
                  {/* eslint-disable-next-line @next/next/no-img-element */}
                  <img src={link.qr} alt="Scan this code in Signal Linked devices on your phone" width={280} height={280} style={{ background: "#fff" }} />
                  <p className="os-note">Waiting for your phone to approve Ostrel…</p>
                </>
              ) : (
                <p className="os-note">Creating a private linking code…</p>
              )}
              <Button variant="ghost" size="sm" onClick={cancel}>
                Cancel linking
              </Button>
            </div>
          )}
          {shownError && (
            <p role="alert" className="os-alert">
              {shownError}
            </p>
          )}
          <NativeSendingSwitch platform="signal" owner={owner} />
        </>
      )}
    </section>
  );
}
