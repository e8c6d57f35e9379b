// Calendar receipts in the assistant's answers: reading the `ostrel-event`
// blocks, turning a calendar tool result into a receipt, the date line of a
// receipt, and the rules of a saved update request bound to a card. Pure.

import { structuredOf, type ExecutionResult } from "@/components/actions/proposed_change";

export type ReceiptStatus = "saved" | "pending" | "unconfirmed" | "failed";
export type ReceiptTool = "log_event" | "update_event";

export interface ReceiptEvent {
  id?: string;
  title?: string;
  event_date?: string;
  event_time?: string | null;
  end_date?: string | null;
  end_time?: string | null;
  timezone?: string | null;
  reminder_enabled?: boolean;
  reminder_minutes_before?: number | null;
}

export interface CalendarReceipt {
  operation: string;
  tool: ReceiptTool;
  status: ReceiptStatus;
  event: ReceiptEvent;
  verified?: boolean;
  retryable?: boolean;
  title?: string;
  message?: string;
  needs_connection?: boolean;
}

export interface ParsedReceipts {
  receipts: CalendarReceipt[];
  needsConnection: boolean;
}

export const kMaxReceipts = 24;
const kMaxBlock = 24_000;
const kUuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export const isUuid = (value: unknown): value is string => typeof value === "string" && kUuid.test(value);

export const STATUS_LABELS: Record<ReceiptStatus, string> = {
  saved: "Added",
  pending: "Pending",
  unconfirmed: "Not confirmed",
  failed: "Not saved",
};

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// A receipt when `value` has the shape of one, else null.
export function asReceipt(value: unknown): CalendarReceipt | null {
  if (!isObject(value) || typeof value.operation !== "string") return null;
  if (value.tool !== "log_event" && value.tool !== "update_event") return null;
  if (!isObject(value.event)) return null;
  const status = value.status;
  if (status !== "saved" && status !== "pending" && status !== "unconfirmed" && status !== "failed") return null;
  if (status === "saved" && !isUuid(value.event.id)) return null;
  return value as unknown as CalendarReceipt;
}

export function parseCalendarReceipts(answer: string): ParsedReceipts {
  const receipts: CalendarReceipt[] = [];
  let needsConnection = false;
  const fence = /```ostrel-event[ \t]*\r?\n([\s\S]*?)```/g;
  let blocks = 0;
  for (let match = fence.exec(answer); match && blocks < kMaxReceipts; match = fence.exec(answer)) {
    blocks += 1;
    const body = match[1];
    if (body.length > kMaxBlock) continue;
    let value: unknown;
    try {
      value = JSON.parse(body);
    } catch {
      continue;
    }
    if (
      isObject(value) &&
      typeof value.operation === "string" &&
      value.status === "needs_connection" &&
      (value.tool === "get_events" || value.tool === "log_event" || value.tool === "update_event")
    ) {
      needsConnection = true;
      continue;
    }
    const receipt = asReceipt(value);
    if (receipt) {
      receipts.push(receipt);
      if (receipt.status === "pending" && receipt.needs_connection) needsConnection = true;
    }
  }
  return { receipts, needsConnection };
}

interface Readback {
  verified?: boolean;
  event?: ReceiptEvent;
  adopted?: boolean;
}

export interface CalendarToolResult extends ExecutionResult {
  transport?: boolean;
  readback?: Readback;
}

// A receipt for one execution of a calendar tool: saved only when the result
// is no error, is not marked unverified, and was read back with a UUID id (and
// for an update, the event that was updated).
export function receiptFromToolResult(tool: ReceiptTool, operation: string, args: Record<string, unknown>, result: CalendarToolResult): CalendarReceipt {
  const structured = structuredOf(result);
  const readback = isObject(result.readback) ? (result.readback as Readback) : null;
  const readEvent = readback && isObject(readback.event) ? readback.event : null;
  const wanted = tool === "update_event" ? (typeof args.event_id === "string" ? args.event_id : null) : null;
  const saved =
    result.isError !== true &&
    structured?.verified !== false &&
    readback?.verified === true &&
    readEvent !== null &&
    isUuid(readEvent.id) &&
    (tool !== "update_event" || readEvent.id === wanted);
  const fallbackEvent: ReceiptEvent = {
    ...(isObject(structured?.event) ? (structured!.event as ReceiptEvent) : {}),
    ...(typeof args.title === "string" ? { title: args.title } : {}),
  };
  if (saved) {
    return {
      operation,
      tool,
      status: "saved",
      event: readEvent!,
      verified: true,
      retryable: false,
      ...(readback?.adopted ? { message: "Already in your Ostrel calendar. Nothing was added twice." } : {}),
    };
  }
  const status: ReceiptStatus = result.isError === true && result.transport ? "pending" : result.isError === true ? "failed" : "unconfirmed";
  return {
    operation,
    tool,
    status,
    event: readEvent ?? fallbackEvent,
    verified: false,
    retryable: isUuid(operation),
    message:
      status === "failed"
        ? "The calendar did not accept this change. Your events have not been changed."
        : "This change was not confirmed. Check your saved request before trying again.",
  };
}

function clock12(time: string): string | null {
  const match = /^(\d{2}):(\d{2})/.exec(time);
  if (!match) return null;
  const h = Number(match[1]);
  const m = match[2];
  if (h > 23 || Number(m) > 59) return null;
  return `${h % 12 === 0 ? 12 : h % 12}:${m} ${h < 12 ? "AM" : "PM"}`;
}

function shortDate(date: string): string | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (!match) return null;
  const at = new Date(Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]), 12));
  if (Number.isNaN(at.getTime()) || at.getUTCDate() !== Number(match[3])) return null;
  return at.toLocaleDateString("en-US", { weekday: "short", month: "short", day: "numeric", timeZone: "UTC" });
}

// "Fri, Jan 31 · 9:00 AM – 10:00 AM · Europe/Berlin"; the day is read at
// noon UTC so that no zone of the page moves it.
export function receiptDateLine(event: ReceiptEvent): string {
  const date = shortDate(event.event_date ?? "");
  let line = date ?? "Date unavailable";
  const start = event.event_time ? clock12(event.event_time.slice(0, 5)) : null;
  if (start) {
    line += ` · ${start}`;
    const end = event.end_time ? clock12(event.end_time.slice(0, 5)) : null;
    if (end) {
      const endDate = (event.end_date ?? "").slice(0, 10);
      const otherDay = endDate && endDate !== (event.event_date ?? "").slice(0, 10) ? shortDate(endDate) : null;
      line += ` – ${otherDay ? `${otherDay} ` : ""}${end}`;
    }
  } else {
    line += " · All day";
  }
  if (event.timezone) line += ` · ${event.timezone}`;
  return line;
}

export function reminderText(event: ReceiptEvent): string | null {
  if (!event.reminder_enabled) return null;
  return typeof event.reminder_minutes_before === "number" ? `Reminder · ${event.reminder_minutes_before} minutes before` : "Reminder on";
}

// The edit form of a saved receipt.
export interface ReceiptForm {
  title: string;
  event_date: string;
  event_time: string;
  end_date: string;
  end_time: string;
}

export function receiptForm(event: ReceiptEvent): ReceiptForm {
  return {
    title: event.title ?? "",
    event_date: (event.event_date ?? "").slice(0, 10),
    event_time: (event.event_time ?? "").slice(0, 5),
    end_date: (event.end_date ?? "").slice(0, 10),
    end_time: (event.end_time ?? "").slice(0, 5),
  };
}

// The changed fields of the form, with the event's id; null when nothing changed.
export function updateArgs(event: ReceiptEvent, form: ReceiptForm): Record<string, string> | null {
  const before = receiptForm(event);
  const args: Record<string, string> = {};
  for (const key of Object.keys(before) as Array<keyof ReceiptForm>) {
    if (form[key] !== before[key]) args[key] = form[key];
  }
  if (Object.keys(args).length === 0) return null;
  return { event_id: event.id ?? "", ...args };
}

export const ReceiptTexts = {
  notConfirmed: "This update was not confirmed. Your saved request is preserved; check it before retrying.",
  locked: "Finish or check the previous saved request before changing its fields.",
  updateFailed: "The update could not be confirmed. Retry uses the same saved request.",
  deleteFailed: "Deletion was not confirmed. Check the saved request before retrying.",
  retryKept: " The saved request is kept.",
  retryFailed: "The retry could not run. The saved request is kept.",
  pendingDefault: "This change was not confirmed. Check your saved request before trying again.",
} as const;

// A saved update request stays bound to the card: while it exists the fields
// are locked and a save re-executes that request instead of preparing another.
export interface SavedRequest {
  id: string;
  args: Record<string, string>;
}

export type UpdateStep =
  | { kind: "close" }
  | { kind: "prepare"; args: Record<string, string> }
  | { kind: "execute"; id: string }
  | { kind: "refuse"; text: string };

export function nextUpdateStep(saved: SavedRequest | null, event: ReceiptEvent, form: ReceiptForm): UpdateStep {
  if (saved) {
    const asked = updateArgs(event, form);
    const same = asked !== null && JSON.stringify(asked) === JSON.stringify(saved.args);
    return same || asked === null ? { kind: "execute", id: saved.id } : { kind: "refuse", text: ReceiptTexts.locked };
  }
  const args = updateArgs(event, form);
  return args ? { kind: "prepare", args } : { kind: "close" };
}

// A verified update of `eventId`: a confirmed result whose read-back is
// verified and names the same event.
export function verifiedUpdate(result: CalendarToolResult, eventId: string): ReceiptEvent | null {
  if (result.isError === true || structuredOf(result)?.verified === false) return null;
  const readback = isObject(result.readback) ? (result.readback as Readback) : null;
  if (!readback?.verified || !isObject(readback.event) || readback.event.id !== eventId) return null;
  return readback.event;
}

export function verifiedDelete(result: CalendarToolResult, eventId: string): boolean {
  if (result.isError === true) return false;
  const s = structuredOf(result);
  if (!s || s.ok !== true || s.event_id !== eventId) return false;
  return isObject(s.deleted) && s.deleted.id === eventId && s.verified !== false;
}
