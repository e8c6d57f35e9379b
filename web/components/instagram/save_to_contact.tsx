"use client";

// "Save to a contact" under an Instagram post or Story: the owner chooses a
// saved contact and the program keeps a private copy of the item's media and
// caption on this computer for that contact. The contact search is the people
// kit's directory search; nothing is published or sent.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { useContactsRefresh } from "@/components/people/contacts_refresh";
import { useDirectorySearch, type DirectoryRow } from "@/components/people/contact_directory";
import { PageButtons } from "@/components/people/page_buttons";

export const SaveToContactTexts = {
  failed: "The item could not save. Existing saves are preserved. Try again.",
  empty: "No contacts found. Create or refresh your Ostrel contacts, then try again.",
  searchFailed: "Contacts could not open. Refresh Contacts and try again.",
} as const;

export interface SaveToContactProps {
  owner: string | null;
  // The update's id (the save's `sourceId`) and its author's user name.
  sourceId: string;
  author: string;
  // The contact this item was saved for, when the caller keeps it.
  savedFor?: string | null;
  onSaved?(contact: string): void;
  // Told when the dialog opens and closes (a viewer holds still meanwhile).
  onOpenChange?(open: boolean): void;
}

export function SaveToContact({ owner, sourceId, author, savedFor, onSaved, onOpenChange }: SaveToContactProps) {
  const [open, setOpen] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const shown = savedFor ?? saved;
  const openChanged = useRef(onOpenChange);
  openChanged.current = onOpenChange;
  const openRef = useRef(false);
  const setOpenTold = (next: boolean) => {
    openRef.current = next;
    setOpen(next);
    openChanged.current?.(next);
  };
  useEffect(
    () => () => {
      if (openRef.current) openChanged.current?.(false);
    },
    [],
  );
  return (
    <>
      <Button variant="outline" size="sm" disabled={!owner} onClick={() => setOpenTold(true)}>
        {shown ? `Saved for ${shown}` : "Save to a contact"}
      </Button>
      {open && owner ? (
        <SaveDialog
          owner={owner}
          sourceId={sourceId}
          author={author}
          onClose={() => setOpenTold(false)}
          onSaved={(name) => {
            setSaved(name);
            onSaved?.(name);
            setOpenTold(false);
          }}
        />
      ) : null}
    </>
  );
}

function SaveDialog({
  owner,
  sourceId,
  author,
  onClose,
  onSaved,
}: {
  owner: string;
  sourceId: string;
  author: string;
  onClose(): void;
  onSaved(name: string): void;
}) {
  const contacts = useContactsRefresh();
  const [query, setQuery] = useState("");
  const [offset, setOffset] = useState(0);
  const [selected, setSelected] = useState<DirectoryRow | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const busy = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const { answer, failed } = useDirectorySearch(owner, true, query, offset, contacts.revision);

  const save = async () => {
    if (busy.current || !selected) return;
    busy.current = true;
    setSaving(true);
    setError("");
    try {
      const answered = await invoke<{ saved?: unknown } | null>("save_instagram_item", { expectedOwner: owner, sourceId, personId: selected.id });
      if (answered?.saved !== true) throw new Error("");
      if (!alive.current) return;
      dispatchPageEvent(PageEvents.instagramSavesChanged);
      onSaved(selected.name);
    } catch (failure) {
      if (alive.current) setError(failureText(failure).trim() || SaveToContactTexts.failed);
    } finally {
      busy.current = false;
      if (alive.current) setSaving(false);
    }
  };

  const rows = answer?.rows ?? [];
  const answeredNow = answer !== null && answer.query === query && answer.offset === offset;
  return (
    <ModalDialog label={`Save from @${author}`} onClose={() => (saving ? undefined : onClose())} closeOnEscape={!saving} closeOnOutsidePress={!saving}>
      <h2 className="os-card-title">Save from @{author}</h2>
      <p className="os-muted">
        Choose the Ostrel contact for this post or Story. A private copy of its media and caption stays on this computer, including after a Story
        expires. Saving does not publish or send anything.
      </p>
      <input
        type="search"
        aria-label="Find a contact for this save"
        placeholder="Search contacts…"
        maxLength={50}
        value={query}
        disabled={saving}
        onChange={(event) => {
          setQuery(event.target.value.slice(0, 50));
          setOffset(0);
        }}
      />
      {failed ? <p role="alert">{SaveToContactTexts.searchFailed}</p> : null}
      <ul className="ostrel-link-results">
        {rows.map((row) => (
          <li key={row.id}>
            <button
              type="button"
              aria-pressed={selected?.id === row.id}
              className={selected?.id === row.id ? "ostrel-selected" : undefined}
              disabled={saving}
              onClick={() => setSelected(row)}
            >
              {row.name}
            </button>
          </li>
        ))}
      </ul>
      {answeredNow && rows.length === 0 ? <p className="os-muted">{SaveToContactTexts.empty}</p> : null}
      {offset > 0 || answer?.hasMore ? (
        <PageButtons offset={offset} hasMore={answer?.hasMore} onOffset={setOffset} disabled={saving} />
      ) : null}
      {selected ? <p>Save for {selected.name}</p> : null}
      <p className="os-muted">Up to 10 images or one video per item. Videos up to 32 MB. This computer can hold up to 256 saved items within 128 MB.</p>
      {error ? <p role="alert">{error}</p> : null}
      <div className="ostrel-dialog-buttons">
        <Button variant="outline" disabled={saving} onClick={onClose}>
          Cancel
        </Button>
        <Button disabled={saving || !selected} onClick={() => void save()}>
          {saving ? "Saving media…" : "Save for selected contact"}
        </Button>
      </div>
    </ModalDialog>
  );
}
