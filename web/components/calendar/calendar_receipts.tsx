"use client";

// Calendar receipts in the assistant's answers: the reconnect prompt and one
// card per receipt. A card checks and retries its own saved request, and
// edits or deletes a saved event through further saved requests bound to it.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { dispatchPageEvent, PageEvents, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import {
  isUuid,
  nextUpdateStep,
  parseCalendarReceipts,
  receiptDateLine,
  receiptForm,
  ReceiptTexts,
  reminderText,
  STATUS_LABELS,
  verifiedDelete,
  verifiedUpdate,
  asReceipt,
  type CalendarReceipt,
  type CalendarToolResult,
  type ReceiptEvent,
  type ReceiptForm,
  type SavedRequest,
} from "@/components/calendar/calendar_receipts_data";

export { parseCalendarReceipts };

export function calendarReceipts(owner: string, answer: string) {
  return <CalendarReceipts owner={owner} answer={answer} />;
}

export function calendarReceiptCard(owner: string, receipt: CalendarReceipt) {
  return <CalendarReceiptCard key={`${owner}:${receipt.operation}`} owner={owner} receipt={receipt} />;
}

function CalendarReceipts({ owner, answer }: { owner: string; answer: string }) {
  const parsed = useMemo(() => parseCalendarReceipts(answer), [answer]);
  if (parsed.receipts.length === 0 && !parsed.needsConnection) return null;
  return (
    <div className="os-calendar-receipts">
      {parsed.needsConnection ? <ReconnectPrompt owner={owner} /> : null}
      {parsed.receipts.map((receipt) => calendarReceiptCard(owner, receipt))}
    </div>
  );
}

const kCalendarBack = "Calendar is back. Retry the saved request or send your request again.";

async function toolsReady(owner: string): Promise<boolean> {
  const answer = await invoke<Record<string, unknown> | null>("ostrel_permission_status", { expectedOwner: owner });
  if (!answer || answer.owner !== owner) return false;
  return (answer.toolsReady ?? answer.tools) === true;
}

function ReconnectPrompt({ owner }: { owner: string }) {
  const [state, setState] = useState<"checking" | "ready" | "missing">("checking");
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState("");
  const ticket = useRef(0);
  const check = useCallback(() => {
    const mine = ++ticket.current;
    toolsReady(owner).then(
      (ready) => mine === ticket.current && setState(ready ? "ready" : "missing"),
      () => mine === ticket.current && setState("missing"),
    );
  }, [owner]);
  useEffect(() => {
    check();
    window.addEventListener("focus", check);
    return () => {
      ticket.current += 1;
      window.removeEventListener("focus", check);
    };
  }, [check]);
  usePageEvent(PageEvents.actionPermissionChanged, check);
  if (note === kCalendarBack && state !== "missing") return <p className="os-note">{note}</p>;
  if (state !== "missing") return null;
  const reconnect = async () => {
    setBusy(true);
    setNote("");
    try {
      await invoke("connect_ostrel_permission", { kind: "tools", expectedOwner: owner });
      setNote(kCalendarBack);
      dispatchPageEvent(PageEvents.actionPermissionChanged);
    } catch (error) {
      setNote(
        failureText(error).includes("Sign in to Ostrel again")
          ? "Sign in to Ostrel again to use your calendar in chat. Your events have not been changed."
          : "Calendar could not reconnect. Your events have not been changed.",
      );
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="os-chat-card" aria-label="Calendar connection">
      <p>Ostrel couldn’t open your calendar for this chat</p>
      <Button variant="outline" disabled={busy} onClick={reconnect}>
        {busy ? "Reconnecting…" : "Reconnect"}
      </Button>
      {note ? <p role="alert" className="os-alert">{note}</p> : null}
    </section>
  );
}

type Mark = "added" | "updated" | "deleted";

export function CalendarReceiptCard({ owner, receipt: initial }: { owner: string; receipt: CalendarReceipt }) {
  const [receipt, setReceipt] = useState(initial);
  const [mark, setMark] = useState<Mark>(initial.tool === "update_event" ? "updated" : "added");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [editing, setEditing] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const takeRequest = (answer: unknown): CalendarReceipt | null => {
    if (!answer || typeof answer !== "object") return null;
    const a = answer as { owner?: unknown; receipt?: unknown };
    const next = a.owner === owner ? asReceipt(a.receipt) : null;
    return next && next.operation === initial.operation ? next : null;
  };

  // A receipt that is not saved is checked once on display.
  useEffect(() => {
    if (initial.status === "saved" || !isUuid(initial.operation)) return;
    invoke("desktop_calendar_request", { expectedOwner: owner, operation: initial.operation, retry: false }).then(
      (answer) => {
        const next = live.current ? takeRequest(answer) : null;
        if (next) setReceipt(next);
      },
      () => undefined,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner, initial.operation]);

  // A saved event follows its latest verified action.
  const eventId = receipt.status === "saved" ? receipt.event.id ?? "" : "";
  const follow = useCallback(() => {
    if (!eventId) return;
    invoke<{ owner?: unknown; action?: { request?: { tool?: unknown }; result?: CalendarToolResult } }>("desktop_calendar_action", {
      expectedOwner: owner,
      eventId,
    }).then(
      (answer) => {
        if (!live.current || answer?.owner !== owner || !answer.action?.result) return;
        const tool = answer.action.request?.tool;
        if (tool === "delete_event" && verifiedDelete(answer.action.result, eventId)) setMark("deleted");
        if (tool === "update_event") {
          const event = verifiedUpdate(answer.action.result, eventId);
          if (event) {
            setReceipt((r) => ({ ...r, event }));
            setMark("updated");
          }
        }
      },
      () => undefined,
    );
  }, [owner, eventId]);
  useEffect(follow, [follow]);
  usePageEvent(PageEvents.calendarChanged, follow, Boolean(eventId));

  const retry = async () => {
    setBusy(true);
    setError("");
    try {
      const answer = await invoke("desktop_calendar_request", { expectedOwner: owner, operation: receipt.operation, retry: true });
      const next = takeRequest(answer);
      if (next && live.current) {
        setReceipt(next);
        if (next.status === "saved") dispatchPageEvent(PageEvents.calendarChanged, { owner });
        if ((next.message ?? "").includes("Reconnect your calendar")) dispatchPageEvent(PageEvents.actionPermissionChanged);
      }
    } catch (failure) {
      const text = failureText(failure).trim();
      if (live.current) setError(text ? `${text}${ReceiptTexts.retryKept}` : ReceiptTexts.retryFailed);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const title = receipt.event.title || receipt.title || "Calendar event";
  if (receipt.status !== "saved") {
    return (
      <section className="os-chat-card os-calendar-receipt" aria-label={title} data-testid="calendar-receipt">
        <div className="os-badge">{STATUS_LABELS[receipt.status] ?? "Not saved"}</div>
        <div className="os-card-title">{title}</div>
        {receipt.event.event_date ? <p className="os-muted">{receiptDateLine(receipt.event)}</p> : null}
        <p>{receipt.message || ReceiptTexts.pendingDefault}</p>
        {receipt.retryable && isUuid(receipt.operation) ? (
          <Button variant="outline" disabled={busy} onClick={retry}>
            {busy ? "Checking Ostrel…" : "Retry saved request"}
          </Button>
        ) : null}
        {error ? <p role="alert" className="os-alert">{error}</p> : null}
      </section>
    );
  }
  const markText = mark === "deleted" ? "Deleted" : mark === "updated" ? "Updated" : "Added";
  const already = receipt.verified && receipt.message?.startsWith("Already");
  const line = mark === "deleted" ? "Removed from your calendar" : `${receiptDateLine(receipt.event)}${already ? ` · ${receipt.message}` : ""}`;
  const reminder = reminderText(receipt.event);
  return (
    <>
      <button
        type="button"
        className="os-chat-card os-calendar-receipt"
        aria-label={title}
        data-testid="calendar-receipt"
        disabled={mark === "deleted"}
        onClick={() => setEditing(true)}
      >
        <span className="os-badge">{markText}</span>
        <span className="os-muted">{`${receipt.verified ? "Verified in Ostrel · " : ""}Click to edit`}</span>
        <span className="os-card-title">{title}</span>
        <span className="os-muted">{line}</span>
        {reminder ? <span className="os-muted">{reminder}</span> : null}
      </button>
      {editing ? (
        <ReceiptEditDialog
          owner={owner}
          event={receipt.event}
          onClose={() => setEditing(false)}
          onUpdated={(event) => {
            setReceipt((r) => ({ ...r, event }));
            setMark("updated");
            dispatchPageEvent(PageEvents.calendarChanged, { owner });
          }}
          onDeleted={() => {
            setMark("deleted");
            setEditing(false);
            dispatchPageEvent(PageEvents.calendarChanged, { owner });
          }}
        />
      ) : null}
    </>
  );
}

function ReceiptEditDialog({
  owner,
  event,
  onClose,
  onUpdated,
  onDeleted,
}: {
  owner: string;
  event: ReceiptEvent;
  onClose(): void;
  onUpdated(event: ReceiptEvent): void;
  onDeleted(): void;
}) {
  const [form, setForm] = useState<ReceiptForm>(() => receiptForm(event));
  const [update, setUpdate] = useState<SavedRequest | null>(null);
  const [remove, setRemove] = useState<string | null>(null);
  const [asking, setAsking] = useState<"no" | "first" | "confirm">("no");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const eventId = event.id ?? "";

  const prepare = async (tool: string, args: Record<string, unknown>): Promise<string> => {
    const answer = await invoke<{ owner?: unknown; id?: unknown } | null>("prepare_desktop_action", { expectedOwner: owner, tool, args });
    if (answer?.owner !== owner || typeof answer.id !== "string") throw new Error("");
    return answer.id;
  };
  const execute = (id: string) => invoke<CalendarToolResult | null>("execute_desktop_action", { expectedOwner: owner, operation: id });

  const save = async () => {
    if (busy) return;
    const step = nextUpdateStep(update, event, form);
    if (step.kind === "close") return onClose();
    if (step.kind === "refuse") return setError(step.text);
    setBusy(true);
    setError("");
    let id = step.kind === "execute" ? step.id : null;
    try {
      if (step.kind === "prepare") {
        id = await prepare("update_event", step.args);
        setUpdate({ id, args: step.args });
      }
      const result = await execute(id!);
      const updated = result ? verifiedUpdate(result, eventId) : null;
      if (!updated) {
        setError(ReceiptTexts.notConfirmed);
        return;
      }
      setUpdate(null);
      onUpdated(updated);
      onClose();
    } catch {
      setError(ReceiptTexts.updateFailed);
    } finally {
      setBusy(false);
    }
  };

  const deleteStep = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      if (asking === "first") {
        const access = await invoke<Record<string, unknown> | null>("ostrel_permission_status", { expectedOwner: owner });
        if (!(access?.owner === owner && access.qa === true)) await invoke("connect_ostrel_permission", { kind: "qa", expectedOwner: owner });
        setAsking("confirm");
        return;
      }
      const id = remove ?? (await prepare("delete_event", { event_id: eventId }));
      setRemove(id);
      const result = await execute(id);
      if (!result || !verifiedDelete(result, eventId)) throw new Error("");
      onDeleted();
    } catch {
      setError(ReceiptTexts.deleteFailed);
    } finally {
      setBusy(false);
    }
  };

  const locked = update !== null;
  const field = (key: keyof ReceiptForm, label: string, type: string) => (
    <label className="os-field">
      {label}
      <input type={type} value={form[key]} readOnly={locked} disabled={busy} onChange={(e) => setForm({ ...form, [key]: e.target.value })} />
    </label>
  );
  return (
    <ModalDialog label="Edit event" onClose={busy ? undefined : onClose} closeOnEscape={!busy} closeOnOutsidePress={!busy}>
      <h2 className="os-card-title">Edit event</h2>
      <p className="os-muted">Save changes to this Ostrel calendar event.</p>
      {asking === "no" ? (
        <>
          {field("title", "Title", "text")}
          {field("event_date", "Date", "date")}
          {field("event_time", "Start time", "time")}
          {field("end_date", "End date", "date")}
          {field("end_time", "End time", "time")}
          {event.timezone ? <p className="os-muted">Times in {event.timezone}</p> : null}
          <div className="os-dialog-actions">
            {!update ? (
              <Button variant="destructive" disabled={busy} onClick={() => setAsking("first")}>
                Delete event
              </Button>
            ) : null}
            <Button variant="outline" disabled={busy} onClick={onClose}>
              Cancel
            </Button>
            <Button disabled={busy || !form.title.trim() || !form.event_date} onClick={save}>
              {update ? "Retry saved update" : "Save changes"}
            </Button>
          </div>
        </>
      ) : (
        <>
          <p>{`Delete ${event.title || "this event"} from your calendar? It can be restored in Ostrel for 30 days.`}</p>
          {asking === "first" ? (
            <p className="os-muted">
              If needed, Ostrel will ask you to allow record read, write and delete access in your browser. Connecting access does not delete the event.
            </p>
          ) : null}
          <div className="os-dialog-actions">
            {!remove ? (
              <Button variant="outline" disabled={busy} onClick={() => setAsking("no")}>
                Keep event
              </Button>
            ) : null}
            <Button variant="destructive" disabled={busy} onClick={deleteStep}>
              {asking === "first" ? "Continue" : remove ? "Retry deletion" : "Confirm delete"}
            </Button>
          </div>
        </>
      )}
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
    </ModalDialog>
  );
}
