"use client";

// Links one iMessage, WhatsApp, Signal or Telegram conversation to a saved
// contact: search the contact copy, or create a contact through the
// account's reviewed tools, review, and save. A started create request is
// held and retried from the step that failed; a pending link is retried,
// never made anew.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { useContactsRefresh } from "@/components/people/contacts_refresh";
import { useDirectorySearch, type DirectoryRow } from "@/components/people/contact_directory";
import { createContact } from "@/components/people/contact_matches";
import { useHeldCreate } from "@/components/people/held_create";
import { accountLabel } from "@/components/people/people_names";
import { PageButtons } from "@/components/people/page_buttons";

export type PeerSource = "messages" | "whatsapp" | "signal" | "telegram";

export const PEER_APPS: Record<PeerSource, string> = {
  messages: "iMessage",
  whatsapp: "WhatsApp",
  signal: "Signal",
  telegram: "Telegram",
};

export interface PeerLink {
  available?: boolean;
  person?: { id: string; name?: string | null } | null;
}

export interface PeerLinkSync {
  pending?: boolean;
  accountId?: string | null;
}

export interface LinkedPerson {
  id: string;
  name: string;
}

interface LinkAnswer {
  owner?: unknown;
  link?: PeerLink | null;
  sync?: PeerLinkSync | null;
}

const kSaveFailed = "The link has not finished saving. Retry the saved request.";
const kCreateFailed = "The contact could not finish linking. Retry this saved request.";
const kUnconfirmed = "Ostrel has not confirmed this contact. Retry; it will not create another contact.";

// Saves a peer link; the home view uses it for its own suggestions.
export async function savePeerLink(owner: string, source: PeerSource, peer: string, personId: string): Promise<LinkAnswer | null> {
  return invoke<LinkAnswer | null>("sync_peer_contact_link", { expectedOwner: owner, source, peer, operation: "save", personId });
}

export interface PeerLinkDialogProps {
  owner: string;
  source: PeerSource;
  peer: string;
  name: string;
  onChanged?(person: LinkedPerson | null): void;
  open?: boolean;
  onOpenChange?(open: boolean): void;
  hideTrigger?: boolean;
  initialSearch?: string;
}

export function PeerContactLinkDialog(props: PeerLinkDialogProps) {
  const { owner, source, peer, name, onChanged, hideTrigger, initialSearch } = props;
  const app = PEER_APPS[source];
  const contacts = useContactsRefresh();
  const [ownOpen, setOwnOpen] = useState(false);
  const open = props.open ?? ownOpen;
  const setOpen = useCallback(
    (next: boolean) => {
      setOwnOpen(next);
      props.onOpenChange?.(next);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [props.onOpenChange],
  );
  const [link, setLink] = useState<PeerLink | null>(null);
  const [sync, setSync] = useState<PeerLinkSync | null>(null);
  const [query, setQuery] = useState((initialSearch ?? "").slice(0, 50));
  const [offset, setOffset] = useState(0);
  const [selected, setSelected] = useState<DirectoryRow | null>(null);
  const [reviewing, setReviewing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const busy = useRef(false);
  const { held, heldRef, alive, hold } = useHeldCreate();
  const linkTicket = useRef(0);

  const readLink = useCallback(() => {
    const mine = ++linkTicket.current;
    invoke<LinkAnswer | null>("peer_contact_link", { expectedOwner: owner, source, peer }).then(
      (answer) => {
        if (!alive.current || mine !== linkTicket.current) return;
        if (!answer || (answer.owner !== undefined && answer.owner !== owner)) return;
        setLink(answer.link ?? null);
        setSync(answer.sync ?? null);
      },
      () => {
        if (!alive.current || mine !== linkTicket.current) return;
        setLink(null);
        setSync(null);
      },
    );
  }, [owner, source, peer]);

  useEffect(() => readLink(), [readLink, contacts.revision]);

  const { answer, failed } = useDirectorySearch(owner, open, query, offset, contacts.revision);
  const pending = sync?.pending === true;
  const available = link?.available === true && !!link.person;
  const linkedName = link?.person?.name?.trim() || "Ostrel contact";

  const openDialog = () => {
    setError("");
    setReviewing(false);
    setSelected(null);
    setOpen(true);
  };

  const finish = (answerLink: LinkAnswer | null, person: LinkedPerson | null) => {
    setLink(answerLink?.link ?? null);
    setSync(answerLink?.sync ?? null);
    setOpen(false);
    setReviewing(false);
    onChanged?.(person);
  };

  const runLink = async (operation: "save" | "unlink" | "retry") => {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    setError("");
    linkTicket.current += 1;
    try {
      const personId = operation === "save" ? (selected?.id ?? null) : null;
      const answerLink = await invoke<LinkAnswer | null>("sync_peer_contact_link", {
        expectedOwner: owner,
        source,
        peer,
        operation,
        personId,
      });
      if (!alive.current) return;
      const person = answerLink?.link?.person;
      finish(answerLink, person ? { id: person.id, name: person.name?.trim() || "" } : null);
    } catch (failure) {
      if (!alive.current) return;
      setError(failureText(failure).trim() || kSaveFailed);
      readLink();
    } finally {
      busy.current = false;
      if (alive.current) setSaving(false);
    }
  };

  const createAndLink = async () => {
    if (busy.current) return;
    const start = heldRef.current ?? (query.trim() ? { name: query.trim() } : null);
    if (!start) return;
    busy.current = true;
    setSaving(true);
    setError("");
    hold(start);
    linkTicket.current += 1;
    try {
      const made = await createContact(start, { owner, unconfirmed: kUnconfirmed, hold });
      const answerLink = await invoke<LinkAnswer | null>("sync_peer_contact_link", {
        expectedOwner: owner,
        source,
        peer,
        operation: "save",
        personId: made.personId,
      });
      hold(null);
      if (!alive.current) return;
      const person = answerLink?.link?.person;
      finish(answerLink, person ? { id: person.id, name: person.name?.trim() || made.name } : { id: made.personId, name: made.name });
    } catch (failure) {
      if (alive.current) setError(failureText(failure).trim() || kCreateFailed);
    } finally {
      busy.current = false;
      if (alive.current) setSaving(false);
    }
  };

  const answered = answer !== null && answer.query === query && answer.offset === offset;
  const rows = answered ? answer.rows : (answer?.rows ?? []);
  const offerCreate =
    held !== null || (query.trim() !== "" && answered && answer.offset === 0 && answer.rows.length === 0 && answer.synced && !pending);
  const triggerLabel = available ? "Change link" : pending ? "Finish linking" : "Link to contact";
  const described = available ? `Change contact link for ${name} to a Ostrel contact` : `Link ${name} to a Ostrel contact`;
  const alreadyLinked = available && selected !== null && selected.id === link?.person?.id;

  return (
    <>
      {!hideTrigger && (
        <Button variant="outline" size="sm" aria-label={described} onClick={openDialog}>
          {triggerLabel}
        </Button>
      )}
      {open && (
        <ModalDialog label={`Link ${name}`} onClose={() => (saving ? undefined : setOpen(false))} closeOnOutsidePress={!saving}>
          <h2 className="os-card-title">Link {name}</h2>
          <p className="os-muted">
            Choose the Ostrel contact for this {app} conversation. Ostrel saves the {app} account to that contact in your Ostrel account,
            so this conversation shows on the contact in Ostrel on this computer, the web and iOS.
          </p>
          {available && (
            <p>
              Currently linked to {linkedName}.{sync?.accountId ? " Saved to Ostrel." : ""}
            </p>
          )}
          {link && !available && <p className="os-muted">The linked contact is not in your synced contacts. Refresh Contacts, or remove the link.</p>}
          {pending && <p role="status">A link request is waiting to finish. Retry it to finish the same request.</p>}
          {reviewing && selected ? (
            <section aria-label="Review link">
              <p>
                {app} conversation: {name}
              </p>
              <p>Ostrel contact: {selected.name}</p>
              <p>
                Saved to the contact: {app} · {accountLabel(peer)}
              </p>
              <p className="os-muted">
                Messages are not sent anywhere by linking. If message sync is on for {app}, conversations already synced move to this contact.
              </p>
            </section>
          ) : (
            <div className="ostrel-link-choose">
              <input
                type="search"
                aria-label="Search Ostrel contacts"
                placeholder="Search Ostrel contacts…"
                maxLength={50}
                value={query}
                disabled={saving || pending || held !== null}
                onChange={(event) => {
                  setQuery(event.target.value.slice(0, 50));
                  setOffset(0);
                }}
              />
              <Button variant="outline" size="sm" disabled={contacts.syncing} onClick={() => void contacts.refresh()}>
                {contacts.syncing ? "Refreshing…" : "Refresh contacts"}
              </Button>
              {failed && <p role="alert">Contacts could not open. Refresh Contacts and try again.</p>}
              {answer === null && !failed ? (
                <p className="os-muted">Opening saved contacts…</p>
              ) : (
                <ul className="ostrel-link-results">
                  {rows.map((row) => (
                    <li key={row.id}>
                      <button
                        type="button"
                        aria-pressed={selected?.id === row.id}
                        className={selected?.id === row.id ? "ostrel-selected" : undefined}
                        onClick={() => setSelected(row)}
                      >
                        <span>{row.name}</span> <span className="os-muted">{row.relationship?.trim() || "Ostrel contact"}</span>
                      </button>
                    </li>
                  ))}
                </ul>
              )}
              {answered && rows.length === 0 && (
                <p className="os-muted">
                  {answer.synced
                    ? query.trim()
                      ? "No matching contacts."
                      : "No matching contacts. Type a name to find or create one."
                    : "Complete Contacts sync first, then choose a person here."}
                </p>
              )}
              {(offset > 0 || answer?.hasMore) && (
                <PageButtons offset={offset} hasMore={answer?.hasMore} onOffset={setOffset} />
              )}
              {selected && <p>Selected: {selected.name}</p>}
              {offerCreate && (
                <div className="ostrel-link-create">
                  <p>
                    {held?.personId
                      ? `“${held.name}” is saved in Ostrel. Finish linking it.`
                      : `Create “${held?.name ?? query.trim()}” in Ostrel and link this ${app} conversation to them.`}
                  </p>
                  <Button variant="outline" disabled={saving} onClick={() => void createAndLink()}>
                    {saving ? "Saving…" : held ? "Retry create and link" : `Create and link “${query.trim()}”`}
                  </Button>
                </div>
              )}
            </div>
          )}
          {error && <p role="alert">{error}</p>}
          <div className="ostrel-dialog-buttons">
            {(link || sync?.accountId) && (
              <Button variant="ghost" disabled={saving || pending} onClick={() => void runLink("unlink")}>
                Remove link
              </Button>
            )}
            {pending ? (
              <Button disabled={saving} onClick={() => void runLink("retry")}>
                {saving ? "Saving…" : "Retry saved link"}
              </Button>
            ) : reviewing ? (
              <>
                <Button variant="outline" disabled={saving} onClick={() => setReviewing(false)}>
                  Back
                </Button>
                <Button disabled={saving} onClick={() => void runLink("save")}>
                  {saving ? "Saving…" : "Save link to Ostrel"}
                </Button>
              </>
            ) : (
              <>
                <Button variant="outline" disabled={saving} onClick={() => setOpen(false)}>
                  Not now
                </Button>
                <Button disabled={saving || held !== null || !selected || alreadyLinked} onClick={() => setReviewing(true)}>
                  Review link
                </Button>
              </>
            )}
          </div>
        </ModalDialog>
      )}
    </>
  );
}
