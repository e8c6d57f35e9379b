"use client";

// Keeps this computer's copy of the owner's contacts fresh and tells every view
// when it changed: `revision` grows with each completed refresh and each
// complete change the back end announces. One provider per signed-in owner.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { failureReason } from "@/lib/errors";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";

export interface ContactsRefreshValue {
  owner: string | null;
  revision: number;
  syncing: boolean;
  error: string;
  diagnostic: string;
  refresh(): Promise<void>;
}

export interface ContactsRefreshLimits {
  staleSeconds: number;
  rounds: number;
}

export const kContactsRefreshLimits: ContactsRefreshLimits = { staleSeconds: 900, rounds: 20 };

export const ContactsRefreshTexts = {
  statusFailed: "Saved contacts could not be checked. Choose Refresh contacts to try again.",
  batchLimit: "Contact sync paused after its batch limit. Choose Refresh contacts to resume. Your saved contacts remain available.",
  reconnect: "Reconnect your Ostrel account in Account, then refresh Contacts. Any saved local contacts remain available.",
  failed: "Contacts could not refresh. Any saved local contacts remain available. Retry to resume your saved progress.",
  failedWith: (reason: string) =>
    `Contacts could not refresh: ${reason}. Any saved local contacts remain available. Retry to resume your saved progress.`,
} as const;

// Whether a copy fetched at `fetchedAt` (seconds) needs a refresh now.
export function contactsNeedRefresh(fetchedAt: unknown, nowSeconds: number, limits = kContactsRefreshLimits): boolean {
  if (typeof fetchedAt !== "number" || !Number.isFinite(fetchedAt)) return true;
  if (fetchedAt > nowSeconds) return true;
  return nowSeconds - fetchedAt >= limits.staleSeconds;
}

const kUnknownFailure = "Unknown contact sync failure";

function rawFailure(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return kUnknownFailure;
}

export function refreshFailureText(diagnostic: string): string {
  if (/reconnect|expired|HTTP 401|HTTP 403/i.test(diagnostic)) return ContactsRefreshTexts.reconnect;
  const reason = diagnostic === kUnknownFailure ? "" : failureReason(diagnostic);
  return reason ? ContactsRefreshTexts.failedWith(reason) : ContactsRefreshTexts.failed;
}

const outside: ContactsRefreshValue = {
  owner: null,
  revision: 0,
  syncing: false,
  error: "",
  diagnostic: "",
  refresh: async () => undefined,
};

const ContactsRefreshContext = createContext<ContactsRefreshValue>(outside);

export function useContactsRefresh(): ContactsRefreshValue {
  return useContext(ContactsRefreshContext);
}

export function ContactsRefreshProvider({
  owner,
  children,
  now = () => Date.now() / 1000,
  limits = kContactsRefreshLimits,
}: {
  owner: string | null;
  children: ReactNode;
  now?: () => number;
  limits?: ContactsRefreshLimits;
}) {
  // A new owner gets a provider of its own.
  return (
    <OwnerContacts key={owner ?? ""} owner={owner} now={now} limits={limits}>
      {children}
    </OwnerContacts>
  );
}

function OwnerContacts({
  owner,
  children,
  now,
  limits,
}: {
  owner: string | null;
  children: ReactNode;
  now: () => number;
  limits: ContactsRefreshLimits;
}) {
  const [revision, setRevision] = useState(0);
  const [syncing, setSyncing] = useState(false);
  const [error, setError] = useState("");
  const [diagnostic, setDiagnostic] = useState("");
  const running = useRef(false);
  const alive = useRef(true);
  const clock = useRef(now);
  clock.current = now;

  useBackendEvent(
    BackendEvents.contactsChanged,
    (payload) => {
      if (!isForOwner(payload, owner)) return;
      if ((payload as { complete?: unknown }).complete === false) return;
      setRevision((n) => n + 1);
    },
    owner !== null,
  );

  const refresh = useCallback(async () => {
    if (!owner || running.current) return;
    running.current = true;
    setSyncing(true);
    setError("");
    setDiagnostic("");
    try {
      for (let round = 0; round < limits.rounds; round += 1) {
        const answer: { owner?: unknown; scan?: unknown } | null = await invoke("sync_desktop_contacts", { expectedOwner: owner });
        if (!alive.current) return;
        if (!answer || answer.owner !== owner) return;
        if (answer.scan === undefined || answer.scan === null) {
          setRevision((n) => n + 1);
          return;
        }
      }
      setError(ContactsRefreshTexts.batchLimit);
    } catch (failure) {
      if (!alive.current) return;
      const raw = rawFailure(failure);
      setDiagnostic(raw);
      setError(refreshFailureText(raw));
    } finally {
      running.current = false;
      if (alive.current) setSyncing(false);
    }
  }, [owner, limits.rounds]);

  useEffect(() => {
    alive.current = true;
    if (owner) {
      invoke<{ owner?: unknown; fetchedAt?: unknown } | null>("desktop_contacts_status", { expectedOwner: owner }).then(
        (status) => {
          if (!alive.current) return;
          if (status && status.owner !== undefined && status.owner !== owner) return;
          if (contactsNeedRefresh(status?.fetchedAt, clock.current(), limits)) void refresh();
        },
        () => {
          if (alive.current) setError(ContactsRefreshTexts.statusFailed);
        },
      );
    }
    return () => {
      alive.current = false;
    };
  }, [owner, refresh, limits]);

  const value = useMemo(
    () => ({ owner, revision, syncing, error, diagnostic, refresh }),
    [owner, revision, syncing, error, diagnostic, refresh],
  );
  return <ContactsRefreshContext.Provider value={value}>{children}</ContactsRefreshContext.Provider>;
}
