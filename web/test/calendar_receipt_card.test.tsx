import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { calendarReceipts } from "@/components/calendar/calendar_receipts";

const id = "00000000-0000-4000-8000-000000000007";
const op = "00000000-0000-4000-8000-000000000001";
const answer = (value: unknown) => "Done.\n```ostrel-event\n" + JSON.stringify(value) + "\n```";
const saved = { operation: op, tool: "log_event", status: "saved", verified: true, event: { id, title: "Lunch", event_date: "2026-12-18", event_time: "12:00" } };
const count = (command: string) => calls.filter((c) => c.command === command).length;

describe("calendar receipt card", () => {
  it("locks the fields of an unconfirmed update and reruns the same request", async () => {
    fakeBridge.handle("desktop_calendar_action", () => ({ owner: "o" }));
    fakeBridge.handle("prepare_desktop_action", () => ({ owner: "o", id: "req-1" }));
    let confirmed = false;
    fakeBridge.handle("execute_desktop_action", () =>
      confirmed ? { readback: { verified: true, event: { ...saved.event, event_time: "13:00" } } } : { readback: { verified: false } },
    );
    render(<>{calendarReceipts("o", answer(saved))}</>);
    const card = await screen.findByRole("button", { name: "Lunch" });
    expect(card.textContent).toContain("Verified in Ostrel · Click to edit");
    expect(card.textContent).toContain("Fri, Dec 18 · 12:00 PM");
    fireEvent.click(card);
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(count("prepare_desktop_action")).toBe(0);

    fireEvent.click(card);
    fireEvent.change(screen.getByLabelText("Start time"), { target: { value: "13:00" } });
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByText(/This update was not confirmed/)).toBeTruthy();
    expect((screen.getByLabelText("Start time") as HTMLInputElement).readOnly).toBe(true);
    expect(screen.queryByRole("button", { name: "Delete event" })).toBeNull();
    confirmed = true;
    fireEvent.click(screen.getByRole("button", { name: "Retry saved update" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(count("prepare_desktop_action")).toBe(1);
    expect(calls.filter((c) => c.command === "execute_desktop_action").map((c) => c.args.operation)).toEqual(["req-1", "req-1"]);
    expect(screen.getByRole("button", { name: "Lunch" }).textContent).toContain("Updated");
  });

  it("asks for access first and deletes only on Confirm delete", async () => {
    fakeBridge.handle("desktop_calendar_action", () => ({ owner: "o" }));
    fakeBridge.handle("ostrel_permission_status", () => ({ owner: "o", qa: false }));
    fakeBridge.handle("connect_ostrel_permission", () => ({}));
    fakeBridge.handle("prepare_desktop_action", () => ({ owner: "o", id: "del-1" }));
    fakeBridge.handle("execute_desktop_action", () => ({ structuredContent: { ok: true, event_id: id, deleted: { id } } }));
    render(<>{calendarReceipts("o", answer(saved))}</>);
    fireEvent.click(await screen.findByRole("button", { name: "Lunch" }));
    fireEvent.click(screen.getByRole("button", { name: "Delete event" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByRole("button", { name: "Confirm delete" });
    expect(count("connect_ostrel_permission")).toBe(1);
    expect(count("prepare_desktop_action")).toBe(0);
    fireEvent.click(screen.getByRole("button", { name: "Confirm delete" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Lunch" }).textContent).toContain("Removed from your calendar"));
  });

  it("checks a pending receipt once and retries the same saved request", async () => {
    const pending = { operation: op, tool: "log_event", status: "pending", retryable: true, event: { title: "Gym" } };
    fakeBridge.handle("desktop_calendar_request", (args) =>
      args.retry ? { owner: "o", receipt: saved } : { owner: "o", receipt: { ...pending, message: "Still waiting." } },
    );
    fakeBridge.handle("desktop_calendar_action", () => ({ owner: "o" }));
    render(<>{calendarReceipts("o", answer(pending))}</>);
    expect(await screen.findByText("Still waiting.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry saved request" }));
    expect(await screen.findByRole("button", { name: "Lunch" })).toBeTruthy();
    expect(calls.filter((c) => c.command === "desktop_calendar_request").map((c) => [c.args.operation, c.args.retry])).toEqual([
      [op, false],
      [op, true],
    ]);
  });
});

describe("calendar reconnect prompt", () => {
  it("asks to reconnect only while calendar tools are not ready", async () => {
    let ready = false;
    fakeBridge.handle("ostrel_permission_status", () => ({ owner: "o", toolsReady: ready }));
    fakeBridge.handle("connect_ostrel_permission", () => {
      throw new Error("Sign in to Ostrel again before connecting");
    });
    render(<>{calendarReceipts("o", answer({ operation: "x", tool: "get_events", status: "needs_connection" }))}</>);
    fireEvent.click(await screen.findByRole("button", { name: "Reconnect" }));
    expect(await screen.findByText("Sign in to Ostrel again to use your calendar in chat. Your events have not been changed.")).toBeTruthy();
    ready = true;
    window.dispatchEvent(new Event("focus"));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Reconnect" })).toBeNull());
  });
});
