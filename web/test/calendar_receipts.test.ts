import { afterEach, describe, expect, it } from "vitest";
import {
  nextUpdateStep,
  parseCalendarReceipts,
  receiptDateLine,
  receiptForm,
  receiptFromToolResult,
  verifiedDelete,
} from "@/components/calendar/calendar_receipts_data";

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const block = (value: unknown) => "```ostrel-event \n" + JSON.stringify(value) + "\n```";

describe("parsing receipts", () => {
  it("keeps at most 24 of 30 blocks and drops a saved one without a UUID", () => {
    const blocks = Array.from({ length: 30 }, (_, i) =>
      block({ operation: `op${i}`, tool: "log_event", status: "saved", event: { id: i === 1 ? "not-a-uuid" : uuid(i), title: `E${i}` } }),
    );
    const parsed = parseCalendarReceipts(blocks.join("\ntext\n"));
    expect(parsed.receipts).toHaveLength(23);
    expect(parsed.receipts.map((r) => r.operation)).not.toContain("op1");
    expect(parsed.receipts.at(-1)?.operation).toBe("op23");
    const valid = Array.from({ length: 30 }, (_, i) => block({ operation: `v${i}`, tool: "log_event", status: "saved", event: { id: uuid(i) } }));
    expect(parseCalendarReceipts(valid.join("\n")).receipts).toHaveLength(24);
  });

  it.each([
    [{ operation: "o", tool: "get_events", status: "needs_connection" }, 0, true],
    [{ operation: "o", tool: "log_event", status: "pending", needs_connection: true, event: {} }, 1, true],
    [{ operation: "o", tool: "delete_event", status: "failed", event: {} }, 0, false],
    [{ operation: 5, tool: "log_event", status: "failed", event: {} }, 0, false],
  ])("%j", (value, count, connection) => {
    const parsed = parseCalendarReceipts(`${block(value)}\n\`\`\`ostrel-event\nnot json\n\`\`\``);
    expect([parsed.receipts.length, parsed.needsConnection]).toEqual([count, connection]);
  });
});

describe("receipt date line", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each(["UTC", "America/New_York", "Pacific/Chatham", "Pacific/Kiritimati", "Pacific/Pago_Pago"])("keeps a month's last day in %s", (tz) => {
    process.env.TZ = tz;
    expect(receiptDateLine({ event_date: "2026-01-31", event_time: "21:30:00", end_date: "2026-02-01", end_time: "01:00", timezone: "Europe/Berlin" })).toBe(
      "Sat, Jan 31 · 9:30 PM – Sun, Feb 1 1:00 AM · Europe/Berlin",
    );
    expect(receiptDateLine({ event_date: "2026-02-28" })).toBe("Sat, Feb 28 · All day");
    expect(receiptDateLine({ event_date: "2026-02-30" })).toBe("Date unavailable · All day");
  });
});

describe("receipts from tool results", () => {
  const id = uuid(7);
  it.each([
    ["verified read-back", { readback: { verified: true, event: { id } } }, "saved"],
    ["unverified structured content", { structuredContent: { verified: false }, readback: { verified: true, event: { id } } }, "unconfirmed"],
    ["update of another event", { readback: { verified: true, event: { id: uuid(8) } } }, "unconfirmed"],
    ["transport failure", { isError: true, transport: true }, "pending"],
    ["refused", { isError: true }, "failed"],
  ])("%s", (_, result, status) => {
    expect(receiptFromToolResult("update_event", uuid(1), { event_id: id }, result).status).toBe(status);
  });

  it("a saved update locks its fields and reruns the same request", () => {
    const event = { id, title: "Lunch", event_date: "2026-12-18", event_time: "12:00:00" };
    const form = { ...receiptForm(event), event_time: "13:00" };
    expect(nextUpdateStep(null, event, receiptForm(event))).toEqual({ kind: "close" });
    const first = nextUpdateStep(null, event, form);
    expect(first).toEqual({ kind: "prepare", args: { event_id: id, event_time: "13:00" } });
    const saved = { id: "req-1", args: (first as { args: Record<string, string> }).args };
    expect(nextUpdateStep(saved, event, form)).toEqual({ kind: "execute", id: "req-1" });
    expect(nextUpdateStep(saved, event, { ...form, title: "Dinner" })).toMatchObject({ kind: "refuse" });
  });

  it("a delete counts only when the deleted record is the event", () => {
    expect(verifiedDelete({ structuredContent: { ok: true, event_id: id, deleted: { id } } }, id)).toBe(true);
    expect(verifiedDelete({ structuredContent: { ok: true, event_id: id, deleted: { id: uuid(9) } } }, id)).toBe(false);
  });
});
