"use client";

// The Contacts list of this computer's copy of the owner's contacts, and the
// contact page with details, editing through queued changes, and photos.

import { useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { ErrorBoundary } from "@/components/shell/error_boundary";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { PersonAvatar } from "@/components/shell/person_avatar";
import type { AccountContextValue } from "@/components/account/account_context";
import { useDeveloperMode } from "@/components/settings/developer_mode";
import { contactsRefreshSlot } from "@/components/records/contacts_refresh_seam";
import { queueEdit, QueuedChanges, FIELD_LABELS } from "@/components/records/offline_edits";
import { ContactConversations } from "@/components/records/contact_conversations";
import { AppPhotos } from "@/components/records/app_photos";
import { PageButtons } from "@/components/people/page_buttons";
import { rowTime } from "@/components/readers/reader_kit";

export interface ContactRow {
  id: string;
  name: string;
  relationship?: string | null;
  company?: string | null;
  occupation?: string | null;
  profile_image_url?: string | null;
  instagram_avatar_url?: string | null;
  source_avatar_url?: string | null;
}

interface ContactsAnswer {
  owner?: string;
  rows?: ContactRow[];
  state?: { total?: number; fetchedAt?: number | null; scan?: boolean; progress?: number };
  matched?: number;
  hasMore?: boolean;
}

// "<relationship> · <company> · <occupation>", company and occupation merged
// when equal ignoring case; "Contact" when empty.
export function contactLine(row: Pick<ContactRow, "relationship" | "company" | "occupation">): string {
  const parts = [row.relationship, row.company, row.occupation].map((p) => (p ?? "").trim());
  if (parts[1] && parts[2] && parts[1].toLowerCase() === parts[2].toLowerCase()) parts[2] = "";
  const line = parts.filter(Boolean).join(" · ");
  return line || "Contact";
}

const picture = (row: ContactRow) => row.profile_image_url || row.source_avatar_url || row.instagram_avatar_url || null;

export function ContactsPage({ account }: { account: AccountContextValue }) {
  const owner = account.identity?.sub ?? null;
  const refresh = contactsRefreshSlot.use();
  const developer = useDeveloperMode();
  const [query, setQuery] = useState("");
  const [offset, setOffset] = useState(0);
  const [answer, setAnswer] = useState<ContactsAnswer | null>(null);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState<ContactRow | null>(null);
  const latest = useRef(0);

  useEffect(() => {
    if (!owner) return;
    const mine = ++latest.current;
    const timer = window.setTimeout(() => {
      invoke<ContactsAnswer | null>("read_desktop_contacts", { expectedOwner: owner, query, offset }).then(
        (a) => {
          if (mine !== latest.current || a?.owner !== owner) return;
          setAnswer(a);
          setFailed(false);
        },
        () => mine === latest.current && setFailed(true),
      );
    }, query ? 180 : 0);
    return () => window.clearTimeout(timer);
  }, [owner, query, offset, refresh.revision]);

  if (!owner || !account.desktop) return <p className="os-muted">Connect your Ostrel account in the desktop app to sync Contacts.</p>;
  const state = answer?.state;
  const synced = Boolean(state?.fetchedAt);
  const context = (account.context ?? {}) as Record<string, unknown>;
  const inner = (Array.isArray(context.inner_circle) ? context.inner_circle : []) as Array<Record<string, unknown>>;
  const q = query.trim().toLowerCase();
  const rows: ContactRow[] = synced
    ? answer?.rows ?? []
    : inner
        .map((p) => ({ id: typeof p.id === "string" ? p.id : "", name: String(p.name ?? ""), relationship: typeof p.relationship === "string" ? p.relationship : null, profile_image_url: typeof p.avatar_url === "string" ? p.avatar_url : null }))
        .filter((p) => !q || p.name.toLowerCase().includes(q) || (p.relationship ?? "").toLowerCase().includes(q));
  const matched = answer?.matched ?? rows.length;
  let status = !answer && !failed ? "Opening local contacts…" : synced ? `${state?.total ?? 0} contacts on this computer${q ? ` · ${matched} matches` : ""}` : `${rows.length} contacts from your saved summary · full contact sync has not completed yet`;
  if (state?.scan) status += refresh.syncing ? ` · Syncing ${state.progress ?? 0} records` : ` · Refresh paused at ${state.progress ?? 0} records`;
  if (state?.fetchedAt) status += ` · Updated ${rowTime(state.fetchedAt, Date.now())}`;
  return (
    <div className="os-contacts">
      <header className="os-card-head">
        <div className="os-grow">
          <h1 className="os-page-title">Contacts</h1>
          <p className="os-muted">Your Ostrel contacts, kept on this computer for browsing and search.</p>
        </div>
        <Button variant="outline" size="sm" disabled={refresh.syncing} onClick={() => void refresh.refresh()}>
          {refresh.syncing ? "Syncing…" : "Refresh contacts"}
        </Button>
      </header>
      <input type="search" aria-label="Search contacts" placeholder="Search all your contacts…" maxLength={50} value={query} onChange={(e) => { setQuery(e.target.value); setOffset(0); }} />
      <p className="os-muted">{status}</p>
      {failed ? <p role="alert" className="os-alert">The local Contacts copy could not be opened.</p> : null}
      {refresh.error ? <p role="alert" className="os-alert">{refresh.error}</p> : null}
      {developer && refresh.diagnostic ? <p className="os-muted">Sync diagnostic: {refresh.diagnostic}</p> : null}
      {rows.length === 0 && answer ? (
        <p className="os-muted">{q ? "No matching contacts in your saved contacts." : synced ? "No contacts in your Ostrel account." : "Your first sync has not completed yet."}</p>
      ) : null}
      {rows.map((row, i) => (
        <button key={row.id || `row-${i}`} type="button" className="os-list-row" aria-label={`Open ${row.name}`} title="View contact" onClick={() => setOpen(row)}>
          <PersonAvatar name={row.name} image={picture(row)} size={36} />
          <span className="os-grow">
            <span className="os-row-title">{row.name}</span> <span className="os-muted">{contactLine(row)}</span>
          </span>
        </button>
      ))}
      {synced ? (
        <PageButtons className="os-toolbar" offset={offset} hasMore={answer?.hasMore} onOffset={setOffset}>
          <span className="os-muted">{matched > 0 ? `${offset + 1}–${offset + rows.length} of ${matched}` : ""}</span>
        </PageButtons>
      ) : null}
      {open ? (
        <ModalDialog label="Contact details" onClose={() => setOpen(null)}>
          <h2 className="os-card-title">Contact details</h2>
          <p className="os-muted">Profile, photos and saved Instagram items.</p>
          <ErrorBoundary message="This contact could not open. Try again, or close and reopen it. Your contacts are unchanged.">
            <ContactPage owner={owner} row={open} />
          </ErrorBoundary>
        </ModalDialog>
      ) : null}
    </div>
  );
}

interface ContactDetails {
  owner_id?: string;
  person?: Record<string, unknown> & { id?: string; name?: string };
  photos?: Array<{ id: string; url: string; title?: string }>;
  photos_error?: boolean | string | null;
  photos_limit?: number;
}

const kTiers = [
  ["vip", "VIP"],
  ["normal", "Normal"],
  ["low", "Low"],
] as const;

type ContactForm = { name: string; relationship: string; tier: string; is_favorite: boolean; notes: string };

function formOf(person: Record<string, unknown>): ContactForm {
  return {
    name: String(person.name ?? ""),
    relationship: String(person.relationship ?? ""),
    tier: String(person.tier ?? "normal"),
    is_favorite: person.is_favorite === true,
    notes: String(person.notes ?? ""),
  };
}

export function contactChanges(before: ContactForm, after: ContactForm) {
  const changes: Record<string, unknown> = {};
  const base: Record<string, unknown> = {};
  for (const key of Object.keys(before) as Array<keyof ContactForm>) {
    if (before[key] === after[key]) continue;
    changes[key] = typeof after[key] === "string" && after[key] === "" ? null : after[key];
    base[key] = typeof before[key] === "string" && before[key] === "" ? null : before[key];
  }
  return changes;
}

function ContactPage({ owner, row }: { owner: string; row: ContactRow }) {
  const [data, setData] = useState<ContactDetails | null>(null);
  const [cached, setCached] = useState<number | null>(null);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  const [reload, setReload] = useState(0);
  const [editing, setEditing] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const [form, setForm] = useState<ContactForm | null>(null);
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [photo, setPhoto] = useState<{ url: string; title?: string } | null>(null);

  useEffect(() => {
    if (!row.id) return;
    let gone = false;
    setLoading(true);
    invoke<{ owner?: string; data?: ContactDetails; cached?: { fetchedAt?: number } | null } | null>("read_desktop_contact", { expectedOwner: owner, personId: row.id, allowCached: true }).then(
      (a) => {
        if (gone) return;
        if (a?.owner !== owner || (a.data?.person?.id && a.data.person.id !== row.id)) throw new Error("This contact answer belongs to another record.");
        setData(a.data ?? null);
        setCached(a.cached?.fetchedAt ?? null);
        setError("");
      },
    ).catch((failure) => {
      if (gone) return;
      setError(
        failureText(failure).includes("HTTP 404")
          ? "Contact details are unavailable on this server. Open this contact in the web app, or retry after the service is updated. Your saved Instagram items remain available."
          : "Contact details could not load. Check your connection and retry. The saved contact and Instagram items remain available.",
      );
    }).finally(() => !gone && setLoading(false));
    return () => {
      gone = true;
    };
  }, [owner, row.id, reload]);

  const person = (data?.person ?? {}) as Record<string, unknown>;
  const before = useMemo(() => formOf(person), [data]); // eslint-disable-line react-hooks/exhaustive-deps
  const header = (
    <header className="os-card-head">
      <PersonAvatar name={row.name} image={picture(row)} size={56} />
      <div>
        <div className="os-row-title">{String(person.name ?? row.name)}</div>
        <div className="os-muted">{[row.company, row.occupation].filter(Boolean).join(" · ")}</div>
        <div className="os-muted">{row.relationship || "Contact"}</div>
      </div>
    </header>
  );
  if (!row.id) {
    return (
      <div>
        {header}
        <p className="os-muted">This contact has not finished syncing to Ostrel yet. Refresh contacts, then open it again for details, photos and messages.</p>
      </div>
    );
  }
  const changes = form ? contactChanges(before, form) : {};
  const save = async () => {
    if (!form || busy) return;
    setBusy(true);
    setNote("");
    const base: Record<string, unknown> = { updated_at: person.updated_at ?? null };
    for (const key of Object.keys(changes)) base[key] = (before as Record<string, unknown>)[key] === "" ? null : (before as Record<string, unknown>)[key];
    try {
      const outcome = await queueEdit(owner, "contact", row.id, base, changes);
      setNote(
        outcome === "applied"
          ? "Contact saved to Ostrel."
          : outcome === "conflict"
            ? "This contact changed on Ostrel since you opened it. Choose which version to keep below."
            : "Saved on this computer. It will be checked and sent to Ostrel automatically.",
      );
      setEditing(false);
      setReviewing(false);
      if (outcome === "applied") setReload((n) => n + 1);
    } catch (failure) {
      const text = failureText(failure).trim();
      setNote(text && text.length < 300 ? text : "This change could not be saved on this computer. Try again.");
    } finally {
      setBusy(false);
    }
  };
  const emails = (person.contact_methods as { emails?: string[] } | undefined)?.emails;
  const phones = (person.contact_methods as { phones?: string[] } | undefined)?.phones;
  const birthday = typeof person.birthday === "string" ? person.birthday : "";
  const precision = person.birthday_precision;
  const shownBirthday = !birthday ? "" : precision === "year" ? birthday.slice(0, 4) : precision === "month_day" ? birthday.slice(-5) : birthday;
  const photos = data?.photos ?? [];
  return (
    <div>
      {header}
      {loading ? <p className="os-muted">Loading contact details…</p> : null}
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
      {cached ? (
        <p className="os-notice">Offline. Showing details saved on this computer {rowTime(cached, Date.now())}. Edits are kept here and checked against Ostrel before they are sent.</p>
      ) : null}
      <QueuedChanges owner={owner} kind="contact" record={row.id} titles={{ [row.id]: row.name }} />
      <div className="os-card-actions">
        <Button variant="outline" size="sm" disabled={!data} onClick={() => { setForm(before); setEditing(true); setReviewing(false); }}>
          Edit contact
        </Button>
        <Button variant="ghost" size="sm" onClick={() => setReload((n) => n + 1)}>
          Reload details
        </Button>
        <Button variant="ghost" size="sm" onClick={() => invoke("open_ostrel_contact", { personId: row.id }).catch(() => setNote("The web contact could not open. Try again."))}>
          More options & photo uploads in web app
        </Button>
      </div>
      {editing && form ? (
        <form aria-label="Edit contact" onSubmit={(e) => e.preventDefault()}>
          <label className="os-field">
            Name
            <input value={form.name} maxLength={120} onChange={(e) => setForm({ ...form, name: e.target.value })} />
          </label>
          <label className="os-field">
            Relationship
            <input value={form.relationship} maxLength={200} onChange={(e) => setForm({ ...form, relationship: e.target.value })} />
          </label>
          <label className="os-field">
            Priority
            <select value={form.tier} onChange={(e) => setForm({ ...form, tier: e.target.value })}>
              {kTiers.map(([v, l]) => (
                <option key={v} value={v}>
                  {l}
                </option>
              ))}
              {!kTiers.some(([v]) => v === before.tier) ? <option value={before.tier}>{before.tier}</option> : null}
            </select>
          </label>
          <label className="os-field-row">
            <input type="checkbox" checked={form.is_favorite} onChange={(e) => setForm({ ...form, is_favorite: e.target.checked })} /> Favorite
          </label>
          <label className="os-field">
            Notes
            <textarea value={form.notes} onChange={(e) => setForm({ ...form, notes: e.target.value })} />
          </label>
          {reviewing ? (
            <section aria-label="Review contact changes">
              {Object.keys(changes).length === 0 ? <p>No changes to save.</p> : null}
              {Object.entries(changes).map(([k, v]) => (
                <p key={k}>
                  {FIELD_LABELS[k] ?? k}: {v === null ? "Clear this field" : v === true ? "Yes" : v === false ? "No" : String(v)}
                </p>
              ))}
              <Button disabled={busy || Object.keys(changes).length === 0} onClick={() => void save()}>
                {busy ? "Saving…" : "Save changes"}
              </Button>
            </section>
          ) : (
            <Button disabled={!form.name.trim()} onClick={() => setReviewing(true)}>
              Review changes
            </Button>
          )}
          <Button variant="ghost" onClick={() => { setEditing(false); setReviewing(false); }}>
            Cancel editing
          </Button>
        </form>
      ) : null}
      {note ? <p role="status" className="os-status-line">{note}</p> : null}
      {data ? (
        <dl className="os-details">
          <dt>Email</dt>
          <dd>{emails?.length ? emails.join(", ") : String(person.email ?? "")}</dd>
          <dt>Phone</dt>
          <dd>{phones?.length ? phones.join(", ") : String(person.phone ?? "")}</dd>
          <dt>Location</dt>
          <dd>{String(person.location ?? "")}</dd>
          <dt>Birthday</dt>
          <dd>{shownBirthday}</dd>
          <dt>Instagram</dt>
          <dd>{String(person.instagram ?? "")}</dd>
          <dt>Notes</dt>
          <dd>{String(person.notes ?? "")}</dd>
        </dl>
      ) : null}
      {data ? (
        <section aria-label="Photos">
          <h3 className="os-section-label">Photos</h3>
          {photo ? (
            <div>
              {/* eslint-disable-next-line @next/next/no-img-element */}
              <img src={photo.url} alt={photo.title ?? "Contact photo"} />
              <Button variant="ghost" size="sm" onClick={() => setPhoto(null)}>
                Back to photos
              </Button>
            </div>
          ) : (
            <div className="os-photo-row">
              {photos.map((p) => (
                <button key={p.id} type="button" aria-label={`Open ${p.title || "contact photo"}`} onClick={() => setPhoto(p)}>
                  {/* eslint-disable-next-line @next/next/no-img-element */}
                  <img src={p.url} alt="" width={64} height={64} />
                </button>
              ))}
            </div>
          )}
          {data.photos_error ? <p className="os-muted">Some photos could not load. Reload details to try again.</p> : null}
          {photos.length === 0 ? <p className="os-muted">No photos saved for this contact yet.</p> : null}
          {data.photos_limit ? <p className="os-muted">Up to {data.photos_limit} photos. Add photos or manage the full gallery in the web app.</p> : null}
        </section>
      ) : null}
      {data ? <AppPhotos owner={owner} personId={row.id} name={row.name} hasPhoto={Boolean(person.profile_image_url)} onSaved={() => setReload((n) => n + 1)} /> : null}
      <ContactConversations owner={owner} personId={row.id} name={row.name} />
    </div>
  );
}
