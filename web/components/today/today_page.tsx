"use client";

// The Today page: the owner's day with people to reply to, birthdays, the
// overnight digest, plans, people and goals from the life context.

import type { ReactNode } from "react";
import { Button } from "@/components/shell/button";
import { PersonAvatar } from "@/components/shell/person_avatar";
import type { AccountContextValue } from "@/components/account/account_context";
import type { PageEntry } from "@/components/home/navigation";
import { digestFresh, digestLines, useOvernightDigest, type OvernightDigest } from "@/components/overnight/digest";
import { PreparedCardAction } from "@/components/overnight/prepared_cards";
import { useTicking, validZone, zonedDay, zonedMinutes, formatDay, parseDay } from "@/components/records/page_clock";
import { watchRepliesOwed } from "@/components/replies/replies_watch";
import { PeopleToReply } from "@/components/today/people_to_reply";
import { useBirthdays } from "@/components/today/birthday_store";
import { dayLabel } from "@/components/today/birthdays";
import { ContactStories } from "@/components/today/contact_stories";
import { TodayAiUsage } from "@/components/ai_usage/today_ai_usage";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { rowDateTime } from "@/components/readers/reader_kit";

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function firstName(context: Record<string, unknown>): string {
  for (const section of ["profile", "owner", "identity"]) {
    const name = record(context[section]).name;
    if (typeof name === "string" && name.trim()) return name.trim().split(/\s+/)[0];
  }
  return "";
}

const kTime = /^([01]\d|2[0-3]):([0-5]\d)(?::[0-5]\d)?$/;

// Upcoming events of the context that are not past in its zone.
export function comingUp(events: unknown, zone: string | null, nowMs: number) {
  const today = zonedDay(nowMs, zone);
  const minutes = zonedMinutes(nowMs, zone);
  const out: Array<{ key: string; title: string; line: string }> = [];
  (Array.isArray(events) ? events : []).forEach((value, index) => {
    const e = record(value);
    const date = typeof e.date === "string" ? e.date : typeof e.event_date === "string" ? e.event_date : "";
    const time = typeof e.time === "string" ? e.time : typeof e.event_time === "string" ? e.event_time : "";
    const valid = parseDay(date) ? date.slice(0, 10) : null;
    if (valid) {
      if (valid < today) return;
      if (valid === today && time) {
        const m = kTime.exec(time);
        if (!m || Number(m[1]) * 60 + Number(m[2]) < minutes) return;
      }
    }
    const when = valid ? formatDay(valid, { weekday: "short", day: "numeric", month: "short" }) : date ? date : "Date unavailable";
    const parts = [when, time ? time.slice(0, 5) : "", typeof e.location === "string" ? e.location : ""].filter(Boolean);
    out.push({ key: String(e.id ?? index), title: typeof e.title === "string" ? e.title : "Event", line: parts.join(" · ") });
  });
  return out;
}

export interface TodayPageProps {
  account: AccountContextValue;
  onOpen(entry: PageEntry): void;
  // Filled by the home view with the "Recently in touch" section.
  recentSection?: ReactNode;
}

export function TodayPage({ account, onOpen, recentSection }: TodayPageProps) {
  const owner = account.identity?.sub ?? null;
  const desktop = account.desktop;
  const nowMs = useTicking(30_000);
  const context = record(account.context);
  const zone = validZone(record(context.location).timezone) ? (record(context.location).timezone as string) : null;
  const { digest, setDigest } = useOvernightDigest(owner, desktop);
  const { list } = watchRepliesOwed(owner, desktop);
  const birthdays = useBirthdays({
    owner,
    desktop,
    nowMs,
    events: context.upcoming_events,
    digest,
    autoDraft: list?.settings?.autoDraft === true,
    onDigest: setDigest,
  });
  const name = firstName(context);
  const group = (n: unknown) => (typeof n === "number" ? n.toLocaleString() : null);
  const inner = (Array.isArray(context.inner_circle) ? context.inner_circle : []).slice(0, 4).map(record);
  const goals = (Array.isArray(context.active_goals) ? context.active_goals : []).map(record);
  const upcoming = comingUp(context.upcoming_events, zone, nowMs);
  const soon = birthdays.items.filter((item) => item.days <= 1);

  return (
    <div className="os-today">
      <header>
        <p className="os-muted">{new Date(nowMs).toLocaleDateString(undefined, { weekday: "long", day: "numeric", month: "long" })}</p>
        <h1 className="os-page-title">Your day{name ? `, ${name}` : ""}.</h1>
        <p className="os-muted">Your plans, people and goals in one place.</p>
      </header>
      {desktop && owner ? (
        <>
          <PeopleToReply owner={owner} nowMs={nowMs} contactPhotos={account.displayAvatars?.people ?? null} />
          {soon.length > 0 ? (
            <section className="os-card" aria-label="Birthdays today and tomorrow">
              <h2 className="os-card-title">Birthdays</h2>
              {soon.map((item) => (
                <button key={item.key} type="button" className="os-list-row" onClick={() => onOpen({ page: "inbox" })}>
                  {item.source === "calendar" ? <span aria-hidden>🎂</span> : <PersonAvatar name={item.name} image={item.photo} size={32} />}
                  <span className="os-grow">
                    <span className="os-row-title">{item.name}</span>
                    <span className="os-muted">
                      {" "}
                      {dayLabel(item.days)}
                      {item.age ? ` · Turning ${item.age}` : ""}
                    </span>
                  </span>
                  <span className="os-muted">{birthdays.drafts[item.key] ? "Draft ready · Review in Inbox" : "Open in Inbox"}</span>
                </button>
              ))}
            </section>
          ) : null}
          <DigestSection owner={owner} digest={digest} nowMs={nowMs} replies={list?.items ?? []} onDigest={setDigest} onOpen={onOpen} />
          <ContactStories owner={owner} nowMs={nowMs} />
          {recentSection}
          <TodayAiUsage onDetails={() => dispatchPageEvent(PageEvents.openWorkspaceSettings, { section: "ai-usage" })} />
        </>
      ) : null}
      <section className="os-figures" aria-label="Figures">
        <div>
          <strong>{group(context.age_days) ?? "—"}</strong> Life in days
        </div>
        <div>
          <strong>{group(context.total_people) ?? "0"}</strong> People
        </div>
        <div>
          <strong>{group(context.total_events) ?? "0"}</strong> Moments
        </div>
      </section>
      <section className="os-card" aria-label="Your life in photos">
        <h2 className="os-card-title">Your life in photos</h2>
        <p className="os-muted">Connect Photos to browse your picture folder and review moments, dates and places.</p>
        <Button variant="outline" size="sm" onClick={() => onOpen({ page: "photos" })}>
          Open Photos
        </Button>
      </section>
      <section className="os-card" aria-label="Coming up">
        <header className="os-card-head">
          <h2 className="os-card-title">Coming up</h2>
          <Button variant="link" size="sm" onClick={() => onOpen({ page: "calendar" })}>
            See calendar →
          </Button>
        </header>
        {upcoming.length === 0 ? <p className="os-muted">No upcoming events in your latest Ostrel context.</p> : null}
        {upcoming.map((e) => (
          <div key={e.key} className="os-list-row">
            <span className="os-row-title">{e.title}</span>
            <span className="os-muted">{e.line}</span>
          </div>
        ))}
      </section>
      <section className="os-card" aria-label="Your people">
        <header className="os-card-head">
          <h2 className="os-card-title">Your people</h2>
          <Button variant="link" size="sm" onClick={() => onOpen({ page: "contacts" })}>
            View people →
          </Button>
        </header>
        {inner.length === 0 ? <p className="os-muted">Your inner circle will appear as you build your Ostrel contacts.</p> : null}
        {inner.map((p, i) => (
          <div key={String(p.id ?? i)} className="os-list-row">
            <PersonAvatar name={String(p.name ?? "")} image={typeof p.avatar_url === "string" ? p.avatar_url : null} size={32} />
            <span className="os-row-title">{String(p.name ?? "")}</span>
            <span className="os-muted">
              {typeof p.relationship === "string" && p.relationship ? p.relationship : "Contact"}
              {typeof p.last_interaction_days === "number" ? ` · ${p.last_interaction_days} days since connecting` : ""}
            </span>
          </div>
        ))}
      </section>
      {goals.length > 0 ? (
        <section className="os-card" aria-label="Active goals">
          <h2 className="os-card-title">Active goals</h2>
          {goals.map((g, i) => {
            const pct = typeof g.progress_pct === "number" ? g.progress_pct : 0;
            const title = (typeof g.title === "string" && g.title) || (typeof g.name === "string" && g.name) || "Goal";
            return (
              <div key={String(g.id ?? i)} className="os-list-row">
                <span className="os-row-title">{title}</span>
                <span>{pct}%</span>
                <span className="os-progress" role="progressbar" aria-valuenow={Math.min(100, Math.max(0, pct))} aria-label={title}>
                  <span style={{ width: `${Math.min(100, Math.max(0, pct))}%` }} />
                </span>
              </div>
            );
          })}
        </section>
      ) : null}
    </div>
  );
}

function DigestSection({
  owner,
  digest,
  nowMs,
  replies,
  onDigest,
  onOpen,
}: {
  owner: string;
  digest: OvernightDigest | null;
  nowMs: number;
  replies: Parameters<typeof PreparedCardAction>[0]["host"]["replies"];
  onDigest(d: OvernightDigest): void;
  onOpen(entry: PageEntry): void;
}) {
  if (!digestFresh(digest, nowMs / 1000)) return null;
  const ready = digest.cards.filter((c) => c.state === "ready");
  const host = { owner, day: digest.day, replies, onDigest, onOpenCalendar: () => onOpen({ page: "calendar" }) };
  return (
    <section className="os-card" aria-label="Overnight digest">
      <p className="os-muted">
        Prepared on this computer · {rowDateTime(digest.createdAt, nowMs)}
        {digest.model ? ` · ${digest.model}` : ""}
      </p>
      {digestLines(digest.markdown ?? "").map((line, i) =>
        line.kind === "heading" ? (
          <h3 key={i} className="os-section-label">
            {line.text}
          </h3>
        ) : (
          <p key={i} className={line.kind === "note" ? "os-muted os-small" : undefined}>
            {line.text}
          </p>
        ),
      )}
      {ready.length > 0 ? (
        <>
          <h3 className="os-section-label">Prepared for you</h3>
          {ready.map((card) => (
            <article key={card.id} className="os-prepared-card" aria-label={card.title}>
              <div className="os-row-title">{card.title}</div>
              {card.reason ? <p className="os-muted">{card.reason}</p> : null}
              <PreparedCardAction host={host} card={card} />
            </article>
          ))}
        </>
      ) : null}
      <p className="os-muted">Prepared overnight on this computer. Nothing is sent automatically.</p>
    </section>
  );
}
