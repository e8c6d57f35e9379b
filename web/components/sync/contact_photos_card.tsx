"use client";

// "Photos from your apps" on the Local app access page: copies of contact
// photos kept in the owner's account, and the photos of Instagram accounts
// linked to a contact. Turning a switch on asks for the account grant first
// when it is missing; an approval that does not finish changes nothing.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { usePermissionConnect } from "@/components/permissions/permission_connect";
import { avatarErrorText, avatarLine } from "@/components/sync/sync_texts";

interface AvatarSettings {
  owner?: string;
  sync?: boolean;
  linkedInstagram?: boolean;
  grant?: boolean;
  lastError?: string | null;
  handles?: number;
  uploaded?: number;
  pending?: number;
  lastRunAt?: number | null;
}

type Which = "sync" | "linkedInstagram";

const kCopyTitle = "Keep a copy of contact photos in your Ostrel account";
const kLinkedTitle = "Sync photos of Instagram accounts you link to a contact";

export function ContactPhotosCard({ owner, nowMs = Date.now }: { owner: string | null; nowMs?: () => number }) {
  const [settings, setSettings] = useState<AvatarSettings | null>(null);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState("");
  const reads = useRef(0);
  const grant = usePermissionConnect(owner, "avatars");

  const read = useCallback(async () => {
    const ticket = ++reads.current;
    if (!owner) return;
    try {
      const answer = await invoke<AvatarSettings>("source_avatars_sync_settings", { expectedOwner: owner, sync: null, linkedInstagram: null });
      if (ticket === reads.current && answer?.owner === owner) setSettings(answer);
    } catch {
      if (ticket === reads.current) setSettings(null);
    }
  }, [owner]);

  useEffect(() => {
    void read();
    return () => {
      reads.current += 1;
    };
  }, [read]);

  async function change(which: Which, on: boolean) {
    if (!owner || !settings || changing) return;
    setChanging(true);
    setError("");
    try {
      if (on && settings.grant !== true && !(await grant.connect())) return;
      await invoke("source_avatars_sync_settings", {
        expectedOwner: owner,
        sync: which === "sync" ? on : null,
        linkedInstagram: which === "linkedInstagram" ? on : null,
      });
      if (on) await invoke("source_avatars_refresh", { expectedOwner: owner, force: true }).catch(() => undefined);
      await read();
    } catch {
      setError(
        on
          ? "Permission was not granted. Tick “Keep copies of your contacts’ photos” in your browser to allow it."
          : "This choice could not be saved. Try again.",
      );
    } finally {
      setChanging(false);
    }
  }

  if (!owner) return null;
  const sync = settings?.sync === true;
  const linked = settings !== null && settings.linkedInstagram !== false;
  const locked = settings === null || changing;
  const missingGrant = settings !== null && settings.grant === false;
  return (
    <section className="os-card" aria-label="Photos from your apps">
      <h3 className="os-card-title">Photos from your apps</h3>
      <div className="os-setting-row">
        <div className="os-grow">
          <p className="os-card-title">{kCopyTitle}</p>
          <p className="os-note">
            Photos people shared with you in iMessage, WhatsApp profile photos and Contacts photos, from apps set to Read only above, and the photos of
            Instagram accounts you linked to a contact. Each photo is kept privately in your Ostrel account with its earlier versions, so you keep it even if
            it changes. Ostrel never receives phone numbers, emails or Instagram ids: a photo is filed under a private code and linked to a contact only when
            exactly one contact has that number or email. Other contact photos in Ostrel never change automatically; choose “Use as Ostrel photo” on a
            contact.
          </p>
        </div>
        <Switch label={kCopyTitle} checked={sync} disabled={locked} onChange={(on) => void change("sync", on)} />
      </div>
      <div className="os-setting-row">
        <div className="os-grow">
          <p className="os-card-title">{kLinkedTitle}</p>
          <p className="os-note">
            Linking an Instagram account to a contact keeps its profile photo in your Ostrel account, even with the copy above off, so web and your phone
            show it. When the contact has no Ostrel photo, the Instagram photo becomes it and follows later changes; a photo you chose is never replaced.
            Removing the link stops syncing; photos already in Ostrel stay.
          </p>
        </div>
        <Switch label={kLinkedTitle} checked={linked} disabled={locked} onChange={(on) => void change("linkedInstagram", on)} />
      </div>
      {grant.connecting && <p className="os-note">{grant.message}</p>}
      {missingGrant && !sync && linked && (
        <Button variant="outline" size="sm" disabled={locked} onClick={() => void change("linkedInstagram", true)}>
          Allow in browser to sync linked photos
        </Button>
      )}
      {missingGrant && sync && (
        <Button variant="outline" size="sm" disabled={locked} onClick={() => void change("sync", true)}>
          Allow in browser
        </Button>
      )}
      {settings && (
        <div className="os-setting-row">
          <p className="os-note os-grow">{avatarLine(settings, nowMs())}</p>
          {sync && (
            <Button
              variant="ghost"
              size="sm"
              onClick={() => invoke("source_avatars_sync_now", { expectedOwner: owner }).then(read, () => undefined)}
            >
              Copy now
            </Button>
          )}
        </div>
      )}
      {(sync || linked) && settings?.lastError && <p className="os-note os-tone-warn">{avatarErrorText(settings.lastError)}</p>}
      {error && (
        <p role="alert" className="os-alert">
          {error}
        </p>
      )}
    </section>
  );
}
