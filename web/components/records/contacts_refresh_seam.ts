"use client";

// The contacts refresh the Contacts page reads: its revision, whether it
// syncs, its error and the refresh itself, from the shared provider.

import { useContactsRefresh } from "@/components/people/contacts_refresh";

export interface ContactsRefreshView {
  revision: number;
  syncing: boolean;
  error: string;
  diagnostic: string;
  refresh(): Promise<void>;
}

export const contactsRefreshSlot: { use(): ContactsRefreshView } = { use: useContactsRefresh };
