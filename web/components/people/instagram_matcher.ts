// The Instagram contact matcher as a view hook: it reloads when the set of
// partners changes, the contacts revision grows or the back end says the
// contacts of this owner changed, and yields data only for the current owner.

import { useEffect, useMemo, useRef, useState } from "react";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { useContactsRefresh } from "@/components/people/contacts_refresh";
import { loadInstagramMatches, type InstagramMatcherData, type InstagramPartner } from "@/components/people/contact_matches";

export function partnersKey(partners: readonly InstagramPartner[]): string {
  return partners
    .map((partner) => `${partner.peer}:${partner.name}`)
    .sort()
    .join("\n");
}

export function useInstagramMatcher(owner: string | null, partners: readonly InstagramPartner[]): InstagramMatcherData | null {
  const { revision } = useContactsRefresh();
  const [data, setData] = useState<{ owner: string; value: InstagramMatcherData } | null>(null);
  const [changes, setChanges] = useState(0);
  const key = partnersKey(partners);
  const latest = useRef(partners);
  latest.current = partners;
  const ticket = useRef(0);
  useBackendEvent(
    BackendEvents.contactsChanged,
    (payload) => {
      if (isForOwner(payload, owner)) setChanges((n) => n + 1);
    },
    owner !== null,
  );
  useEffect(() => {
    if (!owner) return;
    const mine = ++ticket.current;
    loadInstagramMatches(owner, latest.current).then(
      (value) => {
        if (mine === ticket.current) setData(value ? { owner, value } : null);
      },
      () => {
        if (mine === ticket.current) setData(null);
      },
    );
  }, [owner, key, revision, changes]);
  return useMemo(() => (data && data.owner === owner ? data.value : null), [data, owner]);
}
