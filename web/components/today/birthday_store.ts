"use client";

// The owner's birthdays of the week with their drafts and conversations,
// shared by Today and the Inbox feed. Contacts are cached per owner for six
// hours; drafts load once per owner and page load.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { readStoredJson, writeStored } from "@/lib/storage";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { localDay } from "@/components/records/page_clock";
import type { OvernightDigest } from "@/components/overnight/digest";
import { markCard } from "@/components/overnight/digest";
import { addDismissal, birthdayItems, dismissedKey, type BirthdayContact, type BirthdayItem } from "@/components/today/birthdays";

export interface BirthdayDraftRecord {
  text: string;
  origin?: unknown;
  summary?: string;
  at: number;
  channel: boolean;
}

export interface Channel {
  source: string;
  peer: string;
}

const kContactsMaxAgeMs = 6 * 3600_000;
const kMaxAutoDrafts = 3;
const contactCache = new Map<string, { at: number; people: BirthdayContact[] }>();
const draftCache = new Map<string, Record<string, BirthdayDraftRecord>>();
let autoDrafted = 0;

export const BirthdayTexts = {
  contactsFailed: "Birthdays from your Ostrel contacts could not be read right now.",
  noContact: "A birthday from a calendar title has no contact to draft for.",
  draftFailed: "The draft could not be written. Nothing was sent.",
} as const;

export function resetBirthdayCaches(): void {
  contactCache.clear();
  draftCache.clear();
  autoDrafted = 0;
}

function readDismissed(owner: string): string[] {
  const value = readStoredJson(dismissedKey(owner));
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export interface BirthdayStore {
  items: BirthdayItem[];
  drafts: Record<string, BirthdayDraftRecord>;
  channels: Record<string, Channel | null> | null;
  drafting: string | null;
  error: string | null;
  refresh(): void;
  dismiss(item: BirthdayItem): void;
  writeDraft(item: BirthdayItem, background?: boolean): Promise<void>;
  saveDraft(key: string, draft: BirthdayDraftRecord | null): void;
}

export function useBirthdays(options: {
  owner: string | null;
  desktop: boolean;
  nowMs: number;
  events: unknown;
  digest: OvernightDigest | null;
  autoDraft: boolean;
  onDigest?(digest: OvernightDigest): void;
}): BirthdayStore {
  const { owner, desktop, nowMs, events, digest, autoDraft, onDigest } = options;
  const [people, setPeople] = useState<BirthdayContact[]>(() => (owner ? contactCache.get(owner)?.people ?? [] : []));
  const [error, setError] = useState<string | null>(null);
  const [drafts, setDrafts] = useState<Record<string, BirthdayDraftRecord>>(() => (owner ? draftCache.get(owner) ?? {} : {}));
  const [draftsLoaded, setDraftsLoaded] = useState(() => Boolean(owner && draftCache.has(owner)));
  const [channelAnswer, setChannelAnswer] = useState<{ key: string; map: Record<string, Channel | null> } | null>(null);
  const [dismissed, setDismissed] = useState<string[]>(() => (owner ? readDismissed(owner) : []));
  const [drafting, setDrafting] = useState<string | null>(null);
  const draftingRef = useRef<string | null>(null);
  const live = Boolean(owner) && desktop;
  const today = localDay(nowMs);

  const loadContacts = useCallback(
    (force: boolean) => {
      if (!owner || !desktop) return;
      const cached = contactCache.get(owner);
      if (!force && cached && Date.now() - cached.at < kContactsMaxAgeMs) return;
      invoke<{ owner?: string; people?: BirthdayContact[] }>("birthday_contacts", { expectedOwner: owner }).then(
        (answer) => {
          if (answer?.owner !== owner || !Array.isArray(answer.people)) throw new Error("");
          contactCache.set(owner, { at: Date.now(), people: answer.people });
          setPeople(answer.people);
          setError(null);
        },
        () => setError(BirthdayTexts.contactsFailed),
      );
    },
    [owner, desktop],
  );

  useEffect(() => {
    if (!live || !owner) return;
    loadContacts(false);
    if (draftCache.has(owner)) return;
    invoke<{ owner?: string; drafts?: Record<string, BirthdayDraftRecord> }>("birthday_drafts", { expectedOwner: owner }).then(
      (answer) => {
        if (answer?.owner !== owner) return;
        const merged = { ...(answer.drafts ?? {}), ...(draftCache.get(owner) ?? {}) };
        draftCache.set(owner, merged);
        setDrafts(merged);
        setDraftsLoaded(true);
      },
      () => setDraftsLoaded(true),
    );
  }, [live, owner, loadContacts]);

  const items = useMemo(
    () => (live ? birthdayItems({ today, nowSeconds: nowMs / 1000, people, events, digest, dismissed }) : []),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [live, today, people, events, digest, dismissed],
  );

  const personIds = useMemo(() => Array.from(new Set(items.map((i) => i.personId).filter((id): id is string => Boolean(id)))).sort(), [items]);
  const idsKey = personIds.join(",");
  // The conversations count only for the birthdays they were asked for.
  const channels = channelAnswer && channelAnswer.key === idsKey ? channelAnswer.map : null;
  useEffect(() => {
    if (!owner || !live) return;
    if (personIds.length === 0) {
      setChannelAnswer({ key: idsKey, map: {} });
      return;
    }
    let gone = false;
    invoke<{ owner?: string; channels?: Record<string, Channel | null> }>("birthday_channels", { expectedOwner: owner, personIds }).then(
      (answer) => !gone && answer?.owner === owner && setChannelAnswer({ key: idsKey, map: answer.channels ?? {} }),
      () => !gone && setChannelAnswer({ key: idsKey, map: {} }),
    );
    return () => {
      gone = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [owner, live, idsKey]);

  const saveDraft = useCallback(
    (key: string, draft: BirthdayDraftRecord | null) => {
      if (!owner) return;
      const next = { ...(draftCache.get(owner) ?? drafts) };
      if (draft) next[key] = draft;
      else delete next[key];
      draftCache.set(owner, next);
      setDrafts(next);
      invoke("birthday_draft_save", { expectedOwner: owner, key, draft }).catch(() => undefined);
    },
    [owner, drafts],
  );

  const writeDraft = useCallback(
    async (item: BirthdayItem, background = false) => {
      if (!owner || draftingRef.current) return;
      if (!item.personId) throw new Error(BirthdayTexts.noContact);
      const channel = channels?.[item.personId] ?? null;
      draftingRef.current = item.key;
      setDrafting(item.key);
      try {
        const answer = await invoke<{ owner?: string; draft?: string; origin?: unknown; summary?: string; channel?: boolean }>("draft_birthday_message", {
          expectedOwner: owner,
          personId: item.personId,
          days: item.days,
          age: item.age ?? null,
          ...(background ? { background: true } : {}),
          ...(channel ? { source: channel.source, peer: channel.peer } : {}),
          ...runtimeArgs(loadRuntimeChoice(owner)),
        });
        if (answer?.owner !== owner || typeof answer.draft !== "string") throw new Error("");
        saveDraft(item.key, { text: answer.draft, origin: answer.origin, summary: answer.summary, at: Math.floor(Date.now() / 1000), channel: answer.channel === true });
      } catch (failure) {
        throw new Error(failureText(failure).trim() || BirthdayTexts.draftFailed);
      } finally {
        draftingRef.current = null;
        setDrafting(null);
      }
    },
    [owner, channels, saveDraft],
  );

  // Background drafting: one at a time, at most three per page load.
  useEffect(() => {
    if (!autoDraft || !channels || !draftsLoaded || drafting || autoDrafted >= kMaxAutoDrafts) return;
    const next = items.find((item) => item.personId && !drafts[item.key]);
    if (!next) return;
    autoDrafted += 1;
    writeDraft(next, true).catch(() => undefined);
  }, [autoDraft, channels, draftsLoaded, drafting, items, drafts, writeDraft]);

  const dismiss = useCallback(
    (item: BirthdayItem) => {
      if (!owner) return;
      const next = addDismissal(readDismissed(owner), item, new Date(nowMs).getFullYear());
      writeStored(dismissedKey(owner), JSON.stringify(next));
      setDismissed(next);
      if (item.card) {
        markCard(owner, item.card.day, item.card.id, "dismissed").then(
          (d) => d && onDigest?.(d),
          () => undefined,
        );
      }
    },
    [owner, nowMs, onDigest],
  );

  return { items, drafts, channels, drafting, error, refresh: () => loadContacts(true), dismiss, writeDraft, saveDraft };
}
