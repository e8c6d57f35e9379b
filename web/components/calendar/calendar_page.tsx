"use client";

// The local calendar page: a month, week and day grid of the desktop's own
// calendar store with drag and resize, the event dialog, and three cards.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import FullCalendar from "@fullcalendar/react";
import dayGridPlugin from "@fullcalendar/daygrid";
import timeGridPlugin from "@fullcalendar/timegrid";
import interactionPlugin from "@fullcalendar/interaction";
import type { DateClickArg } from "@fullcalendar/interaction";
import type { EventClickArg, EventDropArg } from "@fullcalendar/core";
import type { EventResizeDoneArg } from "@fullcalendar/interaction";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { Switch } from "@/components/shell/switch";
import { usePageClock } from "@/components/records/page_clock";
import {
  briefing,
  CATEGORIES,
  formFromEvent,
  gridEvent,
  moveFields,
  newForm,
  saveFields,
  type EventForm,
  type LocalEvent,
} from "@/components/calendar/calendar_page_data";

export const CalendarPageTexts = {
  loadFailed: "The calendar could not load.",
  saveFailed: "This event was not saved. Try again.",
} as const;

function asEvents(value: unknown): LocalEvent[] | null {
  const list = Array.isArray(value) ? value : value && typeof value === "object" && Array.isArray((value as { events?: unknown }).events) ? (value as { events: unknown[] }).events : null;
  if (!list) return null;
  return list.filter((e): e is LocalEvent => Boolean(e) && typeof e === "object" && typeof (e as LocalEvent).id === "number");
}

export function CalendarPage() {
  const clock = usePageClock();
  const [events, setEvents] = useState<LocalEvent[]>([]);
  const [form, setForm] = useState<EventForm | null>(null);
  const [alert, setAlert] = useState<string | null>(null);
  const [dialogAlert, setDialogAlert] = useState<string | null>(null);
  const live = useRef(true);

  const load = useCallback(async () => {
    try {
      const list = asEvents(await invoke("get_calendar_events", {}));
      if (!live.current) return;
      if (!list) throw new Error("unexpected answer");
      setEvents(list);
      setAlert(null);
    } catch (error) {
      console.error("calendar load failed", error);
      if (live.current) setAlert(CalendarPageTexts.loadFailed);
    }
  }, []);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, [load]);

  const byId = useMemo(() => new Map(events.map((e) => [String(e.id), e])), [events]);
  const grid = useMemo(() => events.map(gridEvent), [events]);
  const goals = events.filter((e) => e.is_goal === true);
  const counts = briefing(events, new Date(clock.now()));

  const open = (next: EventForm) => {
    setDialogAlert(null);
    setForm(next);
  };
  const close = () => {
    setForm(null);
    setDialogAlert(null);
  };

  const save = async () => {
    if (!form || !form.title.trim()) return;
    try {
      await invoke(form.id === null ? "add_calendar_event" : "update_calendar_event", saveFields(form));
      close();
      await load();
    } catch (error) {
      console.error("calendar save failed", error);
      setDialogAlert(CalendarPageTexts.saveFailed);
    }
  };

  const remove = async () => {
    if (!form || form.id === null) return;
    try {
      await invoke("delete_calendar_event", { id: form.id });
      close();
      await load();
    } catch (error) {
      console.error("calendar delete failed", error);
      setDialogAlert(CalendarPageTexts.saveFailed);
    }
  };

  const move = async (info: EventDropArg | EventResizeDoneArg) => {
    const stored = byId.get(info.event.id);
    if (!stored || !info.event.start) {
      info.revert();
      return;
    }
    try {
      await invoke("update_calendar_event", moveFields(stored, info.event.start, info.event.end));
      await load();
    } catch (error) {
      console.error("calendar move failed", error);
      info.revert();
      setAlert(CalendarPageTexts.saveFailed);
    }
  };

  return (
    <main className="os-route-page os-calendar-page">
      <header className="os-calendar-head">
        <div>
          <p className="os-eyebrow">Ostrel Calendar</p>
          <h1 className="os-page-title">Temporal Orchestration</h1>
          <p className="os-muted">Sovereign Scheduling • Local Verification</p>
        </div>
        <Button onClick={() => open(newForm(new Date(clock.now())))}>Schedule Event</Button>
      </header>
      {alert ? (
        <p role="alert" className="os-alert">
          {alert}
        </p>
      ) : null}
      <div className="os-calendar-grid">
        <FullCalendar
          plugins={[dayGridPlugin, timeGridPlugin, interactionPlugin]}
          initialView="dayGridMonth"
          initialDate={new Date(clock.now())}
          now={() => new Date(clock.now())}
          headerToolbar={{ left: "prev,next today", center: "title", right: "dayGridMonth,timeGridWeek,timeGridDay" }}
          events={grid}
          editable
          selectable
          dayMaxEvents
          nowIndicator
          height="auto"
          dateClick={(info: DateClickArg) => {
            const start = info.allDay ? new Date(info.date.getFullYear(), info.date.getMonth(), info.date.getDate(), new Date(clock.now()).getHours()) : info.date;
            open(newForm(start));
          }}
          eventClick={(info: EventClickArg) => {
            const stored = byId.get(info.event.id);
            if (stored) open(formFromEvent(stored));
          }}
          eventDrop={(info: EventDropArg) => void move(info)}
          eventResize={(info: EventResizeDoneArg) => void move(info)}
        />
      </div>
      <div className="os-calendar-cards">
        <section className="os-card" aria-label="Active Goals">
          <h2 className="os-card-title">Active Goals</h2>
          {goals.length === 0 ? <p className="os-muted">No active goals found.</p> : null}
          {goals.map((goal) => (
            <button key={goal.id} type="button" className="os-calendar-goal-row" onClick={() => open(formFromEvent(goal))}>
              <span>{goal.title}</span>
              <span className="os-badge">GOAL ACTIVE</span>
            </button>
          ))}
        </section>
        <section className="os-card" aria-label="Categories">
          <h2 className="os-card-title">Categories</h2>
          <ul className="os-plain-list">
            {CATEGORIES.map((c) => (
              <li key={c.name}>
                <span className="os-dot" style={{ background: `rgb(${c.rgb})` }} aria-hidden /> {c.name}
              </li>
            ))}
          </ul>
        </section>
        <section className="os-card" aria-label="Daily Briefing">
          <h2 className="os-card-title">Daily Briefing</h2>
          <p>
            Your Sovereign Assistant is monitoring your timeline. {counts.month} events scheduled this month. {counts.high} high-priority tasks
            require your focus.
          </p>
        </section>
      </div>
      {form ? <EventDialog form={form} alert={dialogAlert} onChange={setForm} onSave={save} onDelete={remove} onClose={close} /> : null}
    </main>
  );
}

function EventDialog({
  form,
  alert,
  onChange,
  onSave,
  onDelete,
  onClose,
}: {
  form: EventForm;
  alert: string | null;
  onChange(form: EventForm): void;
  onSave(): void;
  onDelete(): void;
  onClose(): void;
}) {
  const editing = form.id !== null;
  const set = (patch: Partial<EventForm>) => onChange({ ...form, ...patch });
  return (
    <ModalDialog label={editing ? "Edit Temporal Event" : "Orchestrate New Event"} onClose={onClose}>
      <h2 className="os-card-title">{editing ? "Edit Temporal Event" : "Orchestrate New Event"}</h2>
      <label className="os-field">
        Event Title
        <input value={form.title} placeholder="Enter title..." onChange={(e) => set({ title: e.target.value })} />
      </label>
      <label className="os-field">
        Start Time
        <input type="datetime-local" value={form.start} onChange={(e) => set({ start: e.target.value })} />
      </label>
      <label className="os-field">
        End Time
        <input type="datetime-local" value={form.end} onChange={(e) => set({ end: e.target.value })} />
      </label>
      <div className="os-field-row">
        <span>All Day Event</span>
        <Switch label="All Day Event" checked={form.allDay} onChange={(allDay) => set({ allDay })} />
      </div>
      <div className="os-field" role="group" aria-label="Category">
        Category
        <div className="os-chip-row">
          {CATEGORIES.map((c) => (
            <button key={c.name} type="button" aria-pressed={form.category === c.name} className="os-chip" onClick={() => set({ category: c.name })}>
              {c.name}
            </button>
          ))}
        </div>
      </div>
      <label className="os-field">
        Location
        <input value={form.location} placeholder="Add location..." onChange={(e) => set({ location: e.target.value })} />
      </label>
      <label className="os-field">
        Notes
        <textarea value={form.description} placeholder="Add notes..." onChange={(e) => set({ description: e.target.value })} />
      </label>
      <div className="os-field-row">
        <span>Sovereign Goal</span>
        <Switch label="Sovereign Goal" checked={form.isGoal} onChange={(isGoal) => set({ isGoal })} />
      </div>
      {alert ? (
        <p role="alert" className="os-alert">
          {alert}
        </p>
      ) : null}
      <div className="os-dialog-actions">
        {editing ? (
          <Button variant="destructive" onClick={onDelete}>
            Delete
          </Button>
        ) : null}
        <Button variant="outline" onClick={onClose}>
          Cancel
        </Button>
        <Button onClick={onSave}>{editing ? "Update Event" : "Schedule Event"}</Button>
      </div>
    </ModalDialog>
  );
}
