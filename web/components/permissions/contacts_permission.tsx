"use client";

// The Contacts permission line under Contacts on the Local app access page:
// what this computer allows Ostrel to read of the address book. It is read
// when shown, when the permission changes, on every focus of the window and
// when the Contacts mode changes; a failed read counts as unavailable.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { PageEvents, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import type { AccessMode } from "@/components/permissions/permission_settings";

export type ContactsPermission = "authorized" | "limited" | "not_determined" | "denied" | "restricted" | "unavailable";

// Linux asks no permission for the address book: the lines say whether it
// can be read, and the refusals come only from a book file that says so.
const kTexts: Record<ContactsPermission, string> = {
  authorized: "Ostrel can read the address book on this computer",
  limited: "Ostrel can read some of the address book on this computer",
  not_determined: "Ostrel reads the address book once you choose Read only",
  denied: "Not allowed on this computer. Contact photos stay off until the address book allows Ostrel.",
  restricted: "Contacts access is restricted on this computer.",
  unavailable: "No address book can be read on this computer now",
};

// Which address book is read: the file named for Ostrel, or the desktop's own.
export type ContactsBookKind = "file" | "desktop";

export function contactsBookOf(answer: unknown): ContactsBookKind | null {
  const book = answer && typeof answer === "object" ? (answer as { book?: unknown }).book : undefined;
  return book === "file" || book === "desktop" ? book : null;
}

export function contactsBookLine(book: ContactsBookKind, status: ContactsPermission): string {
  if (book === "file") return "Ostrel reads the address book file named by OSTREL_CONTACTS_BOOK.";
  return status === "unavailable"
    ? "Ostrel reads your desktop's address book (Evolution Data Server) while it runs; it is not running now."
    : "Ostrel reads your desktop's address book (Evolution Data Server).";
}

// The status in an answer; anything unknown counts as unavailable.
export function contactsPermissionOf(answer: unknown): ContactsPermission {
  const status = answer && typeof answer === "object" ? (answer as { status?: unknown }).status : undefined;
  return typeof status === "string" && Object.hasOwn(kTexts, status) ? (status as ContactsPermission) : "unavailable";
}

export function contactsPermissionLine(status: ContactsPermission, mode: AccessMode): { text: string; warn: boolean; offerSettings: boolean } {
  const denied = status === "denied";
  // No system settings page decides this on Linux: only a book file can say no.
  return { text: kTexts[status], warn: denied && mode !== "off", offerSettings: false };
}

export function ContactsPermissionLine({ mode }: { mode: AccessMode }) {
  const [status, setStatus] = useState<ContactsPermission | null>(null);
  const [book, setBook] = useState<ContactsBookKind | null>(null);
  const reads = useRef(0);
  const read = useCallback(() => {
    const ticket = ++reads.current;
    invoke("contacts_permission_status").then(
      (answer) => {
        if (ticket !== reads.current) return;
        setStatus(contactsPermissionOf(answer));
        setBook(contactsBookOf(answer));
      },
      () => ticket === reads.current && setStatus("unavailable"),
    );
  }, []);
  useEffect(() => {
    read();
  }, [read, mode]);
  useEffect(() => {
    window.addEventListener("focus", read);
    return () => {
      window.removeEventListener("focus", read);
      reads.current += 1;
    };
  }, [read]);
  usePageEvent(PageEvents.contactsPermissionChanged, read);
  if (status === null) return null;
  const line = contactsPermissionLine(status, mode);
  return (
    <>
      <div className="os-setting-row" aria-label="Contacts access on this computer">
        <p className={`os-note os-grow${line.warn ? " os-tone-warn" : ""}`}>{line.text}</p>
        {line.offerSettings && (
          <Button variant="outline" size="sm" onClick={() => invoke("open_contacts_privacy_settings").catch(() => undefined)}>
            Open your system settings
          </Button>
        )}
      </div>
      {book && (
        <p className="os-note" aria-label="Address book read">
          {contactsBookLine(book, status)}
        </p>
      )}
    </>
  );
}
