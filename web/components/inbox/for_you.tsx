"use client";

// "For you": proactive suggestions from the selected life context and the
// replies owed, shown in the chat pane, each dismissible on this computer.

import { useEffect, useMemo, useState } from "react";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { readStored, readStoredJson, writeStored } from "@/lib/storage";
import { Button } from "@/components/shell/button";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import { notifyRepliesChanged, watchRepliesOwed } from "@/components/replies/replies_watch";
import type { ReplySuggestion } from "@/components/replies/replies_owed";
import { usePageClock, useTicking } from "@/components/records/page_clock";
import { WhoIsThis } from "@/components/inbox/who_is_this";
import { addHandleText, linkSlot, type LinkedContact } from "@/components/today/link_seam";
import {
  addDismissal,
  collapsedSuggestionsKey,
  contextSuggestions,
  dismissalToken,
  dismissedSuggestionsKey,
  liveDismissals,
  replySuggestions,
  type Suggestion,
} from "@/components/inbox/suggestions";

const kFreshMs = 15 * 60_000;
const lastAttempt = new Map<string, number>();

// Keeps the account context fresh while suggestions may use it.
function useContextFreshness(owner: string, active: boolean, nowMs: number) {
  const account = useOstrelCloudOptional();
  useEffect(() => {
    if (!active || !account) return;
    const check = () => {
      if (document.visibilityState === "hidden" || !navigator.onLine || account.loading) return;
      const snapshot = account.localSnapshot;
      if (snapshot && snapshot.source !== "local_cache" && snapshot.fetchedAt && Date.now() - snapshot.fetchedAt * 1000 < kFreshMs) return;
      const last = lastAttempt.get(owner) ?? 0;
      if (Date.now() - last <= kFreshMs) return;
      lastAttempt.set(owner, Date.now());
      account.refresh().catch(() => undefined);
    };
    check();
    const timer = window.setInterval(check, 60_000);
    window.addEventListener("focus", check);
    window.addEventListener("online", check);
    document.addEventListener("visibilitychange", check);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", check);
      window.removeEventListener("online", check);
      document.removeEventListener("visibilitychange", check);
    };
  }, [owner, active, account, nowMs]);
}

export function ForYou({ owner, sections, busy, onOpenToday }: { owner: string; sections: readonly string[]; busy: boolean; onOpenToday?: () => void }) {
  const account = useOstrelCloudOptional();
  const nowMs = useTicking(60_000);
  const clock = usePageClock();
  const { list } = watchRepliesOwed(owner);
  const wantsContext = sections.some((s) => s === "calendar" || s === "relationships" || s === "goals");
  useContextFreshness(owner, wantsContext && !busy, nowMs);
  const snapshotMs = account?.localSnapshot?.fetchedAt ? account.localSnapshot.fetchedAt * 1000 : null;
  const context = useMemo(
    () => contextSuggestions({ context: (account?.context ?? null) as Record<string, unknown> | null, snapshotAtMs: snapshotMs, sections, nowMs }),
    [account?.context, snapshotMs, sections, nowMs],
  );
  const replies = useMemo(() => replySuggestions(list?.items ?? [], nowMs), [list, nowMs]);
  const [tokens, setTokens] = useState<Record<string, string>>({});
  const [dismissed, setDismissed] = useState(() => liveDismissals(readStoredJson(dismissedSuggestionsKey(owner)), clock.now()));
  const [collapsed, setCollapsed] = useState(() => readStored(collapsedSuggestionsKey(owner)) === "1");
  const [expanded, setExpanded] = useState(false);

  const keys = useMemo(() => [...context.map((s) => s.key), ...replies.map((s) => s.key)], [context, replies]);
  useEffect(() => {
    let gone = false;
    Promise.all(keys.map(async (key) => [key, await dismissalToken(key)] as const)).then(
      (pairs) => !gone && setTokens(Object.fromEntries(pairs)),
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [keys]);

  const live = liveDismissals(dismissed, clock.now());
  const hidden = (key: string) => !tokens[key] || live[tokens[key]] !== undefined;
  const shownContext = context.filter((s) => !hidden(s.key)).slice(0, 3);
  const shownReplies = replies.filter((s) => !hidden(s.key));
  const total = shownContext.length + shownReplies.length;
  if (total === 0) return null;

  const dismiss = (key: string) => {
    const token = tokens[key];
    if (!token) return;
    const next = addDismissal(readStoredJson(dismissedSuggestionsKey(owner)), token, clock.now());
    writeStored(dismissedSuggestionsKey(owner), JSON.stringify(next));
    setDismissed(next);
  };
  const limit = expanded ? Infinity : 2;
  const replyCards = shownReplies.slice(0, limit);
  const contextCards = shownContext.slice(0, Math.max(0, limit - replyCards.length));
  const more = total - replyCards.length - contextCards.length;
  const snapshot = account?.localSnapshot;
  return (
    <section aria-label="For you" className="os-for-you">
      <button
        type="button"
        className="os-section-toggle"
        aria-expanded={!collapsed}
        onClick={() => {
          writeStored(collapsedSuggestionsKey(owner), collapsed ? "0" : "1");
          setCollapsed(!collapsed);
        }}
      >
        For you <span className="os-count">{total}</span>
      </button>
      {!collapsed ? (
        <>
          {replyCards.map((s) => (
            <ReplyCard key={s.key} owner={owner} suggestion={s} busy={busy} onDismiss={() => dismiss(s.key)} />
          ))}
          {contextCards.length > 0 ? (
            <p className="os-muted os-small">
              A few ideas from your selected Ostrel context. {snapshot?.source === "local_cache" ? "Using saved information" : "Updated"}
              {snapshot?.fetchedAt ? ` ${new Date(snapshot.fetchedAt * 1000).toLocaleString()}` : ""}
            </p>
          ) : null}
          {contextCards.map((s) => (
            <ContextCard key={s.key} owner={owner} suggestion={s} busy={busy} onDismiss={() => dismiss(s.key)} />
          ))}
          {more > 0 ? (
            <Button variant="ghost" size="sm" onClick={() => setExpanded(true)}>
              Show {more} more
            </Button>
          ) : expanded && total > 2 ? (
            <Button variant="ghost" size="sm" onClick={() => setExpanded(false)}>
              Show less
            </Button>
          ) : null}
          <p className="os-muted os-small">Dismissals here last seven days on this computer.</p>
          {account?.desktop && onOpenToday ? (
            <Button variant="link" size="sm" onClick={onOpenToday}>
              Open Today briefing
            </Button>
          ) : null}
        </>
      ) : null}
    </section>
  );
}

function DismissButton({ title, onDismiss }: { title: string; onDismiss(): void }) {
  return (
    <Button variant="ghost" size="sm" aria-label={`Dismiss ${title}`} title="Dismiss on this computer for 7 days" onClick={onDismiss}>
      ×
    </Button>
  );
}

function ContextCard({ owner, suggestion, busy, onDismiss }: { owner: string; suggestion: Suggestion; busy: boolean; onDismiss(): void }) {
  return (
    <article aria-label={suggestion.title} className="os-suggestion">
      <div className="os-card-head">
        <span className="os-row-title os-grow">{suggestion.title}</span>
        <DismissButton title={suggestion.title} onDismiss={onDismiss} />
      </div>
      <p className="os-muted">{suggestion.reason}</p>
      <Button size="sm" disabled={busy} onClick={() => dispatchPageEvent(PageEvents.agentQuestion, { owner, text: suggestion.question })}>
        {suggestion.action}
      </Button>
    </article>
  );
}

function ReplyCard({ owner, suggestion, busy, onDismiss }: { owner: string; suggestion: ReplySuggestion; busy: boolean; onDismiss(): void }) {
  const item = suggestion.item;
  const [panel, setPanel] = useState(false);
  const [linking, setLinking] = useState(false);
  const [who, setWho] = useState(false);
  const name = suggestion.title.replace(/^Reply to /, "");
  const unknown = (item.source === "messages" || item.source === "whatsapp") && !item.personId && !item.contactName?.trim();
  const linked = (person: LinkedContact | null) => {
    if (!person) return;
    setWho(false);
    addHandleText(owner, person, item.source, item.peer, false).finally(notifyRepliesChanged);
  };
  const Dialog = linkSlot.Dialog;
  return (
    <article aria-label={suggestion.title} className="os-suggestion">
      <div className="os-card-head">
        <span className="os-row-title os-grow">{suggestion.title}</span>
        <DismissButton title={suggestion.title} onDismiss={onDismiss} />
      </div>
      <p className="os-muted">{suggestion.reason}</p>
      <div className="os-card-actions">
        <Button size="sm" disabled={busy} onClick={() => setPanel(true)}>
          {item.draft?.trim() ? "Open draft" : "Draft reply"}
        </Button>
        {unknown ? (
          <>
            <Button variant="outline" size="sm" aria-label={`Link ${name} to a contact`} disabled={busy} onClick={() => setLinking(true)}>
              Link to contact
            </Button>
            <Button variant="outline" size="sm" aria-label={`Who is ${name}?`} disabled={busy} onClick={() => setWho(!who)}>
              Who is this?
            </Button>
          </>
        ) : null}
      </div>
      {who && unknown ? (
        <WhoIsThis owner={owner} source={item.source as "messages" | "whatsapp"} peer={item.peer} name={name} onLinked={linked} onClose={() => setWho(false)} />
      ) : null}
      {panel ? <ReplyDraftPanel owner={owner} source={item.source} peer={item.peer} name={name} item={item} onClose={() => setPanel(false)} /> : null}
      {unknown ? (
        <Dialog owner={owner} source={item.source as "messages" | "whatsapp"} peer={item.peer} name={name} open={linking} onOpenChange={setLinking} onChanged={linked} />
      ) : null}
    </article>
  );
}
