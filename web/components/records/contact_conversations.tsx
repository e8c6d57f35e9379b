"use client";

// A contact's conversations on this computer and their messages from an imported
// LinkedIn export.

import { useState } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { rowDateTime, rowTime } from "@/components/readers/reader_kit";
import { effectiveAccessMode, readPermissionSettings } from "@/components/permissions/permission_settings";
import { InstagramMessagesStandalone } from "@/components/instagram/dm_panel";
import { SavedItems } from "@/components/instagram/saved_items";

const SOURCES = [
  ["messages", "iMessage"],
  ["whatsapp", "WhatsApp"],
  ["signal", "Signal"],
  ["telegram", "Telegram"],
] as const;

interface SourceConversations {
  items?: Array<{ peer: string; name?: string; basis?: string; lastAt?: number; sent?: number; received?: number }>;
  links?: number;
}

interface ConversationsAnswer {
  owner?: string;
  personId?: string;
  sources?: Record<string, SourceConversations>;
  hasHandles?: boolean;
  instagramUsernames?: string[];
}

export function ContactConversations({ owner, personId, name }: { owner: string; personId: string; name: string }) {
  const [open, setOpen] = useState(false);
  const [answer, setAnswer] = useState<ConversationsAnswer | null>(null);
  const [error, setError] = useState("");
  const [instagram, setInstagram] = useState<string | null>(null);
  const settings = readPermissionSettings();
  const modes = Object.fromEntries(SOURCES.map(([s]) => [s, effectiveAccessMode(settings, s)]));
  const show = () => {
    setOpen(true);
    invoke<ConversationsAnswer | null>("contact_conversations", { expectedOwner: owner, personId, accessModes: modes }).then(
      (a) => (a?.owner === owner && a.personId === personId ? setAnswer(a) : setError("Conversations could not open. Your messages and links are unchanged.")),
      () => setError("Conversations could not open. Your messages and links are unchanged."),
    );
  };
  if (!open) {
    return (
      <section aria-label="Messages">
        <h3 className="os-section-label">Messages</h3>
        <p className="os-muted">Conversations on this computer linked to {name}, or matched by an exact phone number or email. Text stays on this computer.</p>
        <Button variant="outline" size="sm" onClick={show}>
          Show messages
        </Button>
      </section>
    );
  }
  const sources = answer?.sources ?? {};
  const any = SOURCES.some(([s]) => (sources[s]?.items ?? []).length > 0) || (answer?.instagramUsernames ?? []).length > 0;
  return (
    <section aria-label="Messages">
      <h3 className="os-section-label">Messages</h3>
      {!answer && !error ? <p className="os-muted">Opening conversations…</p> : null}
      {error ? <p role="alert" className="os-alert">{error}</p> : null}
      {answer
        ? SOURCES.map(([source, label]) => {
            const items = sources[source]?.items ?? [];
            if (modes[source] === "off") {
              const matches = ((source === "messages" || source === "whatsapp") && answer.hasHandles) || (sources[source]?.links ?? 0) > 0;
              return matches ? (
                <p key={source}>
                  Turn on {label} access in Settings to see these messages.{" "}
                  <Button variant="link" size="sm" onClick={() => dispatchPageEvent(PageEvents.openWorkspaceSettings, { section: "permissions", app: source })}>
                    Open Settings
                  </Button>
                </p>
              ) : null;
            }
            return items.map((c) => (
              <div key={`${source}:${c.peer}`} className="os-list-row">
                <span className="os-grow">
                  <span className="os-row-title">{c.name || c.peer}</span>{" "}
                  <span className="os-muted">
                    {c.basis === "explicit_link" ? "Linked by you" : "Exact phone or email match"}
                    {c.lastAt ? ` · Last message ${rowTime(c.lastAt, Date.now())}` : ""}
                    {c.sent !== undefined || c.received !== undefined ? ` · ${c.sent ?? 0} sent · ${c.received ?? 0} received` : ""}
                  </span>
                </span>
                {source === "messages" || source === "whatsapp" ? null : <span className="os-muted">Message text is not available for {label} on this computer.</span>}
              </div>
            ));
          })
        : null}
      {(answer?.instagramUsernames ?? []).slice(0, 3).map((u) => (
        <p key={u}>
          <Button variant="link" size="sm" aria-expanded={instagram === u} onClick={() => setInstagram(instagram === u ? null : u)}>
            View Instagram messages with @{u}
          </Button>
        </p>
      ))}
      {instagram ? <InstagramMessagesStandalone owner={owner} username={instagram} onClose={() => setInstagram(null)} /> : null}
      {(answer?.instagramUsernames ?? []).length > 0 ? <SavedItems owner={owner} personId={personId} /> : null}
      {answer && !any ? <p className="os-muted">No linked conversations on this computer yet. Use Link to contact in Recently in touch, or Read recent activity first.</p> : null}
      <LinkedInMessages owner={owner} personId={personId} name={name} />
    </section>
  );
}

interface LinkedInAnswer {
  owner?: string;
  personId?: string;
  profileKeys?: string[];
  messages?: Array<{ id: string; direction?: string; body?: string; sender?: string; at?: number }>;
  total?: number;
}

export function LinkedInMessages({ owner, personId, name }: { owner: string; personId: string; name: string }) {
  const [open, setOpen] = useState(false);
  const [answer, setAnswer] = useState<LinkedInAnswer | null>(null);
  const [failed, setFailed] = useState(false);
  const show = () => {
    setOpen(true);
    invoke<LinkedInAnswer | null>("linkedin_contact_messages", { expectedOwner: owner, personId }).then(
      (a) => (a?.owner === owner && a.personId === personId ? setAnswer(a) : setFailed(true)),
      () => setFailed(true),
    );
  };
  if (!open) {
    return (
      <section aria-label="LinkedIn">
        <h3 className="os-section-label">LinkedIn</h3>
        <p className="os-muted">Messages with {name} from your LinkedIn data export, saved on this computer.</p>
        <Button variant="outline" size="sm" onClick={show}>
          Show LinkedIn messages
        </Button>
      </section>
    );
  }
  const messages = answer?.messages ?? [];
  return (
    <section aria-label="LinkedIn">
      <h3 className="os-section-label">
        LinkedIn · Offline export{answer && (answer.total ?? 0) > messages.length ? ` · latest ${messages.length} of ${answer.total}` : ""}
      </h3>
      {!answer && !failed ? <p className="os-muted">Opening LinkedIn messages…</p> : null}
      {failed ? <p role="alert" className="os-alert">LinkedIn messages could not open. Nothing was changed.</p> : null}
      {answer && (answer.profileKeys ?? []).length === 0 ? (
        <p className="os-muted">{name} is not linked to a LinkedIn profile on this computer. Import your LinkedIn export or use Save to Ostrel on their profile.</p>
      ) : answer && messages.length === 0 ? (
        <p className="os-muted">No LinkedIn messages with {name} in your imported export.</p>
      ) : null}
      {messages.map((m) => (
        <div key={m.id} className={m.direction === "outgoing" ? "os-bubble os-bubble-out" : "os-bubble"}>
          <p>{m.body || "(no text)"}</p>
          <p className="os-muted os-small">
            {m.direction === "outgoing" ? "You" : m.sender || name} · {m.at ? rowDateTime(m.at, Date.now()) : ""}
          </p>
        </div>
      ))}
    </section>
  );
}
