"use client";

// Changes queued on this computer for events and contacts: queuing one, and the
// list of those waiting with their state and the owner's choices.

import { useCallback, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { useOfflineEditsRevision } from "@/components/records/offline_sync";

export interface OfflineEdit {
  id: string;
  kind: "event" | "contact";
  record: string;
  state: "pending" | "conflict" | "failed";
  error?: string;
  changes: Record<string, unknown>;
  base: Record<string, unknown>;
  remote?: Record<string, unknown> | null;
  conflicts?: string[];
  updatedAt?: number;
}

export const FIELD_LABELS: Record<string, string> = {
  title: "Title",
  event_date: "Date",
  event_time: "Time",
  end_date: "End date",
  end_time: "End time",
  location: "Location",
  description: "Description",
  timezone: "Time zone",
  name: "Name",
  relationship: "Relationship",
  notes: "Notes",
  tier: "Priority",
  is_favorite: "Favorite",
};

const kMergeable = new Set(["notes", "description", "relationship", "location", "title", "name"]);

export function editStatus(edit: OfflineEdit): string {
  if (edit.state === "conflict") {
    return edit.remote
      ? "Changed on Ostrel since you edited it. Choose which version to keep for each field."
      : "Ostrel could not find this record. It may have been deleted, or moved to another day on another device.";
  }
  if (edit.state === "failed") {
    return edit.error === "not_confirmed"
      ? "Ostrel did not confirm this change. Retry it or discard it."
      : "Ostrel did not accept this change. Check the values, then retry or discard it.";
  }
  switch (edit.error) {
    case "needs_access":
      return "Saved on this computer. Reconnect calendar & contact access in Account to send it.";
    case "busy":
      return "Saved on this computer. Waiting for another Ostrel operation to finish.";
    case "offline":
      return "Saved on this computer. Ostrel is unreachable; it will be checked and sent automatically when you are back online.";
    default:
      return "Saved on this computer. Waiting to be checked and sent to Ostrel.";
  }
}

const shown = (value: unknown) => (value === true ? "Yes" : value === false ? "No" : value === null || value === undefined || value === "" ? "Empty" : String(value));

export type Choice = "mine" | "theirs" | { value: string };

// Whether the choices can be applied: every conflict chosen, and a merged
// title or name not blank.
export function canApply(edit: OfflineEdit, choices: Record<string, Choice | undefined>): boolean {
  return (edit.conflicts ?? []).every((field) => {
    const choice = choices[field];
    if (!choice) return false;
    if (typeof choice === "object" && (field === "title" || field === "name")) return choice.value.trim() !== "";
    return true;
  });
}

// Queues a change and syncs once; the outcome for the new edit.
export async function queueEdit(owner: string, kind: "event" | "contact", record: string, base: Record<string, unknown>, changes: Record<string, unknown>) {
  const answer = await invoke<{ owner?: string; edit?: { id?: string } } | null>("queue_offline_edit", { expectedOwner: owner, kind, record, base, changes });
  if (answer?.owner !== owner) throw new Error("Ostrel account changed");
  const id = answer.edit?.id;
  try {
    const sync = await invoke<{ owner?: string; results?: Array<{ id: string; outcome: string }> } | null>("sync_offline_edits", { expectedOwner: owner });
    const outcome = sync?.owner === owner ? sync.results?.find((r) => r.id === id)?.outcome : undefined;
    return outcome === "applied" || outcome === "conflict" ? outcome : "queued";
  } catch {
    return "queued";
  }
}

export function QueuedChanges({ owner, kind, record, titles }: { owner: string; kind: "event" | "contact"; record: string | null; titles: Record<string, string> }) {
  const [edits, setEdits] = useState<OfflineEdit[]>([]);
  const { revision } = useOfflineEditsRevision();
  const load = useCallback(() => {
    invoke<{ owner?: string; edits?: OfflineEdit[] } | null>("list_offline_edits", { expectedOwner: owner, kind, record }).then(
      (a) => a?.owner === owner && setEdits(Array.isArray(a.edits) ? a.edits : []),
      () => undefined,
    );
  }, [owner, kind, record]);
  useEffect(load, [load, revision]);
  if (edits.length === 0) return null;
  return (
    <section aria-label="Changes waiting to sync" className="os-card">
      <h2 className="os-card-title">Changes waiting to sync</h2>
      {edits.map((edit) => (
        <QueuedChange key={edit.id} owner={owner} edit={edit} title={titles[edit.record] ?? (typeof edit.changes.title === "string" ? edit.changes.title : "")} onDone={load} />
      ))}
    </section>
  );
}

function QueuedChange({ owner, edit, title, onDone }: { owner: string; edit: OfflineEdit; title: string; onDone(): void }) {
  const { sync } = useOfflineEditsRevision();
  const [choices, setChoices] = useState<Record<string, Choice | undefined>>({});
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const act = async (command: string, extra: Record<string, unknown> = {}) => {
    setBusy(true);
    setError("");
    try {
      await invoke(command, { expectedOwner: owner, id: edit.id, ...extra });
      await sync();
      onDone();
    } catch (failure) {
      const text = failureText(failure).trim();
      setError(text && text.length < 300 ? text : "This change could not be updated. It is still saved on this computer.");
    } finally {
      setBusy(false);
    }
  };
  const conflict = edit.state === "conflict";
  const found = Boolean(edit.remote);
  return (
    <article aria-label={title ? `Queued change to ${title}` : "Queued change"} className="os-queued-change">
      <div className="os-row-title">{title || "Queued change"}</div>
      <p className="os-muted">{editStatus(edit)}</p>
      {!conflict
        ? Object.entries(edit.changes).map(([field, value]) => (
            <p key={field}>
              {FIELD_LABELS[field] ?? field}: {shown(value)}
            </p>
          ))
        : (edit.conflicts ?? []).map((field) => {
            const label = FIELD_LABELS[field] ?? field;
            const choice = choices[field];
            const set = (c: Choice) => setChoices({ ...choices, [field]: c });
            return (
              <fieldset key={field} aria-label={label}>
                <legend>{label}</legend>
                <p>Your change: {shown(edit.changes[field])}</p>
                <p>
                  {found ? "Now on Ostrel" : "On Ostrel"}: {found ? shown(edit.remote?.[field]) : "Not found"}
                </p>
                <Button variant="outline" size="sm" aria-pressed={choice === "mine"} onClick={() => set("mine")}>
                  {found ? "Keep mine" : "Send mine anyway"}
                </Button>
                <Button variant="outline" size="sm" aria-pressed={choice === "theirs"} onClick={() => set("theirs")}>
                  {found ? "Keep Ostrel version" : "Drop my change"}
                </Button>
                {found && kMergeable.has(field) ? (
                  <Button
                    variant="outline"
                    size="sm"
                    aria-pressed={typeof choice === "object"}
                    onClick={() => set({ value: [shown(edit.remote?.[field]), shown(edit.changes[field])].filter((t) => t !== "Empty").join("\n\n") })}
                  >
                    Merge
                  </Button>
                ) : null}
                {typeof choice === "object" ? (
                  <label className="os-field">
                    Merged {label}
                    <textarea rows={field === "notes" || field === "description" ? 5 : 2} value={choice.value} onChange={(e) => set({ value: e.target.value })} />
                  </label>
                ) : null}
              </fieldset>
            );
          })}
      <div className="os-card-actions">
        {conflict ? (
          <Button size="sm" disabled={busy || !canApply(edit, choices)} onClick={() => void act("resolve_offline_edit", { choices })}>
            Apply choices
          </Button>
        ) : null}
        {edit.state === "failed" ? (
          <Button size="sm" disabled={busy} onClick={() => void act("retry_offline_edit")}>
            Retry change
          </Button>
        ) : null}
        <Button variant="ghost" size="sm" disabled={busy} onClick={() => void act("discard_offline_edit")}>
          Discard my change
        </Button>
      </div>
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
    </article>
  );
}
