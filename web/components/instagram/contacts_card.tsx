"use client";

// "Contacts with Instagram": the owner's contacts that carry Instagram user
// names, searchable, each name a button that opens that person.

import { useState } from "react";
import { Button } from "@/components/shell/button";
import { useContactsRefresh } from "@/components/people/contacts_refresh";
import { kDirectoryPage, useDirectorySearch } from "@/components/people/contact_directory";
import { ContactAvatar } from "@/components/readers/reader_parts";

export function InstagramContactsCard({ owner, onChoose }: { owner: string | null; onChoose(username: string): void }) {
  const refresh = useContactsRefresh();
  const [query, setQuery] = useState("");
  const [offset, setOffset] = useState(0);
  const { answer, failed } = useDirectorySearch(owner ?? "", Boolean(owner), query, offset, refresh.revision, { instagramOnly: true, instagramUsername: null });
  const rows = answer?.rows ?? [];
  return (
    <section className="os-card" aria-label="Contacts with Instagram">
      <h2 className="os-card-title">
        Contacts with Instagram{answer ? ` · ${rows.length + offset}` : ""}
      </h2>
      <p className="os-muted">Instagram accounts saved in your Ostrel contacts.</p>
      <div className="os-row">
        <input
          type="search"
          aria-label="Search contacts with Instagram"
          placeholder="Search names or usernames…"
          maxLength={50}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setOffset(0);
          }}
        />
        <Button variant="outline" size="sm" disabled={refresh.syncing} onClick={() => void refresh.refresh()}>
          {refresh.syncing ? "Syncing…" : "Refresh contacts"}
        </Button>
      </div>
      {failed ? (
        <p role="alert" className="os-alert">
          Contacts could not open. Refresh contacts and try again.
        </p>
      ) : refresh.error ? (
        <p role="alert" className="os-alert">
          {refresh.error}
        </p>
      ) : null}
      {!answer && !failed ? <p className="os-muted">Loading contacts…</p> : null}
      {answer && rows.length === 0 ? <p className="os-muted">No matching contacts with Instagram accounts. Refresh contacts to load saved usernames.</p> : null}
      <ul className="os-list">
        {rows.map((row) => (
          <li key={row.id} className="os-ig-person-row">
            <ContactAvatar owner={owner} name={row.name} webPicture={row.profile_image_url ?? null} size={40} />
            <span className="os-grow">
              <span className="os-row-title">{row.name}</span> <span className="os-muted">{row.relationship || "Ostrel contact"}</span>
            </span>
            {(row.instagram_usernames ?? []).map((u) => (
              <Button key={u} variant="outline" size="sm" onClick={() => onChoose(u)}>
                @{u}
              </Button>
            ))}
          </li>
        ))}
      </ul>
      {offset > 0 || answer?.hasMore ? (
        <div className="os-row">
          <Button variant="ghost" size="sm" disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - kDirectoryPage))}>
            Previous
          </Button>
          <Button variant="ghost" size="sm" disabled={!answer?.hasMore} onClick={() => setOffset(offset + kDirectoryPage)}>
            Next
          </Button>
        </div>
      ) : null}
    </section>
  );
}
