"use client";

// Saving a LinkedIn profile to Ostrel: the profile from the LinkedIn window
// or a browser hand-off, checked against the owner's contacts, edited and
// saved as a new contact or onto the matching one.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents, PageEvents, isForOwner, useBackendEvent, usePageEvent } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { takeLinkedInHandoff } from "@/components/home/linkedin_handoff";
import { usePermissionConnect } from "@/components/permissions/permission_connect";

interface Fields {
  name: string;
  headline: string;
  role: string;
  company: string;
  location: string;
  photoUrl: string;
  profileUrl: string;
}

interface Match {
  basis?: string;
  person?: { id: string; name: string } | null;
  reason?: string;
}

const kReconnect = /reconnect ostrel sync|did not grant contact access|authorization expired/i;
const text = (v: unknown) => (typeof v === "string" ? v : "");

function asFields(value: unknown): Fields | null {
  if (!value || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (!text(v.profileUrl)) return null;
  return { name: text(v.name), headline: text(v.headline), role: text(v.role), company: text(v.company), location: text(v.location), photoUrl: text(v.photoUrl), profileUrl: text(v.profileUrl) };
}

export function LinkedInSaveDialog({ owner }: { owner: string }) {
  const [origin, setOrigin] = useState<"window" | "chrome">("window");
  const [fields, setFields] = useState<Fields | null>(null);
  const [match, setMatch] = useState<Match | null>(null);
  const [matchError, setMatchError] = useState(false);
  const [different, setDifferent] = useState(false);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState("");
  const [error, setError] = useState("");
  const ticket = useRef(0);
  const permission = usePermissionConnect(owner, "tools");

  const arrive = (next: Fields, from: "window" | "chrome") => {
    const mine = ++ticket.current;
    setOrigin(from);
    setFields(next);
    setMatch(null);
    setMatchError(false);
    setDifferent(false);
    setDone("");
    setError("");
    invoke<Match | null>("linkedin_profile_match", { expectedOwner: owner, profile: next.profileUrl, name: next.name }).then(
      (answer) => mine === ticket.current && setMatch(answer ?? {}),
      () => mine === ticket.current && setMatchError(true),
    );
  };
  useBackendEvent<{ owner?: string; fields?: unknown }>(BackendEvents.linkedinProfile, (payload) => {
    const next = isForOwner(payload, owner) ? asFields(payload?.fields) : null;
    if (next) arrive(next, "window");
  });
  usePageEvent(PageEvents.linkedinHandoff, () => {
    const profile = takeLinkedInHandoff();
    if (profile) arrive({ ...profile }, "chrome");
  });
  useEffect(() => {
    const profile = takeLinkedInHandoff();
    if (profile) arrive({ ...profile }, "chrome");
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!fields) return null;
  const close = () => {
    ticket.current += 1;
    setFields(null);
  };
  const target = match && match.person && (match.basis === "linked" || (match.basis === "name" && !different)) ? match.person : null;
  const save = async () => {
    setBusy(true);
    setError("");
    try {
      const answer = await invoke<{ created?: boolean; existingByName?: boolean; workSaved?: boolean } | null>("linkedin_save_profile", {
        expectedOwner: owner,
        fields,
        personId: target?.id ?? null,
      });
      const name = target?.name ?? fields.name.trim();
      let message = answer?.created
        ? `Saved ${name} as a new Ostrel contact with their LinkedIn profile.`
        : answer?.existingByName
          ? `${name} was already in Ostrel with this name. Their LinkedIn profile was added there.`
          : `LinkedIn profile saved to ${name}.`;
      if (fields.company.trim() || fields.role.trim()) message += answer?.workSaved ? " Company and role are on the contact." : " Company and role are in the LinkedIn account note.";
      setDone(message);
    } catch (failure) {
      setError(failureText(failure).trim() || "This profile was not saved. Try again.");
    } finally {
      setBusy(false);
    }
  };
  const set = (key: keyof Fields, value: string) => setFields({ ...fields, [key]: value });
  const field = (key: keyof Fields, label: string, max: number) => (
    <label className="os-field">
      {label}
      <input value={fields[key]} maxLength={max} onChange={(e) => set(key, e.target.value)} />
    </label>
  );
  return (
    <ModalDialog label="Save LinkedIn profile to Ostrel" onClose={close}>
      <h2 className="os-card-title">Save to Ostrel</h2>
      <p className="os-muted">
        {origin === "window" ? "From the LinkedIn profile you are viewing" : "From the LinkedIn profile you sent from Chrome"}. Check the details, then save.
      </p>
      {done ? (
        <>
          <p role="status">{done}</p>
          <Button onClick={close}>Done</Button>
        </>
      ) : (
        <>
          <p className="os-muted">{fields.profileUrl}</p>
          {field("name", "Name", 200)}
          {field("headline", "Headline", 300)}
          {field("role", "Role", 200)}
          {field("company", "Company", 200)}
          {field("location", "Location", 200)}
          {fields.photoUrl ? <p className="os-muted">Profile photo found on the page. It is kept with this LinkedIn link on this computer, not uploaded.</p> : null}
          <p className="os-muted">
            {matchError
              ? "Saved contacts could not be checked. You can still save a new contact."
              : !match
                ? "Checking your Ostrel contacts…"
                : match.basis === "linked" && match.person
                  ? `Already linked to ${match.person.name}. Saving updates their LinkedIn details.`
                  : match.basis === "name" && match.person
                    ? `Matches ${match.person.name} by exact name.`
                    : match.basis === "ambiguous"
                      ? `${match.reason ?? "More than one contact could match"}. Saving creates a new contact; link the right one later if needed.`
                      : "No Ostrel contact has this LinkedIn profile or name. Saving creates a new contact."}
          </p>
          {match?.basis === "name" && match.person ? (
            <label className="os-field-row">
              <input type="checkbox" checked={different} onChange={(e) => setDifferent(e.target.checked)} /> This is a different person: create a new contact
            </label>
          ) : null}
          {error ? <p role="alert" className="os-alert">{error}</p> : null}
          {error && kReconnect.test(error) ? (
            <Button
              variant="outline"
              disabled={permission.connecting}
              onClick={async () => {
                try {
                  if (await permission.connect()) await save();
                } catch {
                  setError("Ostrel sync could not connect. Nothing was saved.");
                }
              }}
            >
              {permission.connecting ? "Connecting…" : "Connect Ostrel sync"}
            </Button>
          ) : null}
          {permission.connecting && permission.message ? <p className="os-muted">{permission.message}</p> : null}
          <div className="os-dialog-actions">
            <Button variant="ghost" onClick={close}>
              Not now
            </Button>
            <Button disabled={busy || (!match && !matchError) || !fields.name.trim()} onClick={() => void save()}>
              {target ? `Save to ${target.name}` : "Save new contact"}
            </Button>
          </div>
        </>
      )}
    </ModalDialog>
  );
}
