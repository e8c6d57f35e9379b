"use client";

// The contacts refresh the Contacts page reads: its revision, whether it
// syncs, its error and the refresh itself. The shared provider fills it.

export interface ContactsRefreshView {
  revision: number;
  syncing: boolean;
  error: string;
  diagnostic: string;
  refresh(): Promise<void>;
}

const idle: ContactsRefreshView = { revision: 0, syncing: false, error: "", diagnostic: "", refresh: async () => undefined };

export const contactsRefreshSlot: { use(): ContactsRefreshView } = { use: () => idle };
