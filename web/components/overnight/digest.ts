// The latest overnight digest: its freshness, its Markdown reduced to plain
// lines, and the hook through which the home view reads it. The overnight
// views extend this hook; the home view only reads it.

import { useState } from "react";
import { invoke } from "@/lib/bridge";
import { useOvernightLoad } from "@/components/overnight/overnight_load";

export type CardState = "ready" | "done" | "dismissed" | string;

export interface DigestCard {
  id: string;
  kind: string; // reply_draft, chat, calendar, birthday, …
  title: string;
  reason?: string;
  state: CardState;
  threadId?: string;
  question?: string;
}

export interface OvernightDigest {
  day: string;
  createdAt: number; // seconds
  model?: string;
  markdown?: string;
  cards: DigestCard[];
}

// A digest is shown, and its cards used, while it is younger than two days.
export const kDigestFreshSeconds = 172_800;

export function digestFresh(digest: OvernightDigest | null | undefined, nowSeconds: number): digest is OvernightDigest {
  return Boolean(digest) && typeof digest!.createdAt === "number" && nowSeconds - digest!.createdAt < kDigestFreshSeconds;
}

export function readyCards(digest: OvernightDigest | null | undefined, nowSeconds: number): DigestCard[] {
  if (!digestFresh(digest, nowSeconds)) return [];
  return (Array.isArray(digest.cards) ? digest.cards : []).filter((card) => card && card.state === "ready");
}

export type DigestLine = { kind: "heading" | "bullet" | "note" | "text"; text: string };

// The digest's Markdown as the few line kinds the Today page draws.
export function digestLines(markdown: string): DigestLine[] {
  const out: DigestLine[] = [];
  for (const raw of markdown.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith("# ") || /^\d+\. \*\*/.test(line) || line.startsWith("## Ready")) continue;
    if (line === "Nothing is sent automatically.") continue;
    const clean = (text: string) => {
      let t = text.replace(/\*\*/g, "");
      if (/^_.*_$/.test(t) && t.length >= 2) t = t.slice(1, -1);
      return t;
    };
    if (line.startsWith("## ")) out.push({ kind: "heading", text: clean(line.slice(3)) });
    else if (line.startsWith("- ")) out.push({ kind: "bullet", text: `• ${clean(line.slice(2))}` });
    else if (line.startsWith("_")) out.push({ kind: "note", text: clean(line) });
    else out.push({ kind: "text", text: clean(line) });
  }
  return out;
}

function asDigest(value: unknown): OvernightDigest | null {
  if (!value || typeof value !== "object") return null;
  const d = value as Partial<OvernightDigest>;
  if (typeof d.day !== "string" || typeof d.createdAt !== "number") return null;
  return { ...d, cards: Array.isArray(d.cards) ? d.cards : [] } as OvernightDigest;
}

// The latest digest of the owner; none outside the desktop, signed out, or
// while the overnight back end cannot answer.
export function useOvernightDigest(owner: string | null, desktop: boolean) {
  const [digest, setDigest] = useState<OvernightDigest | null>(null);
  const { reload } = useOvernightLoad<{ owner?: string; digest?: unknown }>(
    owner,
    desktop,
    "overnight_digest",
    { day: null },
    (answer) => setDigest(asDigest(answer.digest)),
    () => setDigest(null),
    () => setDigest(null),
  );
  return { digest, reload, setDigest };
}

export async function markCard(owner: string, day: string, card: string, state: "done" | "dismissed"): Promise<OvernightDigest | null> {
  const answer = await invoke<{ digest?: unknown }>("overnight_card", { expectedOwner: owner, day, card, state });
  return asDigest(answer?.digest);
}
