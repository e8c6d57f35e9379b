"use client";

// The log of past auto-replies, kept on this computer: who, the outcome and
// when, the text of what went out and the reason of what did not.

import { kMaxLogRows, logWhen, stateLabel, type AutoReplyRecord } from "@/components/auto_reply/auto_reply_rules";

const TONES: Record<string, string> = { sent: "os-tone-good", unknown: "os-tone-warn", failed: "os-tone-warn" };

export const kLogWithoutSending =
  "Kept on this computer only: replies that were cancelled or waited for you. Nothing is auto-sent here: sending iMessages is not available on Linux.";

export function AutoReplyLog({ records, canSend = true }: { records: AutoReplyRecord[]; canSend?: boolean }) {
  return (
    <section aria-label="Auto-replies">
      <h4>Auto-replies</h4>
      <p className="os-muted">
        {canSend ? "Kept on this computer only: every auto-sent message with who and when, plus replies that were cancelled or waited for you." : kLogWithoutSending}
      </p>
      <ul className="ostrel-auto-reply-log">
        {records.slice(0, kMaxLogRows).map((record) => (
          <li key={record.id}>
            <span className="os-row-title">{record.name?.trim() || "Someone"}</span> <span className={TONES[record.state] ?? ""}>{stateLabel(record.state)}</span>{" "}
            <span className="os-muted">{logWhen(record.sentAt ?? record.updatedAt)}</span>
            {(record.state === "sent" || record.state === "unknown") && record.text && <p>{record.text}</p>}
            {record.reason && <p className="os-muted">{record.reason}</p>}
          </li>
        ))}
      </ul>
    </section>
  );
}
