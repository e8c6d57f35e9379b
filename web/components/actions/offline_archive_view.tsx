"use client";

// "Offline archive & actions" of the account settings: the data-action
// access, the encrypted offline copy of the account's records, the saved
// changes to resume and a change composed by hand.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText, shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { rowDateTime } from "@/components/readers/reader_kit";
import { cancelConnection, connectPermission } from "@/components/actions/action_access";
import { ProposedChangeCard } from "@/components/actions/proposed_change_card";
import {
  archiveSyncFailure,
  bareTool,
  handArgs,
  structuredOf,
  type AccessState,
  type ExecutionResult,
  type HandAction,
} from "@/components/actions/proposed_change";

interface Collection {
  collection: string;
  row_count: number;
}

interface ArchiveStatus {
  owner: string;
  archive?: { exportedAt?: string | number; manifest?: Collection[] } | null;
  available?: Collection[] | null;
  partial?: { exportedAt?: string | number; unavailable?: string[] } | null;
}

interface SavedAction {
  id: string;
  request: { tool: string; args: Record<string, unknown> };
  completed?: boolean;
}

type Kind = "archive" | "goals" | "tools";

const kWaitingNames: Record<Kind, string> = { goals: "goal tools", archive: "offline archive", tools: "calendar and contact" };
const kFallback = "Ostrel could not complete this operation.";

// In the lists' form, with the clock time.
const timeText = (value: string | number | undefined) => {
  const ms = timeValue(value);
  return Number.isFinite(ms) ? rowDateTime(ms / 1000, Date.now()) : "";
};
const timeValue = (value: string | number | undefined) =>
  value === undefined ? -Infinity : new Date(typeof value === "number" && value < 1e12 ? value * 1000 : value).getTime();
const spaced = (text: string) => text.replace(/_/g, " ");

export function OfflineArchiveView({ owner }: { owner: string }) {
  return <ArchiveView key={owner} owner={owner} />;
}

function ArchiveView({ owner }: { owner: string }) {
  const [access, setAccess] = useState<AccessState | null>(null);
  const [status, setStatus] = useState<ArchiveStatus | null>(null);
  const [saved, setSaved] = useState<SavedAction[]>([]);
  const [loadError, setLoadError] = useState("");
  const [connecting, setConnecting] = useState<Kind | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState("");
  const [error, setError] = useState("");
  const [rows, setRows] = useState<{ collection: string; rows: unknown[] } | null>(null);
  const [openSaved, setOpenSaved] = useState<SavedAction | null>(null);
  const request = useRef(0);
  const running = useRef(false);

  const load = useCallback(async () => {
    const ticket = ++request.current;
    try {
      const [a, s, actions] = await Promise.all([
        invoke<AccessState>("ostrel_permission_status", { expectedOwner: owner }),
        invoke<ArchiveStatus>("desktop_archive_status", { expectedOwner: owner }),
        invoke<{ owner?: string; actions?: SavedAction[] }>("desktop_saved_actions", { expectedOwner: owner }),
      ]);
      if (ticket !== request.current) return null;
      if (a?.owner !== owner || s?.owner !== owner) throw new Error("");
      setAccess(a);
      setStatus(s);
      setSaved(actions?.owner === owner && Array.isArray(actions.actions) ? actions.actions : []);
      setLoadError("");
      return a;
    } catch {
      if (ticket === request.current) setLoadError("Data permissions or encrypted storage could not be loaded.");
      return null;
    }
  }, [owner]);

  useEffect(() => {
    void load();
    const again = () => void load();
    window.addEventListener("focus", again);
    return () => {
      request.current += 1;
      window.removeEventListener("focus", again);
    };
  }, [load]);

  // Runs one action of the view at a time.
  const once = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const sync = () =>
    once(async () => {
      setMessage("");
      try {
        const answer = await invoke<ArchiveStatus>("sync_desktop_archive", { expectedOwner: owner });
        if (answer?.owner !== owner) return;
        setStatus(answer);
        setRows(null);
        setMessage(
          answer.archive
            ? "Your offline archive is saved on this computer."
            : "Available collections were saved. Some collections are not ready on the server yet.",
        );
      } catch (failure) {
        setError(archiveSyncFailure(failureText(failure)));
      }
    });

  const connect = async (kind: Kind) => {
    if (connecting) return;
    setConnecting(kind);
    setError("");
    try {
      await connectPermission(owner, kind);
    } catch (failure) {
      setError(shownFailure(failure, kFallback));
    } finally {
      setConnecting(null);
    }
    const now = await load();
    if (kind === "archive" && now?.archive === true) await sync();
  };

  const showRows = (collection: string) =>
    once(async () => {
      try {
        const answer = await invoke<{ rows?: unknown[] } | unknown[]>("desktop_archive_rows", { expectedOwner: owner, collection, offset: 0 });
        const list = Array.isArray(answer) ? answer : Array.isArray(answer?.rows) ? answer.rows : [];
        setRows({ collection, rows: list.slice(0, 25) });
      } catch (failure) {
        setError(shownFailure(failure, kFallback));
      }
    });

  if (loadError) return <p role="alert">{loadError}</p>;
  if (!access || !status) return null;

  const collections = (status.available && status.available.length ? status.available : status.archive?.manifest) ?? [];
  const incomplete =
    status.partial && (!status.archive || timeValue(status.partial.exportedAt) > timeValue(status.archive.exportedAt));
  return (
    <div className="ostrel-offline-archive">
      {connecting && (
        <div role="status">
          <p>
            Finish approving {kWaitingNames[connecting]} access in your browser, then return to Ostrel. Archive access does not enable
            goal writes.
          </p>
          <Button variant="outline" onClick={cancelConnection}>
            Cancel connection
          </Button>
        </div>
      )}
      <section aria-label="Offline archive">
        <h3>Offline archive</h3>
        <p className="os-muted">
          Keep your Ostrel records encrypted on this computer, with the last sync time. Sync downloads records and media references, not
          original photo/video files. Your archive is never sent to a model automatically. Choose Sync archive now to download the latest
          snapshot.
        </p>
        {access.archive ? (
          <>
            <Button disabled={busy || connecting !== null} onClick={() => void sync()}>
              {busy ? "Working…" : "Sync archive now"}
            </Button>
            <Button variant="outline" disabled={connecting !== null} onClick={() => void connect("archive")}>
              Review archive access
            </Button>
          </>
        ) : (
          <Button disabled={connecting !== null} onClick={() => void connect("archive")}>
            {connecting === "archive" ? "Waiting for archive access…" : "Enable archive access"}
          </Button>
        )}
        {message && <p role="status">{message}</p>}
        <p>{status.archive ? `Complete snapshot: ${timeText(status.archive.exportedAt)}` : "No complete snapshot yet. Available collections are shown below."}</p>
        <div className="ostrel-archive-collections">
          {collections.map((c) => (
            <Button key={c.collection} variant="outline" size="sm" disabled={busy} onClick={() => void showRows(c.collection)}>
              {`${spaced(c.collection)} · ${c.row_count}`}
            </Button>
          ))}
        </div>
        {rows && (
          <div>
            <p>{`${rows.collection} · first 25 records`}</p>
            <pre>{JSON.stringify(rows.rows, null, 2)}</pre>
          </div>
        )}
        {incomplete && (
          <p>
            Latest refresh was incomplete ({(status.partial?.unavailable ?? []).join(", ")} unavailable). Available collections were
            refreshed; unavailable collections keep their previous saved data. The previous complete snapshot is preserved.
          </p>
        )}
        <p className="os-muted">Large archives are not supported by this preview yet. If yours exceeds 3 MB, the current saved copy stays intact.</p>
      </section>
      <section aria-label="Goals in chat">
        <h3>Goals in chat</h3>
        <p className="os-muted">
          Connect Ostrel goal tools to read goal IDs, create goals and review progress changes in chat. Ostrel currently requires broad
          life-context read/write consent for these tools; calendar and contacts in chat are unaffected. No delete access is requested.
          Select Goals in chat context to share goal records with your assistant.
        </p>
        <Button variant="outline" disabled={connecting !== null} onClick={() => void connect("goals")}>
          {connecting === "goals" ? "Waiting for goal access…" : access.goals ? "Review goal access" : "Connect goal tools"}
        </Button>
      </section>
      <section aria-label="Calendar & contacts">
        <h3>Calendar & contacts</h3>
        {access.tools ? (
          <p className="os-muted">
            Creating and editing events and contacts is part of your Ostrel sign-in. Each change is reviewed and saved through Ostrel’s
            existing tools.
          </p>
        ) : (
          <>
            <p className="os-muted">
              Sign in to the full Ostrel app on this computer, or connect below, to create and edit events and contacts. Each change is reviewed
              and saved through Ostrel’s existing tools.
            </p>
            <Button variant="outline" disabled={connecting !== null} onClick={() => void connect("tools")}>
              Connect calendar & contacts
            </Button>
          </>
        )}
      </section>
      {saved.length > 0 && (
        <details className="ostrel-saved-changes">
          <summary>Saved changes · resume or inspect</summary>
          {saved.map((action) => (
            <Button key={action.id} variant="ghost" size="sm" onClick={() => setOpenSaved(action)}>
              {`${spaced(bareTool(action.request.tool))} · ${action.completed ? "receipt saved" : "not confirmed"}`}
            </Button>
          ))}
        </details>
      )}
      {openSaved && <ProposedChangeCard owner={owner} tool={openSaved.request.tool} args={openSaved.request.args} savedId={openSaved.id} />}
      {access.tools && <ChangeByHand owner={owner} />}
      {error && <p role="alert">{error}</p>}
    </div>
  );
}

const HAND_ACTIONS: Array<{ value: HandAction; label: string }> = [
  { value: "log_event", label: "Create event" },
  { value: "update_event", label: "Update event" },
  { value: "create_person", label: "Create contact" },
  { value: "update_person", label: "Update contact" },
];

interface FoundRecord {
  id?: string;
  name?: string;
  title?: string;
  date?: string;
  event_date?: string;
}

function ChangeByHand({ owner }: { owner: string }) {
  const [action, setAction] = useState<HandAction>("log_event");
  const [fields, setFields] = useState({ recordId: "", title: "", date: "", text: "" });
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<FoundRecord[]>([]);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<{ tool: HandAction; args: Record<string, string> } | null>(null);
  const events = action === "log_event" || action === "update_event";
  const update = action === "update_event" || action === "update_person";
  const keep = update ? " (leave blank to keep)" : "";
  const set = (name: keyof typeof fields) => (event: { target: { value: string } }) => setFields((f) => ({ ...f, [name]: event.target.value }));

  const search = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      const kind = events ? "events" : "people";
      const answer = await invoke<ExecutionResult>("desktop_find_records", { expectedOwner: owner, kind, query });
      if (answer?.isError) throw new Error("Ostrel could not search these records. Check the connection permissions.");
      const list = structuredOf(answer ?? {})?.[kind];
      setFound(Array.isArray(list) ? (list as FoundRecord[]) : []);
    } catch (failure) {
      setError(shownFailure(failure, kFallback));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section aria-label="Change by hand" className="ostrel-change-by-hand">
      <label>
        <span>Action</span>
        <select
          value={action}
          onChange={(event) => {
            setAction(event.target.value as HandAction);
            setFields({ recordId: "", title: "", date: "", text: "" });
            setFound([]);
            setPreview(null);
          }}
        >
          {HAND_ACTIONS.map((a) => (
            <option key={a.value} value={a.value}>
              {a.label}
            </option>
          ))}
        </select>
      </label>
      {update && (
        <>
          <label>
            <span>Find the exact record</span>
            <input value={query} onChange={(event) => setQuery(event.target.value)} />
          </label>
          <Button variant="outline" disabled={busy} onClick={() => void search()}>
            Search Ostrel
          </Button>
          <label>
            <span>Record to update</span>
            <select value={fields.recordId} onChange={set("recordId")}>
              <option value="">Choose a record</option>
              {found
                .filter((r) => typeof r.id === "string")
                .map((r) => (
                  <option key={r.id} value={r.id}>
                    {[r.name ?? r.title ?? "", r.date ?? r.event_date ?? ""].filter(Boolean).join(" · ")}
                  </option>
                ))}
            </select>
          </label>
        </>
      )}
      <label>
        <span>{(events ? "Title" : "Name") + keep}</span>
        <input value={fields.title} onChange={set("title")} />
      </label>
      {events && (
        <label>
          <span>{"Date" + keep}</span>
          <input value={fields.date} onChange={set("date")} />
        </label>
      )}
      <label>
        <span>{(events ? "Description" : "Notes") + " (replaces the field; blank keeps it on updates)"}</span>
        <textarea value={fields.text} onChange={set("text")} />
      </label>
      <Button
        variant="outline"
        disabled={update && !fields.recordId}
        onClick={() => {
          const args = handArgs(action, fields);
          if (args) setPreview({ tool: action, args });
        }}
      >
        Preview change
      </Button>
      {error && <p role="alert">{error}</p>}
      {preview && <ProposedChangeCard owner={owner} tool={preview.tool} args={preview.args} />}
    </section>
  );
}
