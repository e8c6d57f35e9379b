"use client";

// Links an Instagram account to a saved contact. Like the peer dialog it
// searches the contact copy or creates a contact through the reviewed tools
// (a started request is held and retried, never repeated); it also shows the
// contacts that already carry the username and the contact-sync grant that
// saving the shared link needs.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { PageEvents, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { usePermissionConnect } from "@/components/permissions/permission_connect";
import { useContactsRefresh } from "@/components/people/contacts_refresh";
import { readDirectory, useDirectorySearch, type DirectoryRow } from "@/components/people/contact_directory";
import { createContact, type InstagramMatcherData } from "@/components/people/contact_matches";
import { useHeldCreate } from "@/components/people/held_create";
import { PageButtons } from "@/components/people/page_buttons";

export interface InstagramLink {
  available?: boolean;
  personId?: string | null;
  person?: { id: string; name?: string | null } | null;
}

export interface InstagramLinkSync {
  pending?: boolean;
  accountId?: string | null;
  personId?: string | null;
}

interface LinkAnswer {
  owner?: unknown;
  link?: InstagramLink | null;
  sync?: InstagramLinkSync | null;
}

export interface InstagramLinkDialogProps {
  owner: string | null;
  instagramId: string;
  username: string;
  deferred?: boolean;
  known?: InstagramMatcherData | null;
  onChanged?(): void;
}

const kSaveFailed = "The shared link has not finished saving. Retry the saved request.";
const kCreateFailed = "The contact could not finish linking. Retry this saved request.";
const kUnconfirmed = "Ostrel has not confirmed this contact. Retry the saved request; it will not create another contact.";

export function InstagramContactLinkDialog(props: InstagramLinkDialogProps) {
  // A new owner or account gets a dialog of its own.
  return <InstagramDialog key={`${props.owner ?? ""}:${props.instagramId}`} {...props} />;
}

function InstagramDialog({ owner, instagramId, username, deferred = false, known, onChanged }: InstagramLinkDialogProps) {
  const contacts = useContactsRefresh();
  const lower = username.toLowerCase();
  const [open, setOpen] = useState(false);
  const [link, setLink] = useState<InstagramLink | null>(null);
  const [sync, setSync] = useState<InstagramLinkSync | null>(null);
  const [readOnce, setReadOnce] = useState(false);
  const [carriers, setCarriers] = useState<DirectoryRow[] | null>(null);
  const [query, setQuery] = useState("");
  const [offset, setOffset] = useState(0);
  const [selected, setSelected] = useState<{ id: string; name: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState("");
  const [error, setError] = useState("");
  const [granted, setGranted] = useState<boolean | null>(null);
  const chosen = useRef(false);
  const busy = useRef(false);
  const { held, heldRef, alive, hold } = useHeldCreate();
  const linkTicket = useRef(0);
  const grant = usePermissionConnect(owner, "tools");
  const active = Boolean(owner) && (!deferred || open);


  const readLink = useCallback(() => {
    if (!owner) return;
    const mine = ++linkTicket.current;
    invoke<LinkAnswer | null>("instagram_contact_link", { expectedOwner: owner, instagramId, operation: "get", personId: null }).then(
      (answer) => {
        if (!alive.current || mine !== linkTicket.current) return;
        if (!answer || (answer.owner !== undefined && answer.owner !== owner)) return;
        setLink(answer.link ?? null);
        setSync(answer.sync ?? null);
        setReadOnce(true);
        const person = answer.link?.person;
        if (person && !chosen.current) setSelected({ id: person.id, name: person.name?.trim() || "Ostrel contact" });
      },
      () => {
        if (alive.current && mine === linkTicket.current) setError("The saved link could not open. Your existing association is preserved.");
      },
    );
  }, [owner, instagramId]);

  useEffect(() => {
    if (!active || !owner) return;
    readLink();
    readDirectory(owner, "", 0, { instagramOnly: true, instagramUsername: lower }).then(
      (read) => {
        if (alive.current && read) setCarriers(read.rows);
      },
      () => undefined,
    );
  }, [active, owner, lower, readLink, contacts.revision]);

  const readGrant = useCallback(() => {
    if (!owner) return Promise.resolve(false);
    return invoke<{ contactSync?: unknown } | null>("ostrel_permission_status", { expectedOwner: owner }).then(
      (status) => {
        const has = status?.contactSync === true;
        if (alive.current) setGranted(has);
        return has;
      },
      () => {
        if (alive.current) setGranted(false);
        return false;
      },
    );
  }, [owner]);

  useEffect(() => {
    if (open) void readGrant();
  }, [open, readGrant]);
  usePageEvent(PageEvents.actionPermissionChanged, () => void readGrant(), open);

  const { answer, failed } = useDirectorySearch(owner ?? "", open, query, offset, contacts.revision);
  const pending = sync?.pending === true;
  const available = link?.available === true && !!link.person;
  const linkedName = link?.person?.name?.trim() || "Ostrel contact";

  const runLink = async (operation: "save" | "unlink" | "retry", personId: string | null = selected?.id ?? null) => {
    if (busy.current || !owner) return;
    if (operation === "save" && sync?.accountId && sync.personId && personId !== sync.personId) {
      setError("Remove the existing shared link before linking a different contact.");
      return;
    }
    busy.current = true;
    setSaving(true);
    setError("");
    setProgress("Saving to your Ostrel contact…");
    linkTicket.current += 1;
    try {
      const saved = await invoke<LinkAnswer | null>("sync_instagram_contact_link", {
        expectedOwner: owner,
        instagramId,
        username,
        operation,
        personId: operation === "save" ? personId : null,
      });
      if (!alive.current) return;
      setLink(saved?.link ?? null);
      setSync(saved?.sync ?? null);
      setOpen(false);
      onChanged?.();
    } catch (failure) {
      if (!alive.current) return;
      setError(failureText(failure).trim() || kSaveFailed);
      readLink();
    } finally {
      busy.current = false;
      if (alive.current) {
        setSaving(false);
        setProgress("");
      }
    }
  };

  const createAndLink = async () => {
    if (busy.current || !owner) return;
    const start = heldRef.current ?? (query.trim() ? { name: query.trim() } : null);
    if (!start) return;
    busy.current = true;
    setSaving(true);
    setError("");
    hold(start);
    linkTicket.current += 1;
    try {
      const made = await createContact(start, {
        owner,
        unconfirmed: kUnconfirmed,
        hold,
        progress: (step) =>
          alive.current && setProgress(step === "creating" ? "Creating your Ostrel contact…" : "Contact saved. Preparing its Instagram link…"),
      });
      if (alive.current) setProgress("Saving Instagram to your Ostrel contact…");
      const saved = await invoke<LinkAnswer | null>("sync_instagram_contact_link", {
        expectedOwner: owner,
        instagramId,
        username,
        operation: "save",
        personId: made.personId,
      });
      hold(null);
      if (!alive.current) return;
      setLink(saved?.link ?? null);
      setSync(saved?.sync ?? null);
      chosen.current = true;
      setSelected({ id: made.personId, name: made.name });
      setOpen(false);
      onChanged?.();
    } catch (failure) {
      if (alive.current) setError(failureText(failure).trim() || kCreateFailed);
    } finally {
      busy.current = false;
      if (alive.current) {
        setSaving(false);
        setProgress("");
      }
    }
  };

  const connectGrant = async () => {
    try {
      const done = await grant.connect();
      if (!done) return;
      const has = await readGrant();
      if (!has) {
        setError("Contact access was not granted. Connect Ostrel sync and allow contact read and write access.");
        return;
      }
      setProgress("Ostrel sync connected.");
      if (pending) void runLink("retry");
    } catch (failure) {
      setError(failureText(failure).trim() || "Ostrel sync could not connect. Your saved link is preserved.");
    }
  };

  const cancelGrant = async () => {
    const confirmed = await grant.cancel();
    if (!confirmed && alive.current) setError("Could not confirm cancellation. Your saved link is preserved.");
  };

  // The chip speaks from its own reads once they arrived, else from what the matcher knew.
  const knownLink = known?.links.find((item) => item.instagramId === instagramId);
  const knownMatches = known?.matches[lower] ?? [];
  const chip = (() => {
    if (readOnce) {
      if (available) return `Linked: ${linkedName}`;
      if (link) return "Linked contact unavailable";
    } else if (knownLink) {
      return knownLink.available && knownLink.personId ? `Linked: ${knownLink.name?.trim() || username}` : "Linked contact unavailable";
    }
    const matches = carriers ?? knownMatches;
    if (matches.length === 1) return `Contact: ${matches[0].name?.trim() || "Ostrel contact"}`;
    if (matches.length > 1) return "Multiple contact matches";
    return "Link contact";
  })();

  const answered = answer !== null && answer.query === query && answer.offset === offset;
  const rows = answer?.rows ?? [];
  const offerCreate = held !== null || (query.trim() !== "" && answered && answer.offset === 0 && answer.rows.length === 0);
  const closeDialog = () => {
    if (saving) return;
    if (grant.connecting) void cancelGrant();
    setOpen(false);
  };

  return (
    <>
      <Button
        variant="outline"
        size="sm"
        className="ostrel-instagram-link-chip"
        style={{ maxWidth: 200, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
        disabled={!owner}
        aria-label={`Link @${username} to a Ostrel contact`}
        onClick={() => {
          setError("");
          setOpen(true);
        }}
      >
        {chip}
      </Button>
      {open && (
        <ModalDialog label={`Link @${username}`} onClose={closeDialog} closeOnEscape={!saving} closeOnOutsidePress={!saving}>
          <h2 className="os-card-title">Link @{username}</h2>
          <p className="os-muted">
            Choose a Ostrel contact, or search a name to create one. The Instagram handle saves to the contact in your Ostrel account, so it is
            available on desktop and web. Saved contacts open instantly from this computer.
          </p>
          {carriers && carriers.length > 0 && (
            <div>
              <p>
                {carriers.length === 1
                  ? "Saved Instagram username matches this contact."
                  : "This username is saved on multiple contacts. Choose the right person."}
              </p>
              {carriers.map((row) => (
                <Button
                  key={row.id}
                  variant="outline"
                  size="sm"
                  onClick={() => {
                    chosen.current = true;
                    setSelected({ id: row.id, name: row.name });
                  }}
                >
                  Use {row.name}
                </Button>
              ))}
            </div>
          )}
          {pending && <p role="status">Link sync is pending. Retry to finish the saved request.</p>}
          {available && (
            <p>
              Currently linked to {linkedName}. {sync?.accountId ? "Saved to Ostrel." : "On this computer — save the link to sync it to web."}
            </p>
          )}
          {link && !available && <p className="os-muted">The linked contact is not in the current synced copy. The association is preserved.</p>}
          <input
            type="search"
            aria-label="Search Ostrel contacts"
            placeholder="Search Ostrel contacts…"
            maxLength={50}
            value={query}
            disabled={saving || held !== null}
            onChange={(event) => {
              setQuery(event.target.value.slice(0, 50));
              setOffset(0);
            }}
          />
          <Button variant="outline" size="sm" disabled={contacts.syncing} onClick={() => void contacts.refresh()}>
            {contacts.syncing ? "Refreshing in background…" : "Refresh contacts"}
          </Button>
          {contacts.syncing && <p className="os-muted">Saved contacts remain available while the directory refreshes.</p>}
          {failed && <p role="alert">Contacts could not open. Refresh Contacts and try again.</p>}
          <ul className="ostrel-link-results">
            {rows.map((row) => (
              <li key={row.id}>
                <button
                  type="button"
                  aria-pressed={selected?.id === row.id}
                  onClick={() => {
                    chosen.current = true;
                    setSelected({ id: row.id, name: row.name });
                  }}
                >
                  {row.name} <span className="os-muted">{row.relationship?.trim() || "Ostrel contact"}</span>
                </button>
              </li>
            ))}
          </ul>
          {answered && rows.length === 0 && (
            <p className="os-muted">{answer.synced ? "No matching contacts in your synced copy." : "Complete Contacts sync first, then choose a person here."}</p>
          )}
          {(offset > 0 || answer?.hasMore) && (
            <PageButtons offset={offset} hasMore={answer?.hasMore} onOffset={setOffset} />
          )}
          {offerCreate && (
            <div className="ostrel-link-create">
              <p>
                {held?.personId
                  ? `Contact “${held.name}” is saved. Finish linking it to @${username}.`
                  : `Create “${held?.name ?? query.trim()}” in Ostrel and link it to @${username}.`}
              </p>
              <Button variant="outline" disabled={saving} onClick={() => void createAndLink()}>
                {saving ? "Saving…" : held ? "Retry create and link" : `Create & link “${query.trim()}”`}
              </Button>
              {held && (
                <Button variant="ghost" size="sm" disabled={grant.connecting} onClick={() => void connectGrant()}>
                  Connect contact tools
                </Button>
              )}
            </div>
          )}
          <p>
            {granted ? "Ostrel sync connected" : "Connect Ostrel sync"}{" "}
            <Button variant="ghost" size="sm" disabled={grant.connecting} onClick={() => void connectGrant()}>
              {granted ? "Reconnect" : "Connect Ostrel sync"}
            </Button>
          </p>
          {grant.connecting && (
            <p role="status">
              {grant.message}{" "}
              <Button variant="ghost" size="sm" onClick={() => void cancelGrant()}>
                Cancel connection
              </Button>
            </p>
          )}
          <p className="os-muted">
            Uses your Ostrel contact permission to save or remove the contact’s Instagram account. Removing a shared link also removes that account
            from the web contact.
          </p>
          {pending && (
            <Button disabled={saving} onClick={() => void runLink("retry")}>
              Retry link sync
            </Button>
          )}
          {selected && <p>Selected: {selected.name}</p>}
          {progress && <p role="status">{progress}</p>}
          {(error || contacts.error) && <p role="alert">{error || contacts.error}</p>}
          <div className="ostrel-dialog-buttons">
            <Button variant="ghost" disabled={saving || !(link || sync?.accountId)} onClick={() => void runLink("unlink")}>
              Remove link
            </Button>
            <Button disabled={saving || !selected || grant.connecting} onClick={() => void runLink("save")}>
              {saving ? "Saving…" : grant.connecting ? "Connecting…" : "Link selected contact"}
            </Button>
          </div>
        </ModalDialog>
      )}
    </>
  );
}
