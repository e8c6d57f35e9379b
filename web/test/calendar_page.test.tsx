import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { CalendarPage } from "@/components/calendar/calendar_page";
import { moveFields, briefing, gridEvent } from "@/components/calendar/calendar_page_data";
import { PageClockProvider } from "@/components/records/page_clock";

const clock = { now: () => new Date(2026, 11, 18, 9, 30).getTime() };
const stored = {
  id: 7,
  title: "Focus",
  start_time: "2026-12-18T10:00:00",
  end_time: "2026-12-18T11:00:00",
  category: "Focus Time",
  priority: "high",
  is_goal: false,
  recurrence: "FREQ=WEEKLY",
  reminder_minutes: 15,
};

function renderPage() {
  return render(
    <PageClockProvider clock={clock}>
      <CalendarPage />
    </PageClockProvider>,
  );
}

describe("calendar page", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it("keeps the grid and says so when the calendar cannot load", async () => {
    fakeBridge.handle("get_calendar_events", () => {
      throw new Error("store locked");
    });
    renderPage();
    expect((await screen.findByRole("alert")).textContent).toBe("The calendar could not load.");
    expect(screen.getByText("No active goals found.")).toBeTruthy();
  });

  it("keeps the dialog open with an alert when a save fails, and saves a new event with medium priority", async () => {
    let fail = true;
    fakeBridge.handle("get_calendar_events", () => [stored]);
    fakeBridge.handle("add_calendar_event", () => {
      if (fail) throw new Error("disk full");
      return { id: 8 };
    });
    renderPage();
    await screen.findByText(/1 events scheduled this month\. 1 high-priority/);
    fireEvent.click(screen.getAllByRole("button", { name: "Schedule Event" })[0]);
    fireEvent.click(screen.getAllByRole("button", { name: "Schedule Event" }).at(-1)!);
    expect(calls.filter((c) => c.command === "add_calendar_event")).toHaveLength(0);
    fireEvent.change(screen.getByPlaceholderText("Enter title..."), { target: { value: "Walk" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Schedule Event" }).at(-1)!);
    expect(await screen.findByText("This event was not saved. Try again.")).toBeTruthy();
    expect(screen.getByRole("dialog")).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getAllByRole("button", { name: "Schedule Event" }).at(-1)!);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls.find((c) => c.command === "add_calendar_event")?.args).toEqual({
      title: "Walk",
      description: null,
      location: null,
      startTime: "2026-12-18T09:30",
      endTime: "2026-12-18T10:30",
      allDay: false,
      category: "Work",
      priority: "medium",
      isGoal: false,
      recurrence: null,
      reminderMinutes: null,
    });
  });
});

describe("calendar page rules", () => {
  it("moves an event keeping its category, priority, goal flag, recurrence and reminder", () => {
    expect(moveFields(stored, new Date(2026, 11, 19, 14, 0), null)).toEqual({
      id: 7,
      title: "Focus",
      description: null,
      location: null,
      startTime: "2026-12-19T14:00",
      endTime: "2026-12-19T14:00",
      allDay: false,
      category: "Focus Time",
      priority: "high",
      isGoal: false,
      recurrence: "FREQ=WEEKLY",
      reminderMinutes: 15,
    });
  });

  it("colours by category, unknown as Work, goals in faint blue", () => {
    expect(gridEvent({ ...stored, category: "Other" }).backgroundColor).toBe("rgba(59, 130, 246, 0.5)");
    expect(gridEvent({ ...stored, is_goal: true })).toMatchObject({ backgroundColor: "rgba(59, 130, 246, 0.2)", textColor: "#ffffff" });
    expect(briefing([stored, { ...stored, start_time: "2027-01-02T00:00" }], new Date(2026, 11, 1))).toEqual({ month: 1, high: 2 });
  });
});
