"use client";

// Saved posts & Stories: the private copies kept on this computer for the
// owner's contacts, 20 a page, one item's media open at a time.

import { useCallback, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { PageEvents, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { bytesAddress, mediaBytes } from "@/components/instagram/media";
import { shownTime } from "@/components/instagram/instagram_answer";

interface SavedItem {
  id: string;
  personName?: string | null;
  savedAt?: number | string | null;
  item?: { author?: string; kind?: string; caption?: string | null; media?: Array<{ mime?: string }> };
}

const kPage = 20;

function SavedMedia({ owner, item }: { owner: string; item: SavedItem }) {
  const [shown, setShown] = useState<Array<{ url: string; video: boolean }> | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let gone = false;
    const made: string[] = [];
    (async () => {
      const out: Array<{ url: string; video: boolean }> = [];
      for (const [asset, media] of (item.item?.media ?? []).entries()) {
        const bytes = mediaBytes(await invoke<unknown>("instagram_saved_media", { expectedOwner: owner, id: item.id, asset }));
        if (!bytes) throw new Error("empty");
        const type = media.mime || "image/jpeg";
        const url = bytesAddress(bytes, type);
        made.push(url);
        out.push({ url, video: type === "video/mp4" });
      }
      return out;
    })().then(
      (out) => !gone && setShown(out),
      () => !gone && setFailed(true),
    );
    return () => {
      gone = true;
      for (const url of made) URL.revokeObjectURL(url);
    };
  }, [owner, item]);
  if (failed) return <p className="os-alert">This saved media could not open. Try reopening the item.</p>;
  if (!shown) return <p className="os-muted">Opening saved media…</p>;
  return (
    <div className="os-ig-saved-media">
      {shown.map((m) =>
        m.video ? (
          <video key={m.url} src={m.url} controls />
        ) : (
          // eslint-disable-next-line @next/next/no-img-element
          <img key={m.url} src={m.url} alt="Saved media" />
        ),
      )}
    </div>
  );
}

export function SavedItems({ owner, personId }: { owner: string | null; personId: string | null }) {
  const [offset, setOffset] = useState(0);
  const [page, setPage] = useState<{ items: SavedItem[]; hasMore: boolean } | null>(null);
  const [failed, setFailed] = useState(false);
  const [open, setOpen] = useState<string | null>(null);
  const load = useCallback(async () => {
    if (!owner) return;
    setFailed(false);
    try {
      const answer = await invoke<{ items?: SavedItem[]; hasMore?: boolean } | null>("instagram_saved_items", { expectedOwner: owner, personId, offset });
      setPage({ items: (answer?.items ?? []).filter((i) => i && typeof i.id === "string"), hasMore: answer?.hasMore === true });
    } catch {
      setFailed(true);
    }
  }, [owner, personId, offset]);
  useEffect(() => {
    void load();
  }, [load]);
  usePageEvent(PageEvents.instagramSavesChanged, () => void load(), Boolean(owner));
  return (
    <section className="os-card" aria-label="Saved posts & Stories">
      <h2 className="os-card-title">Saved posts & Stories</h2>
      <p className="os-muted">Private copies on this computer, linked to your Ostrel contacts.</p>
      <Button variant="outline" size="sm" onClick={() => void load()}>
        Refresh saves
      </Button>
      {failed ? (
        <p role="alert" className="os-alert">
          Your saved items could not open. Try again.
        </p>
      ) : !page ? (
        <p className="os-muted">Opening saves…</p>
      ) : page.items.length === 0 ? (
        <p className="os-muted">No saved posts or Stories yet.</p>
      ) : (
        <ul className="os-list">
          {page.items.map((i) => (
            <li key={i.id}>
              <p>
                @{i.item?.author ?? ""} · {i.item?.kind === "story" ? "Story" : "Post"}
              </p>
              <p className="os-muted">
                {i.personName ? `For ${i.personName}` : "Contact unavailable"} · Saved {shownTime(i.savedAt ?? null)}
              </p>
              {i.item?.caption ? <p>{i.item.caption}</p> : null}
              <Button variant="ghost" size="sm" onClick={() => setOpen(open === i.id ? null : i.id)}>
                {open === i.id ? "Close media" : "Open saved media"}
              </Button>
              {open === i.id && owner ? <SavedMedia owner={owner} item={i} /> : null}
            </li>
          ))}
        </ul>
      )}
      <div className="os-row">
        <Button variant="ghost" size="sm" disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - kPage))}>
          Previous
        </Button>
        <Button variant="ghost" size="sm" disabled={!page?.hasMore} onClick={() => setOffset(offset + kPage)}>
          Next
        </Button>
      </div>
    </section>
  );
}
