"use client";

// The home view's Calendar (month and week of the account's events with the
// chosen day) and its list of all Events with editing through queued changes.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { PageEvents, isForOwner, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import type { AccountContextValue } from "@/components/account/account_context";
import { formatDay, useTicking, validZone, zonedDay } from "@/components/records/page_clock";
import {
  canSaveEvent,
  eventChange,
  formFromRecord,
  moveAnchor,
  recordsOfDay,
  summaryRecords,
  syncAllEvents,
  calendarRefreshFailure,
  visibleRange,
  type CalendarMode,
  type CalendarRecord,
  type EventForm,
  type EventSyncState,
} from "@/components/records/calendar_records";
import { queueEdit, QueuedChanges } from "@/components/records/offline_edits";
import { usePageDetail, visibleRecords } from "@/components/records/page_detail";
import { PageButtons } from "@/components/people/page_buttons";
import { rowTime } from "@/components/readers/reader_kit";

interface CalendarAnswer {
  owner?: string;
  from?: string;
  to?: string;
  items?: CalendarRecord[];
  cached?: boolean;
  fetchedAt?: number | null;
}

const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

export function HomeCalendar({ account }: { account: AccountContextValue }) {
  const [events, setEvents] = useState(false);
  const owner = account.identity?.sub ?? null;
  if (!owner) return <p className="os-muted">Sign in to Ostrel to see your events.</p>;
  return events ? <EventsList owner={owner} onBack={() => setEvents(false)} /> : <CalendarView account={account} owner={owner} onEvents={() => setEvents(true)} />;
}

function CalendarView({ account, owner, onEvents }: { account: AccountContextValue; owner: string; onEvents(): void }) {
  const context = (account.context ?? {}) as Record<string, unknown>;
  const zoneValue = (context.location as { timezone?: unknown } | undefined)?.timezone;
  const zone = validZone(zoneValue) ? zoneValue : null;
  const nowMs = useTicking(60_000);
  const today = zonedDay(nowMs, zone);
  const [mode, setMode] = useState<CalendarMode>("month");
  const [anchor, setAnchor] = useState(today);
  const [selected, setSelected] = useState<string | null>(today);
  const [answer, setAnswer] = useState<CalendarAnswer | null>(null);
  const [syncError, setSyncError] = useState("");
  const [refreshing, setRefreshing] = useState(false);
  const range = useMemo(() => visibleRange(anchor, mode), [anchor, mode]);
  const latest = useRef(0);
  // A change told while a refresh runs is refreshed again once it ends: the
  // running refresh may have read the account before the change, and a
  // second one at once is refused as busy.
  const running = useRef(0);
  const changedMeanwhile = useRef(false);
  const again = useRef<() => void>(() => undefined);

  const fetchRange = useCallback(
    async (sync: boolean) => {
      const mine = ++latest.current;
      running.current += 1;
      const args = { expectedOwner: owner, from: range.from, to: range.to };
      const take = (a: CalendarAnswer | null) => {
        if (mine === latest.current && a?.owner === owner && a.from === range.from && a.to === range.to) setAnswer(a);
      };
      if (!sync) {
        try {
          take(await invoke<CalendarAnswer | null>("read_desktop_calendar", args));
        } catch {
          // The sync below may still fill the range.
        }
      }
      setRefreshing(true);
      try {
        take(await invoke<CalendarAnswer | null>("sync_desktop_calendar", args));
        if (mine === latest.current) setSyncError("");
      } catch (failure) {
        if (mine === latest.current) setSyncError(calendarRefreshFailure(failure));
      } finally {
        if (mine === latest.current) setRefreshing(false);
        running.current -= 1;
        if (running.current === 0 && changedMeanwhile.current) {
          changedMeanwhile.current = false;
          again.current();
        }
      }
    },
    [owner, range.from, range.to],
  );
  again.current = () => void fetchRange(true);
  useEffect(() => {
    void fetchRange(false);
  }, [fetchRange]);
  usePageEvent(PageEvents.calendarChanged, (detail) => {
    if (!isForOwner(detail, owner)) return;
    if (running.current > 0) changedMeanwhile.current = true;
    else void fetchRange(true);
  });

  const cached = answer?.cached === true;
  const records = cached ? answer!.items ?? [] : summaryRecords(context.upcoming_events);
  const dayRecords = selected ? recordsOfDay(records, selected) : [];
  const visible = records.filter((r) => {
    const start = (r.event_date ?? "").slice(0, 10);
    const end = (r.end_date ?? "").slice(0, 10) || start;
    return start <= range.to && end >= range.from;
  });
  usePageDetail(
    { viewId: mode, selectedDate: selected, records: visibleRecords(visible) },
    `${mode}|${selected}|${visible.map((r) => r.id).join(",")}`,
  );
  const month = anchor.slice(0, 7);
  const title = formatDay(`${month}-15`, { month: "long", year: "numeric" });
  return (
    <div className="os-home-calendar">
      <header className="os-card-head">
        <div className="os-grow">
          <h1 className="os-page-title">Calendar</h1>
          <p className="os-muted">Your days, plans and people.</p>
        </div>
        <Button variant="outline" size="sm" onClick={onEvents}>
          All events
        </Button>
        <Button variant="outline" size="sm" disabled={refreshing} onClick={() => void fetchRange(true)}>
          {refreshing ? "Refreshing…" : "Refresh calendar"}
        </Button>
      </header>
      {syncError ? <p role="alert" className="os-alert">{syncError}</p> : null}
      <div className="os-toolbar">
        <Button variant="ghost" size="sm" aria-label={`Previous ${mode}`} onClick={() => setAnchor(moveAnchor(anchor, mode, -1))}>
          <span className="os-step-arrow" aria-hidden>
            ←
          </span>
          <span className="os-step-word">Previous {mode}</span>
        </Button>
        <span className="os-row-title">{title}</span>
        <Button variant="ghost" size="sm" aria-label={`Next ${mode}`} onClick={() => setAnchor(moveAnchor(anchor, mode, 1))}>
          <span className="os-step-word">Next {mode}</span>
          <span className="os-step-arrow" aria-hidden>
            →
          </span>
        </Button>
        <Button
          variant="ghost"
          size="sm"
          onClick={() => {
            setAnchor(today);
            setSelected(today);
          }}
        >
          Today
        </Button>
        {(["month", "week"] as const).map((m) => (
          <Button
            key={m}
            variant={mode === m ? "secondary" : "ghost"}
            size="sm"
            aria-pressed={mode === m}
            onClick={() => {
              setMode(m);
              if (selected) setAnchor(selected);
            }}
          >
            {m}
          </Button>
        ))}
      </div>
      <div role="grid" aria-label={`${mode} calendar`} className={`os-calendar-days os-calendar-${mode}`}>
        {WEEKDAYS.map((d) => (
          <div key={d} role="columnheader">
            {d}
          </div>
        ))}
        {range.days.map((day) => {
          const count = recordsOfDay(records, day).length;
          const name = `${formatDay(day, { weekday: "long", day: "numeric", month: "long", year: "numeric" })}${count ? `, ${count} events` : ""}`;
          return (
            <button
              key={day}
              type="button"
              role="gridcell"
              aria-label={name}
              aria-selected={day === selected}
              aria-current={day === today ? "date" : undefined}
              className={day.slice(0, 7) !== month && mode === "month" ? "os-day-outside" : undefined}
              onClick={() => setSelected(day)}
            >
              {Number(day.slice(8))}
              <span className="os-day-dots" aria-hidden>
                {count > 3 ? count : Array.from({ length: count }, (_, i) => <span key={i} className="os-day-dot" />)}
              </span>
            </button>
          );
        })}
      </div>
      <p className="os-muted">
        {zone ?? "This computer’s timezone"}
        {cached && answer?.fetchedAt
          ? ` · Saved ${rowTime(answer.fetchedAt, Date.now())}`
          : records.length > 0 && !cached
            ? " · Showing upcoming events from your saved summary while calendar sync connects."
            : " · Calendar sync has not completed for this view yet."}
      </p>
      <section aria-label={selected ? formatDay(selected, { weekday: "long", day: "numeric", month: "long" }) : "Choose a day"}>
        {!selected ? <p className="os-muted">Choose a day</p> : null}
        {selected && dayRecords.length === 0 ? <p className="os-muted">{cached ? "No events on this day." : "No saved events for this day yet."}</p> : null}
        {dayRecords.map((r) => (
          <details key={r.id}>
            <summary>
              {r.event_time ? r.event_time.slice(0, 5) : "No set time"}
              {r.end_time ? `–${r.end_time.slice(0, 5)}` : ""} {r.title}
            </summary>
            {r.category ? <p>{r.category}</p> : null}
            {r.location ? <p>{r.location}</p> : null}
            {r.description ? <p>{r.description}</p> : null}
            {r.end_date && r.end_date.slice(0, 10) !== r.event_date.slice(0, 10) ? <p>Through {r.end_date.slice(0, 10)}</p> : null}
            {r.timezone ? <p>{r.timezone}</p> : null}
            {r.is_recurring ? <p>Repeating event</p> : null}
          </details>
        ))}
      </section>
    </div>
  );
}

interface EventsAnswer {
  owner?: string;
  items?: CalendarRecord[];
  state?: EventSyncState;
  matched?: number;
  hasMore?: boolean;
}

function EventsList({ owner, onBack }: { owner: string; onBack(): void }) {
  const [query, setQuery] = useState("");
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [offset, setOffset] = useState(0);
  const [answer, setAnswer] = useState<EventsAnswer | null>(null);
  const [loadError, setLoadError] = useState("");
  const [syncState, setSyncState] = useState<EventSyncState | null>(null);
  const [syncNote, setSyncNote] = useState("");
  const [syncing, setSyncing] = useState(false);
  const [reload, setReload] = useState(0);
  const running = useRef(false);
  const latest = useRef(0);

  useEffect(() => {
    const mine = ++latest.current;
    const timer = window.setTimeout(() => {
      invoke<EventsAnswer | null>("read_desktop_events", { expectedOwner: owner, query, offset, from: from || null, to: to || null }).then(
        (a) => {
          if (mine !== latest.current || a?.owner !== owner) return;
          setAnswer(a);
          setLoadError("");
        },
        () => mine === latest.current && setLoadError("Saved events could not open. Try syncing again."),
      );
    }, query ? 200 : 0);
    return () => window.clearTimeout(timer);
  }, [owner, query, from, to, offset, reload]);

  const sync = useCallback(async () => {
    if (running.current) return;
    running.current = true;
    setSyncing(true);
    const out = await syncAllEvents(() => invoke<EventSyncState>("sync_desktop_events", { expectedOwner: owner }), setSyncState);
    setSyncNote(out.error ?? "");
    if (out.finished) setReload((n) => n + 1);
    running.current = false;
    setSyncing(false);
  }, [owner]);
  useEffect(() => {
    void sync();
    const timer = window.setInterval(() => void sync(), 120_000);
    const onFocus = () => void sync();
    window.addEventListener("focus", onFocus);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
    };
  }, [sync]);

  const items = answer?.items ?? [];
  usePageDetail({ viewId: "events", records: visibleRecords(items) }, `events|${items.map((r) => r.id).join(",")}`);
  const state = syncState ?? answer?.state ?? null;
  const titles = Object.fromEntries(items.map((r) => [r.id, r.title]));
  const matched = answer?.matched ?? 0;
  return (
    <div className="os-events">
      <Button variant="ghost" size="sm" onClick={onBack}>
        Back to calendar
      </Button>
      <header className="os-card-head">
        <div className="os-grow">
          <h1 className="os-page-title">Events</h1>
          <p className="os-muted">Past and future events from your Ostrel account, saved encrypted on this computer.</p>
        </div>
        <Button variant="outline" size="sm" disabled={syncing} onClick={() => void sync()}>
          {syncing ? "Syncing events…" : "Sync all events"}
        </Button>
      </header>
      <p className="os-muted">
        {state?.fetchedAt ? `${state.total ?? 0} saved events · Synced ${rowTime(state.fetchedAt, Date.now())}` : "No complete event sync yet."}
        {state?.scan ? ` · ${state.progress ?? 0} events staged; your last complete list stays available.` : ""}
      </p>
      {syncNote ? <p role="alert" className="os-alert">{syncNote}</p> : null}
      <QueuedChanges owner={owner} kind="event" record={null} titles={titles} />
      <div className="os-toolbar">
        <input type="search" aria-label="Search all events" placeholder="Title, description or place…" value={query} onChange={(e) => { setQuery(e.target.value); setOffset(0); }} />
        <label>
          From <input type="date" aria-label="Events from" value={from} onChange={(e) => { setFrom(e.target.value); setOffset(0); }} />
        </label>
        <label>
          Through <input type="date" aria-label="Events through" value={to} onChange={(e) => { setTo(e.target.value); setOffset(0); }} />
        </label>
      </div>
      {loadError ? <p role="alert" className="os-alert">{loadError}</p> : null}
      <p className="os-muted">{matched > 0 ? `${offset + 1}–${offset + items.length} of ${matched}` : "0 events"}</p>
      {items.length === 0 ? <p className="os-muted">{state?.fetchedAt ? "No events match these filters." : "Your events will appear after the first complete sync."}</p> : null}
      {items.map((r) => (
        <EventRow key={r.id} owner={owner} record={r} onSaved={() => setReload((n) => n + 1)} />
      ))}
      <PageButtons className="os-toolbar" offset={offset} hasMore={answer?.hasMore} onOffset={setOffset} />
      <p className="os-muted">
        This list contains saved, non-archived events. Birthdays, milestones, moments, expenses and shared-account views in the web Calendar are separate records and are
        not yet included here.
      </p>
    </div>
  );
}

function EventRow({ owner, record, onSaved }: { owner: string; record: CalendarRecord; onSaved(): void }) {
  const [editing, setEditing] = useState(false);
  const before = useMemo(() => formFromRecord(record), [record]);
  const [form, setForm] = useState<EventForm>(before);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState("");
  const save = async () => {
    const change = eventChange(before, form);
    if (!change || busy) return;
    setBusy(true);
    setNote("");
    try {
      const outcome = await queueEdit(owner, "event", record.id, change.base, change.changes);
      setNote(
        outcome === "applied"
          ? "Event saved to Ostrel."
          : outcome === "conflict"
            ? "This event changed on Ostrel since it was synced. Choose which version to keep above."
            : "Saved on this computer. It will be checked and sent to Ostrel automatically.",
      );
      setEditing(false);
      onSaved();
    } catch (failure) {
      const text = failureText(failure).trim();
      setNote(text && text.length < 300 ? text : "This change could not be saved on this computer. Try again.");
    } finally {
      setBusy(false);
    }
  };
  const field = (key: keyof EventForm, label: string, type: string, max?: number) => (
    <label className="os-field">
      {label}
      <input type={type} value={form[key]} maxLength={max} onChange={(e) => setForm({ ...form, [key]: e.target.value })} />
    </label>
  );
  return (
    <details>
      <summary>
        {record.event_date.slice(0, 10)} · {record.event_time ? record.event_time.slice(0, 5) : "No set time"} {record.title}
      </summary>
      {record.category ? <p>{record.category}</p> : null}
      {record.description ? <p>{record.description}</p> : null}
      {record.location ? <p>{record.location}</p> : null}
      {record.end_date ? <p>Through {record.end_date.slice(0, 10)}{record.end_time ? ` · ${record.end_time.slice(0, 5)}` : ""}</p> : null}
      {record.timezone ? <p>{record.timezone}</p> : null}
      {record.is_recurring ? <p>Repeating event · {record.recurrence_rule ?? ""}</p> : null}
      {!record.is_recurring && !editing ? (
        <Button variant="outline" size="sm" onClick={() => { setForm(before); setEditing(true); }}>
          Edit event
        </Button>
      ) : null}
      {editing ? (
        <form aria-label={`Edit ${record.title}`} onSubmit={(e) => { e.preventDefault(); void save(); }}>
          {field("title", "Title", "text", 200)}
          {field("event_date", "Date", "date")}
          {field("event_time", "Time (blank for all day)", "time")}
          {field("location", "Location", "text", 500)}
          <label className="os-field">
            Description
            <textarea value={form.description} onChange={(e) => setForm({ ...form, description: e.target.value })} />
          </label>
          <Button type="submit" disabled={busy || !canSaveEvent(before, form)}>
            Save event changes
          </Button>
          <Button variant="ghost" onClick={() => setEditing(false)}>
            Cancel
          </Button>
        </form>
      ) : null}
      {note ? <p role="status" className="os-status-line">{note}</p> : null}
    </details>
  );
}
