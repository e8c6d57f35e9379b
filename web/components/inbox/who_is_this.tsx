"use client";

// "Who is this?": guesses which contact an unknown sender is from the recent
// conversation, and links the sender only when the owner chooses.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { Button } from "@/components/shell/button";
import { effectiveAccessMode, readPermissionSettings } from "@/components/permissions/permission_settings";
import { findClues, scoreCandidates, searchWords, type Candidate, type ThreadMessage } from "@/components/inbox/who_is_this_clues";
import { linkSender, linkSlot, type LinkedContact } from "@/components/today/link_seam";

interface Shown {
  id: string;
  name: string;
  reason: string;
}

export function WhoIsThis({
  owner,
  source,
  peer,
  name,
  onLinked,
  onClose,
}: {
  owner: string;
  source: "messages" | "whatsapp";
  peer: string;
  name: string;
  onLinked(person: LinkedContact): void;
  onClose(): void;
}) {
  const [phase, setPhase] = useState<"reading" | "checking" | "done" | "failed">("reading");
  const [shown, setShown] = useState<Shown[]>([]);
  const [cluesOnly, setCluesOnly] = useState(false);
  const [firstClue, setFirstClue] = useState("");
  const [saving, setSaving] = useState<string | null>(null);
  const [error, setError] = useState("");
  const [searching, setSearching] = useState(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    (async () => {
      if (effectiveAccessMode(readPermissionSettings(), source) === "off") throw new Error("off");
      const thread = await invoke<{ owner?: string; thread?: { messages?: ThreadMessage[] } | null } | null>("local_message_thread", {
        expectedOwner: owner,
        source,
        peer,
      });
      if (thread?.owner !== owner) throw new Error("owner");
      const messages = (thread.thread?.messages ?? []).filter((m) => m && typeof m.text === "string");
      const clues = findClues(messages);
      if (clues[0]) setFirstClue(clues[0].name);
      const words = searchWords(clues, messages);
      const candidates: Candidate[] = [];
      const seen = new Set<string>();
      for (const word of words) {
        try {
          const answer = await invoke<{ owner?: string; rows?: Candidate[] } | null>("read_desktop_contacts", { expectedOwner: owner, query: word, offset: 0, includeAvatars: false });
          if (answer?.owner !== owner) continue;
          for (const row of (answer.rows ?? []).slice(0, 10)) {
            if (!row?.id || !row.name?.trim() || seen.has(row.id)) continue;
            seen.add(row.id);
            candidates.push(row);
          }
        } catch {
          // One failed search leaves the others.
        }
      }
      const scored = scoreCandidates(candidates, clues, candidates.length);
      const fromClues = scored.slice(0, 3).map((c) => ({ id: c.id, name: c.name, reason: c.reason }));
      if (!live.current) return;
      if (candidates.length === 0 || messages.length === 0) {
        setShown(fromClues);
        setPhase("done");
        return;
      }
      setPhase("checking");
      const ordered = [...scored, ...candidates.filter((c) => !scored.some((s) => s.id === c.id))].slice(0, 30);
      try {
        const answer = await invoke<{ owner?: string; suggestions?: Array<{ personId: string; reason: string }> } | null>("who_is_this_suggest", {
          expectedOwner: owner,
          source,
          peer,
          ...runtimeArgs(loadRuntimeChoice(owner)),
          candidates: ordered.map((c) => ({ id: c.id, name: c.name, relationship: c.relationship ?? null })),
        });
        if (answer?.owner !== owner) throw new Error("owner");
        const assistant = (answer.suggestions ?? [])
          .filter((s) => typeof s.reason === "string" && s.reason.trim())
          .map((s) => {
            const c = candidates.find((x) => x.id === s.personId);
            return c ? { id: c.id, name: c.name, reason: s.reason.trim() } : null;
          })
          .filter((s): s is Shown => s !== null);
        const merged: Shown[] = [];
        for (const s of [...assistant, ...fromClues]) if (!merged.some((m) => m.id === s.id)) merged.push(s);
        if (live.current) setShown(merged.slice(0, 3));
      } catch {
        if (live.current) {
          setShown(fromClues);
          setCluesOnly(true);
        }
      }
      if (live.current) setPhase("done");
    })().catch(() => live.current && setPhase("failed"));
    return () => {
      live.current = false;
    };
  }, [owner, source, peer]);

  const choose = async (person: Shown) => {
    setSaving(person.id);
    setError("");
    try {
      const answer = (await linkSender(owner, source, peer, person.id)) as { link?: { person?: { id?: string; name?: string } } } | null;
      const linked = answer?.link?.person?.id ? { id: answer.link.person.id, name: answer.link.person.name || person.name } : { id: person.id, name: person.name };
      onLinked(linked);
    } catch (failure) {
      setError(failureText(failure).trim() || "The link did not save. Try again, or search for the contact.");
    } finally {
      setSaving(null);
    }
  };
  const Dialog = linkSlot.Dialog;
  return (
    <section aria-label={`Who is ${name}?`} className="os-who-is-this">
      <h3 className="os-card-title">Who is this?</h3>
      {phase === "reading" ? <p className="os-muted">Reading recent messages for clues…</p> : null}
      {phase === "checking" ? <p className="os-muted">Checking with your assistant…</p> : null}
      {phase === "failed" ? <p role="alert" className="os-alert">The messages could not be read. Check access for this app in Ostrel, or search for the contact.</p> : null}
      {phase === "done" && shown.length === 0 ? <p className="os-muted">No clues in the recent messages point to one of your people.</p> : null}
      {shown.map((s) => (
        <div key={s.id} className="os-list-row">
          <span className="os-grow">
            <span className="os-row-title">{s.name}</span> <span className="os-muted">{s.reason}</span>
          </span>
          <Button size="sm" aria-label={`Link to ${s.name}`} disabled={saving !== null} onClick={() => void choose(s)}>
            {saving === s.id ? "Saving…" : "This is them"}
          </Button>
        </div>
      ))}
      {cluesOnly && shown.length > 0 ? <p className="os-muted">From the names in the chat only.</p> : null}
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
      <div className="os-card-actions">
        <Button variant="outline" size="sm" onClick={() => setSearching(true)}>
          Search or create someone
        </Button>
        <Button variant="ghost" size="sm" onClick={onClose}>
          Close
        </Button>
      </div>
      <p className="os-muted os-small">Suggestions only. Nothing is linked until you choose someone.</p>
      <Dialog
        owner={owner}
        source={source}
        peer={peer}
        name={name}
        open={searching}
        initialSearch={firstClue}
        onOpenChange={setSearching}
        onChanged={(person) => person && onLinked(person)}
      />
    </section>
  );
}
