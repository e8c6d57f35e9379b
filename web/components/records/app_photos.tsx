"use client";

// Photos of a contact from the owner's apps on this computer, one of which can
// become the contact's Ostrel photo.

import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { effectiveAccessMode, readPermissionSettings } from "@/components/permissions/permission_settings";
import { usePermissionConnect } from "@/components/permissions/permission_connect";

interface AppPhoto {
  source: string;
  sha256: string;
  url?: string;
  image?: string;
  handle?: string;
}

const LABELS: Record<string, string> = { messages: "iMessage", imessage: "iMessage", whatsapp: "WhatsApp", contacts: "Contacts", instagram: "Instagram" };
const refreshedAt = new Map<string, number>();

function allowed(source: string): boolean {
  const settings = readPermissionSettings();
  if (source === "instagram") return true;
  const app = source === "imessage" ? "messages" : source;
  if (app !== "messages" && app !== "whatsapp" && app !== "contacts") return false;
  return effectiveAccessMode(settings, app) !== "off";
}

export function AppPhotos({ owner, personId, name, hasPhoto, onSaved }: { owner: string; personId: string; name: string; hasPhoto: boolean; onSaved(): void }) {
  const [photos, setPhotos] = useState<AppPhoto[]>([]);
  const [asking, setAsking] = useState<string | null>(null);
  const [saving, setSaving] = useState<string | null>(null);
  const [note, setNote] = useState("");
  const grant = usePermissionConnect(owner, "avatars");
  useEffect(() => {
    let gone = false;
    (async () => {
      const last = refreshedAt.get(owner) ?? 0;
      if (Date.now() - last >= 60_000) {
        refreshedAt.set(owner, Date.now());
        await invoke("source_avatars_refresh", { expectedOwner: owner }).catch(() => undefined);
      }
      const a = await invoke<{ owner?: string; personId?: string; photos?: AppPhoto[] } | null>("source_avatars_for_person", { expectedOwner: owner, personId });
      if (!gone && a?.owner === owner && a.personId === personId) setPhotos((a.photos ?? []).filter((p) => allowed(p.source)));
    })().catch(() => undefined);
    return () => {
      gone = true;
    };
  }, [owner, personId]);
  if (photos.length === 0) return null;

  const use = async (photo: AppPhoto) => {
    const args = { expectedOwner: owner, personId, source: photo.source, sha256: photo.sha256, url: photo.url ?? null };
    setSaving(photo.sha256);
    setNote("");
    try {
      try {
        await invoke("source_avatar_use", args);
      } catch (failure) {
        if (!failureText(failure).includes("AVATARS_GRANT_REQUIRED")) throw failure;
        if (!(await grant.connect())) {
          setNote("Allow Ostrel to keep contact photos in your browser to set this photo.");
          return;
        }
        await invoke("source_avatar_use", args);
      }
      setNote(`Saved as ${name}'s Ostrel photo.`);
      setAsking(null);
      onSaved();
    } catch (failure) {
      const text = failureText(failure).trim();
      setNote(text && text.length < 200 ? text : "This photo could not be saved to Ostrel. Try again.");
    } finally {
      setSaving(null);
    }
  };
  return (
    <section aria-label="Photos from your apps">
      <h3 className="os-section-label">Photos from your apps</h3>
      <p className="os-muted">
        Matched by exact phone number, email or a link you made. Shown on this computer only unless you use one as the Ostrel photo, which is kept privately in your Ostrel account.
      </p>
      {photos.map((p) => {
        const label = LABELS[p.source] ?? p.source;
        return (
          <div key={`${p.source}:${p.sha256}`} className="os-list-row">
            {/* eslint-disable-next-line @next/next/no-img-element */}
            <img src={p.image ?? p.url} alt="" width={48} height={48} />
            <span className="os-grow">
              {label}
              {p.handle ? ` · ${p.handle}` : ""}
            </span>
            {asking === p.sha256 ? (
              <span>
                Replace the current Ostrel photo?{" "}
                <Button variant="ghost" size="sm" onClick={() => setAsking(null)}>
                  Keep current
                </Button>
                <Button size="sm" disabled={saving !== null} onClick={() => void use(p)}>
                  Replace
                </Button>
              </span>
            ) : (
              <Button
                variant="outline"
                size="sm"
                aria-label={`Use ${label} photo as Ostrel photo`}
                disabled={saving !== null}
                onClick={() => (hasPhoto ? setAsking(p.sha256) : void use(p))}
              >
                {saving === p.sha256 ? "Saving…" : "Use as Ostrel photo"}
              </Button>
            )}
          </div>
        );
      })}
      {grant.connecting && grant.message ? <p className="os-muted">{grant.message}</p> : null}
      {note ? <p role="status" className="os-status-line">{note}</p> : null}
    </section>
  );
}
