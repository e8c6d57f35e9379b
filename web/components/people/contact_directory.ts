// Searching the contact copy on this computer from a link dialog: the text is
// asked for 180 ms after its last change (at once when empty), with the
// current page offset, and again whenever the contacts revision grows.
// Only the answer of the latest request is kept, with the text it answers.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";

export interface DirectoryRow {
  id: string;
  name: string;
  relationship?: string | null;
  profile_image_url?: string | null;
  instagram_usernames?: string[] | null;
}

export interface DirectoryAnswer {
  query: string;
  offset: number;
  rows: DirectoryRow[];
  hasMore: boolean;
  synced: boolean;
}

export const kDirectoryDelayMs = 180;
export const kDirectoryPage = 100;

export function directoryRows(value: unknown): DirectoryRow[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (row): row is DirectoryRow =>
      !!row && typeof row === "object" && typeof (row as DirectoryRow).id === "string" && typeof (row as DirectoryRow).name === "string",
  );
}

export async function readDirectory(owner: string, query: string, offset: number, extra: Record<string, unknown> = {}) {
  const answer = await invoke<{ owner?: unknown; rows?: unknown; hasMore?: unknown; state?: { fetchedAt?: unknown } | null } | null>(
    "read_desktop_contacts",
    { expectedOwner: owner, query, offset, includeAvatars: false, ...extra },
  );
  if (!answer || answer.owner !== owner) return null;
  return {
    rows: directoryRows(answer.rows),
    hasMore: answer.hasMore === true,
    synced: answer.state?.fetchedAt !== null && answer.state?.fetchedAt !== undefined,
  };
}

export function useDirectorySearch(owner: string, open: boolean, query: string, offset: number, revision: number, extra?: Record<string, unknown>) {
  const extraKey = JSON.stringify(extra ?? {});
  const [answer, setAnswer] = useState<DirectoryAnswer | null>(null);
  const [failed, setFailed] = useState(false);
  const ticket = useRef(0);
  useEffect(() => {
    if (!open || !owner) return;
    const mine = ++ticket.current;
    const run = () => {
      readDirectory(owner, query, offset, JSON.parse(extraKey) as Record<string, unknown>).then(
        (read) => {
          if (mine !== ticket.current || !read) return;
          setFailed(false);
          setAnswer({ query, offset, ...read });
        },
        () => {
          if (mine === ticket.current) setFailed(true);
        },
      );
    };
    if (query === "") {
      run();
      return () => {
        ticket.current += 1;
      };
    }
    const timer = setTimeout(run, kDirectoryDelayMs);
    return () => {
      clearTimeout(timer);
      ticket.current += 1;
    };
  }, [owner, open, query, offset, revision, extraKey]);
  return { answer, failed };
}
