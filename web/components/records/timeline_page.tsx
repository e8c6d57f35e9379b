"use client";

// The Timeline: the owner's days from the account, newest first, a week at a time.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { LoadingMark } from "@/components/shell/loading_mark";
import type { AccountContextValue } from "@/components/account/account_context";
import { addDays, formatDay, usePageClock } from "@/components/records/page_clock";

interface TimelineDay {
  date: string;
  score?: { score?: number; highlight?: string } | null;
  story?: string | null;
  photos?: Array<{ url: string; caption?: string }>;
  photoCount?: number;
  events?: Array<{ id: string; time?: string | null; emoji?: string; title: string; done?: boolean; location?: string | null }>;
  media?: Array<{ id: string; kind?: string; watchedAt?: string; title: string; season?: number; episode?: number }>;
  purchases?: Array<{ id: string; name: string; category?: string }>;
  visits?: Array<{ id: string; arrivalTime?: string; place: string; category?: string }>;
  people?: Array<{ id: string; name: string; relationship?: string }>;
  spending?: { total?: number; income?: number; currency?: string } | null;
  expenses?: Array<{ id: string; merchant: string; category?: string; amount: number; currency?: string; income?: boolean }>;
}

interface TimelineAnswer {
  owner?: string;
  status?: string;
  today?: string;
  next?: string | null;
  days?: TimelineDay[];
}

const kDefaultError = "Your timeline could not load. Check your connection and try again.";

export function isEmptyDay(day: TimelineDay): boolean {
  const none = (list: unknown[] | undefined) => !list || list.length === 0;
  return (
    !day.score?.score &&
    !day.story &&
    none(day.events) &&
    none(day.visits) &&
    none(day.expenses) &&
    none(day.purchases) &&
    none(day.media) &&
    none(day.people) &&
    none(day.photos) &&
    !day.spending?.total &&
    !day.spending?.income
  );
}

export function money(amount: number, currency: string | undefined): string {
  try {
    return new Intl.NumberFormat(undefined, { style: "currency", currency: currency || "USD", maximumFractionDigits: 2 }).format(amount);
  } catch {
    return `${amount.toFixed(2)} ${currency ?? ""}`.trim();
  }
}

export function TimelinePage({ account }: { account: AccountContextValue }) {
  const owner = account.identity?.sub ?? null;
  const clock = usePageClock();
  const [days, setDays] = useState<TimelineDay[]>([]);
  const [today, setToday] = useState<string | null>(null);
  const [next, setNext] = useState<string | null>(null);
  const [status, setStatus] = useState<"loading" | "ready" | "unavailable" | "error">("loading");
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [openFailed, setOpenFailed] = useState(false);
  const request = useRef(0);

  const load = useCallback(
    async (end: string | null) => {
      if (!owner) return;
      const mine = ++request.current;
      setBusy(true);
      if (end === null) setError("");
      try {
        const answer = await invoke<TimelineAnswer | null>("ostrel_timeline", { expectedOwner: owner, end, days: 7 });
        if (mine !== request.current) return;
        if (answer?.owner !== owner) throw new Error("Ostrel account changed");
        if (answer.status === "unavailable") {
          setStatus("unavailable");
          return;
        }
        const incoming = Array.isArray(answer.days) ? answer.days : [];
        setDays((before) => {
          const base = end === null ? [] : before;
          const seen = new Set(base.map((d) => d.date));
          return [...base, ...incoming.filter((d) => d && typeof d.date === "string" && !seen.has(d.date))];
        });
        setToday(answer.today ?? null);
        setNext(answer.next ?? null);
        setStatus("ready");
        setError("");
      } catch (failure) {
        if (mine !== request.current) return;
        setError(failureText(failure).trim() || kDefaultError);
        if (end === null) setStatus("error");
      } finally {
        if (mine === request.current) setBusy(false);
      }
    },
    [owner],
  );
  useEffect(() => {
    void load(null);
  }, [load]);

  if (!owner || !account.desktop) {
    return (
      <section className="os-card">
        <h2 className="os-card-title">Sign in to see your timeline</h2>
        <p className="os-muted">Connect your Ostrel account to see your timeline here.</p>
      </section>
    );
  }
  const head = (
    <header className="os-card-head">
      <div className="os-grow">
        <h1 className="os-page-title">Timeline</h1>
        <p className="os-muted">Your life day by day: calendar, people, places, money and media from your Ostrel account.</p>
      </div>
      <Button variant="outline" size="sm" disabled={busy} onClick={() => void load(null)}>
        {busy ? "Refreshing…" : "Refresh"}
      </Button>
      <Button variant="ghost" size="sm" onClick={() => invoke("open_ostrel_page", { page: "timeline", integration: null }).catch(() => setOpenFailed(true))}>
        Open in web
      </Button>
    </header>
  );
  const opened = openFailed ? <p role="status">Open your timeline page of Ostrel in your browser.</p> : null;
  if (status === "unavailable") {
    return (
      <div className="os-timeline">
        {head}
        {opened}
        <h2 className="os-card-title">Timeline isn’t available here yet</h2>
        <p className="os-muted">Your timeline from your Ostrel account isn’t available in the desktop app yet. Open in web to see it.</p>
      </div>
    );
  }
  if (status === "error") {
    return (
      <div className="os-timeline">
        {head}
        {opened}
        <h2 className="os-card-title">Your timeline could not load</h2>
        <p role="alert" className="os-alert">{error}</p>
        <Button onClick={() => void load(null)}>Try again</Button>
      </div>
    );
  }
  if (status === "loading") return <div className="os-timeline">{head}<LoadingMark label="Loading your timeline" /></div>;
  const thisYear = new Date(clock.now()).getFullYear();
  return (
    <div className="os-timeline">
      {head}
      {opened}
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
      {days.every(isEmptyDay) ? (
        <div className="os-card os-timeline-empty">
          <h2 className="os-card-title">Nothing on your timeline these days</h2>
          <p className="os-muted">Events, places, money, people and photos you add to Ostrel show up here, one day at a time.</p>
        </div>
      ) : null}
      <div role="list" aria-label="Days" className="os-timeline-days">
        {days.map((day) => {
          const name = day.date === today ? "Today" : today && day.date === addDays(today, -1) ? "Yesterday" : formatDay(day.date, { weekday: "long" });
          // In the lists' form: "31 Dec", with the year when it is another.
          const date = formatDay(day.date, { day: "numeric", month: "short", ...(Number(day.date.slice(0, 4)) !== thisYear ? { year: "numeric" } : {}) }, "en-GB");
          if (isEmptyDay(day)) {
            return (
              <p key={day.date} role="listitem" className="os-muted os-timeline-quiet">
                {name} · {date} · Nothing logged
              </p>
            );
          }
          return <DayCard key={day.date} day={day} name={name} date={day.date === today ? null : date} />;
        })}
      </div>
      {next ? (
        <Button variant="outline" disabled={busy} onClick={() => void load(next)}>
          {busy ? "Loading…" : "Show earlier days"}
        </Button>
      ) : null}
    </div>
  );
}

function DayCard({ day, name, date }: { day: TimelineDay; name: string; date: string | null }) {
  const events = day.events ?? [];
  const photos = day.photos ?? [];
  const rest = Math.max(0, (day.photoCount ?? photos.length) - photos.length);
  return (
    <article role="listitem" aria-label={name} className="os-card">
      <h2 className="os-card-title">{name}</h2>
      {date ? <p className="os-muted">{date}</p> : null}
      {typeof day.score?.score === "number" ? <p aria-label={`Day rated ${day.score.score} out of 10`}>{day.score.score}/10</p> : null}
      {day.score?.highlight ? <p>Highlight: {day.score.highlight}</p> : null}
      {day.story ? <p>{day.story}</p> : null}
      {photos.length > 0 ? (
        <div className="os-photo-row">
          {photos.map((p, i) => (
            // eslint-disable-next-line @next/next/no-img-element
            <img key={i} src={p.url} alt={p.caption ?? ""} width={64} height={64} />
          ))}
          {rest > 0 ? <span>+{rest}</span> : null}
        </div>
      ) : null}
      {events.length > 0 ? (
        <section>
          <h3 className="os-section-label">{name === "Today" ? "Today’s schedule" : `${events.length} event${events.length === 1 ? "" : "s"}`}</h3>
          {events.map((e) => (
            <p key={e.id}>
              {e.time ? e.time : "All day"} {e.emoji ?? ""} {e.title}
              {e.done ? " · Done" : ""}
              {e.location ? ` · ${e.location}` : ""}
            </p>
          ))}
        </section>
      ) : null}
      {(day.media ?? []).length > 0 ? (
        <section>
          <h3 className="os-section-label">Watched</h3>
          {day.media!.map((m) => (
            <p key={m.id}>
              {m.watchedAt ?? ""} {m.title}
              {m.kind === "tv" && m.season ? ` S${m.season} E${m.episode ?? ""}` : ""}
            </p>
          ))}
        </section>
      ) : null}
      {(day.purchases ?? []).length > 0 ? (
        <section>
          <h3 className="os-section-label">Bought</h3>
          {day.purchases!.map((p) => (
            <p key={p.id}>{p.name}</p>
          ))}
        </section>
      ) : null}
      {(day.visits ?? []).length > 0 ? (
        <section>
          <h3 className="os-section-label">Places</h3>
          {day.visits!.map((v) => (
            <p key={v.id}>
              {v.arrivalTime ?? ""} {v.place}
            </p>
          ))}
        </section>
      ) : null}
      {(day.people ?? []).length > 0 ? (
        <section>
          <h3 className="os-section-label">People</h3>
          <p>
            {day.people!.map((p, i) => (
              <span key={p.id} title={p.relationship}>
                {i > 0 ? ", " : ""}
                {p.name}
              </span>
            ))}
          </p>
        </section>
      ) : null}
      {day.spending || (day.expenses ?? []).length > 0 ? (
        <section>
          <h3 className="os-section-label">Money</h3>
          <p>
            {day.spending?.total ? `${money(day.spending.total, day.spending.currency)} spent` : "Nothing spent"}
            {day.spending?.income ? ` · ${money(day.spending.income, day.spending.currency)} in` : ""}
          </p>
          {(day.expenses ?? []).map((x) => (
            <p key={x.id}>
              {x.merchant} · {x.category ?? ""} · {x.income ? "+" : ""}
              {money(x.amount, x.currency)}
            </p>
          ))}
        </section>
      ) : null}
    </article>
  );
}
