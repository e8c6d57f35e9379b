"use client";

// The birthday cards of the Inbox feed: the week's birthdays with their
// drafts and what the owner can do with each.

import { useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { PersonAvatar } from "@/components/shell/person_avatar";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import { SOURCE_LABELS } from "@/components/replies/replies_owed";
import { opensInItsApp } from "@/components/readers/source_files";
import { formatDay } from "@/components/records/page_clock";
import { dayLabel, type BirthdayItem } from "@/components/today/birthdays";
import type { BirthdayStore } from "@/components/today/birthday_store";

const appName = (source: string) => SOURCE_LABELS[source] ?? source;

export function BirthdayCards({ owner, store }: { owner: string; store: BirthdayStore }) {
  if (store.items.length === 0 && !store.error) return null;
  return (
    <section aria-label="Birthdays" className="os-feed-section">
      <h2 className="os-section-label">Birthdays</h2>
      <p className="os-muted">This week, from your Ostrel contacts and calendar. Drafts stay on this computer and are only sent when you review and send them.</p>
      {store.items.map((item) => (
        <BirthdayCard key={item.key} owner={owner} item={item} store={store} />
      ))}
      {store.error ? <p role="alert" className="os-alert">{store.error} Refresh to try again.</p> : null}
    </section>
  );
}

function BirthdayCard({ owner, item, store }: { owner: string; item: BirthdayItem; store: BirthdayStore }) {
  const [note, setNote] = useState("");
  const [reviewing, setReviewing] = useState(false);
  const draft = store.drafts[item.key];
  const channel = item.personId && store.channels ? store.channels[item.personId] ?? null : null;
  const known = store.channels !== null;
  const title = `${item.name}’s birthday`;
  const first = item.name.split(/\s+/)[0];
  const when = item.days === 0 ? "today" : item.days === 1 ? "tomorrow" : `in ${item.days} days`;

  const write = () => store.writeDraft(item).catch((e) => setNote(failureText(e).trim() || "The draft could not be written. Nothing was sent."));
  return (
    <article aria-label={title} className="os-feed-card">
      <header className="os-card-head">
        {item.source === "calendar" ? <span aria-hidden>🎂</span> : <PersonAvatar name={item.name} image={item.photo} size={36} />}
        <div className="os-grow">
          <div className="os-row-title">{item.name}</div>
          <div className={item.days === 0 ? "os-highlight" : "os-muted"}>{dayLabel(item.days)}</div>
        </div>
        <Button variant="ghost" size="sm" aria-label={`Dismiss ${title} for this year`} onClick={() => store.dismiss(item)}>
          ×
        </Button>
      </header>
      <p className="os-muted">
        {formatDay(item.date, { weekday: "short", day: "numeric", month: "short" })}
        {item.age ? ` · Turning ${item.age}` : ""}
        {item.relationship ? ` · ${item.relationship}` : ""}
      </p>
      {item.source === "calendar" ? <p className="os-muted">From your calendar: {item.title}</p> : null}
      {item.source === "contact" && known ? (
        <p className="os-muted">
          {channel ? `Drafted from your ${appName(channel.source)} conversation` : `No conversation with ${first} on this computer · the draft is written from their contact only`}
        </p>
      ) : null}
      {draft ? (
        <blockquote aria-label="Draft preview" className="os-draft-preview">
          {draft.text}
        </blockquote>
      ) : null}
      {store.drafting === item.key ? <p className="os-muted">Writing a draft… Nothing is sent.</p> : null}
      <div className="os-card-actions">
        {item.source === "calendar" ? (
          <Button
            size="sm"
            onClick={() =>
              dispatchPageEvent(PageEvents.agentQuestion, {
                owner,
                text: `${item.title} is ${when}. Help me write a warm birthday message in my own voice for me to review. Do not send anything.`,
              })
            }
          >
            Prepare in chat
          </Button>
        ) : (
          <>
            {draft && channel ? (
              <Button size="sm" onClick={() => setReviewing(true)}>
                Review & send
              </Button>
            ) : null}
            {draft && known && !channel ? (
              <Button
                size="sm"
                onClick={() =>
                  navigator.clipboard.writeText(draft.text).then(
                    () => setNote("Copied. Nothing was sent."),
                    () => setNote("Could not copy the draft."),
                  )
                }
              >
                Copy draft
              </Button>
            ) : null}
            <Button variant="outline" size="sm" disabled={!known || store.drafting !== null} onClick={() => void write()}>
              {store.drafting === item.key ? "Writing…" : "Write draft"}
            </Button>
            {channel && opensInItsApp(channel.source) ? (
              <Button
                variant="ghost"
                size="sm"
                onClick={() => invoke("open_reply_app", { expectedOwner: owner, source: channel.source, peer: channel.peer }).catch((e) => setNote(failureText(e).trim() || "That could not open."))}
              >
                Open in {appName(channel.source)}
              </Button>
            ) : (
              <Button
                variant="ghost"
                size="sm"
                onClick={() => invoke("open_ostrel_contact", { personId: item.personId }).catch((e) => setNote(failureText(e).trim() || "That could not open."))}
              >
                Open contact
              </Button>
            )}
          </>
        )}
        <Button variant="ghost" size="sm" onClick={() => store.dismiss(item)}>
          Dismiss for this year
        </Button>
      </div>
      {note ? <p role="status" className="os-status-line">{note}</p> : null}
      {reviewing && channel && item.personId ? (
        <ReplyDraftPanel
          owner={owner}
          source={channel.source}
          peer={channel.peer}
          name={item.name}
          onClose={() => setReviewing(false)}
          birthday={{
            personId: item.personId,
            days: item.days,
            ...(item.age ? { age: item.age } : {}),
            draft: draft?.text,
            origin: draft?.origin,
            onDraft: (text, summary, origin) => store.saveDraft(item.key, { text, summary, origin, at: Math.floor(Date.now() / 1000), channel: true }),
          }}
        />
      ) : null}
    </article>
  );
}
