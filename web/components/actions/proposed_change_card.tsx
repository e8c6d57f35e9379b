"use client";

// The review card of one proposed record change: the exact fields, the
// access it needs, then prepare (a saved request) and one confirmation of
// that saved request. A retry runs the same saved request, never a new one.

import { useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { cancelConnection, connectPermission, useActionAccess } from "@/components/actions/action_access";
import { calendarReceiptCard } from "@/components/calendar/calendar_receipts";
import { receiptFromToolResult, type CalendarToolResult } from "@/components/calendar/calendar_receipts_data";
import {
  ACCESS_TEXTS,
  accessKindOf,
  bareTool,
  cardErrorText,
  changeDescription,
  changeTitle,
  fieldRows,
  isConfirmed,
  marksAccessLost,
  type ExecutionResult,
} from "@/components/actions/proposed_change";

interface CardProps {
  owner: string;
  tool: string;
  args: Record<string, unknown>;
  savedId?: string;
}

// A new card whenever the owner, tool, arguments or saved request change.
export function ProposedChangeCard(props: CardProps) {
  const key = JSON.stringify([props.owner, props.tool, props.args, props.savedId ?? null]);
  return <Card key={key} {...props} />;
}

function Card({ owner, tool, args, savedId }: CardProps) {
  const kind = accessKindOf(tool);
  const texts = kind ? ACCESS_TEXTS[kind] : null;
  const { access, check, markLost } = useActionAccess(owner, kind !== null);
  const [saved, setSaved] = useState<string | null>(savedId ?? null);
  const [result, setResult] = useState<ExecutionResult | null>(null);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [folded, setFolded] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [connectError, setConnectError] = useState("");
  const running = useRef(false);
  const granted = kind === null || access?.[kind] === true;

  const step = async () => {
    if (running.current) return;
    if (saved && folded) {
      setFolded(false);
      return;
    }
    if (saved && !granted) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      if (!saved) {
        const answer = await invoke<{ owner?: unknown; id?: unknown } | null>("prepare_desktop_action", { expectedOwner: owner, tool, args });
        if (answer?.owner === owner && typeof answer.id === "string") setSaved(answer.id);
      } else {
        const answer = await invoke<ExecutionResult | null>("execute_desktop_action", { expectedOwner: owner, operation: saved });
        setResult(answer ?? { isError: true });
      }
    } catch (failure) {
      const text = failureText(failure);
      setError(cardErrorText(text, saved !== null));
      if (kind && marksAccessLost(text)) markLost(kind);
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const connect = async () => {
    if (!kind || connecting) return;
    setConnecting(true);
    setConnectError("");
    try {
      await connectPermission(owner, kind);
    } catch (failure) {
      setConnectError(failureText(failure).trim() || texts!.failed);
    } finally {
      setConnecting(false);
      await check();
    }
  };

  const mainLabel = busy ? "Working…" : !saved ? "Review change" : folded ? "Review saved request" : error ? "Retry this exact change" : "Confirm & save to Ostrel";
  const confirmed = result ? isConfirmed(result) : false;
  // A calendar result reads as the calendar's own receipt: saved only once
  // the event was read back.
  const calendarTool = bareTool(tool);
  const receipt =
    result && saved && (calendarTool === "log_event" || calendarTool === "update_event")
      ? receiptFromToolResult(calendarTool, saved, args, result as CalendarToolResult)
      : null;
  return (
    <section className="os-chat-card ostrel-proposed-change" aria-label={changeTitle(tool)}>
      <div className="os-card-title">{changeTitle(tool)}</div>
      <p className="os-muted">{changeDescription(tool)}</p>
      <dl className="ostrel-change-fields">
        {fieldRows(args).map((row) => (
          <div key={row.name}>
            <dt>{row.name}</dt>
            <dd>
              <pre>{row.value}</pre>
            </dd>
          </div>
        ))}
      </dl>
      {texts && !result && (
        <div className="ostrel-change-access">
          {granted ? (
            <p>{texts.tools} connected. Confirm below to save this exact proposal.</p>
          ) : connecting ? (
            <>
              <p>
                Approve {texts.approve} access in your browser, then return here. If the page is offline, saving must wait until Ostrel
                is reachable.
              </p>
              <Button variant="outline" onClick={cancelConnection}>
                Cancel connection
              </Button>
            </>
          ) : (
            <>
              <p>
                {texts.write} access is not connected or could not be checked. Sharing chat context does not grant write access. Your
                proposal stays here until you connect access and confirm it.
              </p>
              <p className="os-muted">{texts.browser} No delete access is requested.</p>
              <Button variant="outline" onClick={connect}>
                {texts.connect}
              </Button>
              <Button variant="ghost" onClick={() => void check()}>
                Check connection
              </Button>
            </>
          )}
          {connectError && <p role="alert">{connectError}</p>}
        </div>
      )}
      {result && receipt ? (
        <div className="ostrel-change-result">
          {calendarReceiptCard(owner, receipt)}
          {receipt.status !== "saved" && result.denied !== true && (
            <Button variant="outline" onClick={() => setResult(null)}>
              Review saved request
            </Button>
          )}
        </div>
      ) : result ? (
        <div className="ostrel-change-result">
          <p role="status">{confirmed ? "Saved to Ostrel." : "This change was not confirmed."}</p>
          {!confirmed && result.denied !== true && (
            <Button variant="outline" onClick={() => setResult(null)}>
              Review and retry saved request
            </Button>
          )}
        </div>
      ) : (
        <div className="ostrel-change-actions">
          <Button disabled={busy || (saved !== null && !folded && !granted)} onClick={() => void step()}>
            {mainLabel}
          </Button>
          {saved && !error && !folded && (
            <Button variant="ghost" disabled={busy} onClick={() => setFolded(true)}>
              Cancel
            </Button>
          )}
        </div>
      )}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}
