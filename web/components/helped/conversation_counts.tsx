"use client";

// "Conversations Ostrel helped with": every assisted send attempt of the
// period, counted once per conversation, with the owner's reports of wrong
// sends. Reporting asks first; undoing a report does not.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { Pills } from "@/components/shell/pills";
import { opensInItsApp } from "@/components/readers/source_files";
import { attemptLine, countsFor, helpedLine, PERIODS, type ConversationCounts, type CountEntry, type PeriodDays } from "@/components/helped/helped_rules";

export function ConversationCountsSection({ owner }: { owner: string }) {
  const [open, setOpen] = useState(false);
  return (
    <section className="os-card ostrel-conversation-counts" aria-label="Conversations Ostrel helped with">
      <h3 className="os-card-title">Conversations Ostrel helped with</h3>
      <p className="os-muted">Drafts you sent, automatic replies and clone replies, counted once per conversation on this computer.</p>
      {open ? (
        <CountsView owner={owner} />
      ) : (
        <Button variant="outline" size="sm" onClick={() => setOpen(true)}>
          Show conversation counts
        </Button>
      )}
    </section>
  );
}

function CountsView({ owner }: { owner: string }) {
  const [days, setDays] = useState<PeriodDays>(1);
  const [held, setHeld] = useState<{ counts: ConversationCounts; days: PeriodDays } | null>(null);
  const [error, setError] = useState("");
  const [asking, setAsking] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [rowError, setRowError] = useState("");
  const request = useRef(0);

  const load = useCallback(() => {
    const ticket = ++request.current;
    invoke<unknown>("conversation_counts", { expectedOwner: owner, days }).then(
      (answer) => {
        if (ticket !== request.current) return;
        const counts = countsFor(answer, owner);
        setHeld(counts ? { counts, days } : null);
        setError(counts ? "" : "Conversation counts could not be loaded. Try again.");
      },
      () => {
        if (ticket === request.current) setError("Conversation counts could not be loaded. Try again.");
      },
    );
  }, [owner, days]);
  useEffect(() => {
    load();
    return () => {
      request.current += 1;
    };
  }, [load]);

  const report = async (entry: CountEntry, reported: boolean) => {
    if (saving) return;
    setSaving(true);
    setRowError("");
    try {
      await invoke("conversation_wrong_send", { expectedOwner: owner, messageId: entry.messageId, reported });
      setAsking(null);
      load();
    } catch {
      setRowError("The report could not be saved. Try again.");
    } finally {
      setSaving(false);
    }
  };
  const openConversation = (entry: CountEntry) =>
    invoke("open_reply_app", { expectedOwner: owner, source: entry.source, peer: entry.peer }).catch(() => setRowError("The conversation could not be opened."));

  const counts = held && held.days === days ? held.counts : null;
  return (
    <div className="ostrel-helped-view">
      <Pills
        label="Counts period"
        value={days}
        choices={PERIODS}
        disabled={saving}
        onChange={(next) => {
          setAsking(null);
          setDays(next);
        }}
      />
      {counts ? (
        <>
          <p>{helpedLine("Ostrel", counts.helped, counts.wrappedUp)}</p>
          <p className="os-muted">
            {`${counts.wrongSendReports ?? 0} wrong sends reported in this period · target 0. Reports are your feedback; an absence of reports does not verify every send.`}
          </p>
          <p className="os-muted">
            Helped requires a recorded submission; delivery is unverified. Wrapped up means a recorded reply closed the request, a Mission reached
            its goal, or you marked a clone conversation wrapped. Copied drafts, manual messages and composer handoffs do not count as helped.
          </p>
          {counts.historyIncomplete && (
            <p className="os-muted">Sends without a recorded generated origin or completion time are excluded. Earlier assistance may be missing.</p>
          )}
          {(counts.unconfirmed ?? 0) > 0 && (
            <p className="os-warning">{`${counts.unconfirmed} conversations have unresolved send outcomes across all dates. Check the conversation before sending again.`}</p>
          )}
          {(counts.handoffs ?? 0) > 0 && <p className="os-muted">{`${counts.handoffs} conversations were handed off to a composer in this period; sending is unverified.`}</p>}
          {counts.entries.length === 0 ? (
            <p className="os-muted">No recorded assisted send attempts to review.</p>
          ) : (
            <ul>
              {counts.entries.map((entry) => (
                <li key={entry.messageId}>
                  <span className="os-row-title">{entry.peer}</span> <span className="os-muted">{attemptLine(entry)}</span>
                  {entry.reported && <p className="os-muted">You reported this attempt as a wrong send.</p>}
                  <div className="os-row">
                    {opensInItsApp(entry.source) && (
                      <Button variant="ghost" size="sm" onClick={() => void openConversation(entry)}>
                        Open conversation
                      </Button>
                    )}
                    {entry.reported ? (
                      <Button variant="ghost" size="sm" disabled={saving} onClick={() => void report(entry, false)}>
                        Undo report
                      </Button>
                    ) : (
                      <Button variant="ghost" size="sm" disabled={saving} onClick={() => setAsking(entry.messageId)}>
                        Report wrong send
                      </Button>
                    )}
                  </div>
                  {asking === entry.messageId && (
                    <div role="group" aria-label="Record a wrong send">
                      <p>{`Record this attempt to ${entry.peer} as a wrong send? This saves your feedback and does not unsend a message.`}</p>
                      <Button variant="ghost" size="sm" disabled={saving} onClick={() => setAsking(null)}>
                        Keep unchanged
                      </Button>
                      <Button size="sm" disabled={saving} onClick={() => void report(entry, true)}>
                        Record wrong send
                      </Button>
                    </div>
                  )}
                </li>
              ))}
            </ul>
          )}
          {counts.entriesLimited && <p className="os-muted">Showing 200 recent or unresolved attempts. Counts include all recorded attempts.</p>}
        </>
      ) : (
        !error && <p className="os-muted">Loading conversation counts…</p>
      )}
      {error && <p role="alert">{error}</p>}
      {rowError && <p role="alert">{rowError}</p>}
      <Button variant="ghost" size="sm" onClick={load}>
        Refresh counts
      </Button>
    </div>
  );
}
