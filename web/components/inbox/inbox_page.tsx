"use client";

// The Inbox page: the "Ostrel" feed of what needs the owner and what
// Ostrel prepared, and the "Messages" tab of the conversations on this computer.

import { useMemo, useState } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { serviceHost, useServiceAddress } from "@/lib/service";
import { AgentRequests } from "@/components/ostrel_messages/ostrel_messages_view";
import { Button } from "@/components/shell/button";
import type { AccountContextValue } from "@/components/account/account_context";
import type { PageEntry } from "@/components/home/navigation";
import { openOutsideLink } from "@/components/home/outside_links";
import { useOvernightDigest, type OvernightDigest } from "@/components/overnight/digest";
import { PreparedCardAction } from "@/components/overnight/prepared_cards";
import { useTicking } from "@/components/records/page_clock";
import { type ReplyItem } from "@/components/replies/replies_owed";
import { watchRepliesOwed } from "@/components/replies/replies_watch";
import { reopenUpdate, useUpdateNotice } from "@/components/update/update_notice_store";
import { BirthdayCards } from "@/components/today/birthday_cards";
import { useBirthdays } from "@/components/today/birthday_store";
import { ConversationsTab, useConversationRows, waitingConversations } from "@/components/inbox/conversations";
import { conversationTime, feedItems, notificationTarget, servicePath, type FeedItem, type QuestionSource } from "@/components/inbox/feed_items";
import { useInboxFeed } from "@/components/inbox/feed_store";
import type { InboxFilter } from "@/components/inbox/inbox_rows";

const kLinkFailed = "That link could not open.";

export function InboxPage({ account, onOpen }: { account: AccountContextValue; onOpen(entry: PageEntry): void }) {
  const owner = account.identity?.sub ?? null;
  const [tab, setTab] = useState<"ostrel" | "messages">("ostrel");
  const [filter, setFilter] = useState<InboxFilter>("all");
  const [openFailed, setOpenFailed] = useState(false);
  const service = useServiceAddress();
  const nowMs = useTicking(60_000);
  const feed = useInboxFeed(owner);
  const conversations = useConversationRows(owner ?? "", nowMs);
  const { digest, setDigest } = useOvernightDigest(owner, account.desktop);
  const { list } = watchRepliesOwed(owner, account.desktop);
  const update = useUpdateNotice().notice;
  const context = (account.context ?? {}) as Record<string, unknown>;
  const birthdays = useBirthdays({
    owner,
    desktop: account.desktop,
    nowMs,
    events: context.upcoming_events,
    digest,
    autoDraft: list?.settings?.autoDraft === true,
    onDigest: setDigest,
  });
  const replies = list?.items ?? [];
  const items = useMemo(() => feedItems({ feed: feed.data, update, digest, replies, nowMs }), [feed.data, update, digest, replies, nowMs]);
  if (!owner) return null;
  // The tab counts what its list marks "Needs reply"; the pending replies are among them.
  const waiting = waitingConversations(conversations.rows, nowMs);
  const ostrelCount = items.actionCount + birthdays.items.filter((b) => b.days === 0).length;
  const tabs: Array<["ostrel" | "messages", string, number]> = [
    ["ostrel", "Ostrel", ostrelCount],
    ["messages", "Messages", waiting],
  ];
  return (
    <div className="os-inbox">
      <header className="os-card-head">
        <h1 className="os-page-title">Inbox</h1>
        <Button variant="ghost" size="sm" onClick={() => invoke("open_ostrel_page", { page: "inbox", integration: null }).catch(() => setOpenFailed(true))}>
          Open in web
        </Button>
      </header>
      {openFailed ? (
        <p role="status" className="os-status-line">
          Ostrel web could not open from here.{service ? ` Open ${serviceHost(service)}/inbox in your browser.` : ""}
        </p>
      ) : null}
      <div
        role="tablist"
        aria-label="Inbox sections"
        className="os-tab-row"
        onKeyDown={(e) => {
          if (e.key === "ArrowLeft" || e.key === "ArrowRight") setTab(tab === "ostrel" ? "messages" : "ostrel");
        }}
      >
        {tabs.map(([id, label, count]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
            {label} <span className="os-count">{count}</span>
          </button>
        ))}
      </div>
      {tab === "ostrel" ? (
        <section aria-label="From Ostrel" className="os-inbox-feed">
          <p className="os-muted">Questions, approvals, birthdays, notifications and what Ostrel prepared on this computer.</p>
          <Button
            variant="outline"
            size="sm"
            disabled={feed.loading}
            onClick={() => {
              feed.refresh();
              birthdays.refresh();
            }}
          >
            {feed.loading ? "Refreshing…" : "Refresh"}
          </Button>
          {feed.data?.status === "unavailable" ? (
            <p className="os-muted">
              Notifications, approvals and questions from your Ostrel account aren’t available in the desktop app yet. Open in web to see them; what Ostrel
              prepared on this computer shows here.
            </p>
          ) : null}
          {feed.error ? <p role="alert" className="os-alert">{feed.error}</p> : null}
          {(() => {
            const unread = Object.entries(feed.data?.sources ?? {}).filter(([, ok]) => ok === false).map(([name]) => name);
            return unread.length > 0 ? <p className="os-muted">Some of your Ostrel account could not be read right now ({unread.join(", ")}). Refresh to try again.</p> : null;
          })()}
          {items.needsYou.length > 0 ? (
            <FeedList title="Needs you" items={items.needsYou} owner={owner} nowMs={nowMs} digest={digest} replies={replies} onDigest={setDigest} onOpen={onOpen} onMessages={() => { setFilter("needs_reply"); setTab("messages"); }} />
          ) : null}
          <AgentRequests owner={owner} />
          <BirthdayCards owner={owner} store={birthdays} />
          {items.updates.length > 0 ? (
            <FeedList title="Updates" items={items.updates} owner={owner} nowMs={nowMs} digest={digest} replies={replies} onDigest={setDigest} onOpen={onOpen} onMessages={() => { setFilter("needs_reply"); setTab("messages"); }} />
          ) : null}
          {items.needsYou.length + items.updates.length === 0 && birthdays.items.length === 0 ? (
            feed.loading && !feed.data ? (
              <p className="os-muted">Loading your Ostrel inbox…</p>
            ) : (
              <div>
                <h2 className="os-card-title">Nothing from Ostrel right now</h2>
                <p className="os-muted">Questions Ostrel asks you, approvals and notifications will appear here.</p>
              </div>
            )
          ) : null}
        </section>
      ) : (
        <ConversationsTab owner={owner} nowMs={nowMs} initialFilter={filter} conversations={conversations} />
      )}
    </div>
  );
}

interface FeedListProps {
  title: string;
  items: FeedItem[];
  owner: string;
  nowMs: number;
  digest: OvernightDigest | null;
  replies: readonly ReplyItem[];
  onDigest(d: OvernightDigest): void;
  onOpen(entry: PageEntry): void;
  onMessages(): void;
}

function FeedList(props: FeedListProps) {
  return (
    <section aria-label={props.title} className="os-feed-section">
      <h2 className="os-section-label">{props.title}</h2>
      {props.items.map((item) => (
        <FeedCard key={item.key} item={item} {...props} />
      ))}
    </section>
  );
}

function ask(owner: string, text: string) {
  dispatchPageEvent(PageEvents.agentQuestion, { owner, text });
}

function openService(url: string, onFail: () => void) {
  openOutsideLink(url).catch(onFail);
}

function SourceLine({ source, onFail }: { source: QuestionSource; onFail(): void }) {
  const date = source.date && /^\d{4}-\d{2}-\d{2}$/.test(source.date)
    ? new Date(`${source.date}T12:00:00Z`).toLocaleDateString(undefined, { month: "short", day: "numeric", year: "numeric", timeZone: "UTC" })
    : "";
  const snippet = source.snippet ?? "";
  const h = source.highlight;
  const valid = h && Number.isInteger(h.start) && Number.isInteger(h.end) && h.start >= 0 && h.start < h.end && h.end <= snippet.length;
  const service = useServiceAddress();
  const link = servicePath(source.href, service);
  return (
    <div className="os-muted">
      {[source.label, date].filter(Boolean).join(" · ")}
      {snippet ? (
        <p>
          {valid ? (
            <>
              {snippet.slice(0, h!.start)}
              <mark>{snippet.slice(h!.start, h!.end)}</mark>
              {snippet.slice(h!.end)}
            </>
          ) : (
            snippet
          )}
        </p>
      ) : null}
      {link ? (
        <Button variant="link" size="sm" onClick={() => openService(link.href, onFail)}>
          {source.linkLabel || "Open"}
        </Button>
      ) : null}
    </div>
  );
}

function FeedCard({ item, owner, nowMs, digest, replies, onDigest, onOpen, onMessages }: FeedListProps & { item: FeedItem }) {
  const service = useServiceAddress();
  const inbox = servicePath("/inbox", service);
  const [error, setError] = useState("");
  const failed = () => setError(kLinkFailed);
  const time = item.at ? conversationTime(item.at, nowMs) : "";
  switch (item.kind) {
    case "update":
      return (
        <article aria-label={`Ostrel ${item.notice.version} is ready`} className="os-feed-card">
          <div className="os-row-title">Ostrel {item.notice.version} is ready</div>
          <p className="os-muted">
            You have {item.notice.currentVersion}
            {item.notice.preview ? " · preview" : ""}
          </p>
          <p>It downloaded in the background. Restarting takes a few seconds and waits for a running reply.</p>
          <Button size="sm" onClick={reopenUpdate}>
            Review update
          </Button>
        </article>
      );
    case "question":
      return (
        <article aria-label="Ostrel has a question" className="os-feed-card">
          <div className="os-row-title">Ostrel has a question</div>
          {item.question.source ? <SourceLine source={item.question.source} onFail={failed} /> : <p className="os-muted">From your Ostrel account</p>}
          <p>{item.question.question}</p>
          <div className="os-card-actions">
            <Button variant="ghost" size="sm" onClick={() => ask(owner, `Please dismiss this question from Ostrel (clarification ${item.question.id}): "${item.question.question}"`)}>
              Dismiss in chat
            </Button>
            <Button size="sm" onClick={() => ask(owner, `Ostrel asked me: "${item.question.question}"\nMy answer: `)}>
              Answer in chat
            </Button>
          </div>
          {error ? <p role="alert" className="os-alert">{error}</p> : null}
        </article>
      );
    case "approval":
      return (
        <article aria-label={item.approval.title} className="os-feed-card">
          <div className="os-row-title">{item.approval.title}</div>
          <p className="os-muted">{item.approval.origin ? `${item.approval.origin} · ${time}` : "Waiting for approval"}</p>
          {item.approval.detail ? <p>{item.approval.detail}</p> : null}
          {item.approval.risk === "high" ? <p className="os-warning">Needs a careful look before you approve.</p> : null}
          {inbox ? (
            <Button size="sm" onClick={() => openService(inbox.href, failed)}>
              Review on web
            </Button>
          ) : null}
          {error ? <p role="alert" className="os-alert">{error}</p> : null}
        </article>
      );
    case "overnight":
      return (
        <article aria-label={item.card.title} className="os-feed-card">
          <div className="os-row-title">{item.card.title}</div>
          <p className="os-muted">Prepared overnight on this computer</p>
          {item.card.reason ? <p>{item.card.reason}</p> : null}
          <PreparedCardAction host={{ owner, day: item.day, replies, onDigest, onOpenCalendar: () => onOpen({ page: "calendar" }) }} card={item.card} />
        </article>
      );
    case "replies":
      return (
        <article aria-label="Waiting for your reply" className="os-feed-card">
          <div className="os-row-title">{item.people === 1 ? "1 person is waiting for your reply" : `${item.people} people are waiting for your reply`}</div>
          <p className="os-muted">Latest {time}</p>
          <p>
            {item.names.join(", ")}
            {item.more > 0 ? ` and ${item.more} more` : ""}
          </p>
          <Button size="sm" onClick={onMessages}>
            Show in Messages
          </Button>
        </article>
      );
    case "notification": {
      const n = item.notification;
      const target = notificationTarget(n.actionUrl, service);
      return (
        <article aria-label={n.title} className="os-feed-card">
          <div className="os-row-title">
            {n.title}
            {n.read === false ? <span className="os-dot" aria-label="Unread" /> : null}
          </div>
          <p className="os-muted">{time}</p>
          {n.body ? <p>{n.body}</p> : null}
          {target ? (
            <Button size="sm" onClick={() => openService(target.url, failed)}>
              {n.actionLabel || "Open"}
            </Button>
          ) : null}
          {error ? <p role="alert" className="os-alert">{error}</p> : null}
        </article>
      );
    }
  }
  void digest;
  return null;
}
