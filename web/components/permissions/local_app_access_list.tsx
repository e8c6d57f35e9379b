"use client";

// The Local app access page: app by app, what Ostrel may read on this
// computer, with the sync blocks that depend on it. Changes go only through
// the permissions provider, which normalises them and tells the back end.
// The first-run variant shows the choices alone.

import type { ReactNode } from "react";
import { FileText, Image as ImageIcon, Mail, MessageCircle, Send, Users } from "lucide-react";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { FullDiskAccessCard } from "@/components/settings/settings_cards";
import { usePermissions } from "@/components/permissions/permissions_provider";
import { TelegramLiveCard } from "@/components/permissions/telegram_live_card";
import { WhatsAppHelperCard } from "@/components/devices/whatsapp_helper_card";
import { LOCAL_APP_CATALOGUE } from "@/components/integrations/catalogue";
import { ContactUpdatesBlock, MessageSyncBlock } from "@/components/sync/sync_blocks";
import { ContactPhotosCard } from "@/components/sync/contact_photos_card";
import { InstagramDmsCard } from "@/components/sync/instagram_dms_card";
import { ContactsPermissionLine } from "@/components/permissions/contacts_permission";
import { Button } from "@/components/shell/button";
import { useWhatsAppHelperBuilt } from "@/components/send/send_rules";
import "@/components/integrations/integrations.css";
import {
  APP_ABILITIES,
  accessRequestAllowed,
  autoSyncActive,
  effectiveAccessMode,
  type AccessMode,
  type LocalApp,
} from "@/components/permissions/permission_settings";

export const APP_NAMES: Record<LocalApp, string> = {
  mail: "Mail",
  messages: "Messages",
  notes: "Notes",
  whatsapp: "WhatsApp",
  signal: "Signal",
  telegram: "Telegram",
  photos: "Photos",
  contacts: "Contacts",
};

const MODE_NAMES: Record<AccessMode, string> = { off: "Off", read_only: "Read only", interact: "Read and interact" };

// Linux has no Messages app to send an iMessage through: the choice says so.
export const kMessagesInteractName = "Read and interact · sending iMessages is not available on Linux";

function modeName(app: LocalApp, mode: AccessMode): string {
  return app === "messages" && mode === "interact" ? kMessagesInteractName : MODE_NAMES[mode];
}

// The choices of `app`'s list. WhatsApp interacts only through its helper:
// without one, Read and interact is offered only while it is the choice
// already made, so that it can be changed.
function offeredModes(app: LocalApp, current: AccessMode, whatsAppHelper: boolean): AccessMode[] {
  return (Object.keys(MODE_NAMES) as AccessMode[]).filter(
    (mode) => accessRequestAllowed(app, mode) && (app !== "whatsapp" || mode !== "interact" || whatsAppHelper || current === "interact"),
  );
}

const ICONS: Record<LocalApp, ReactNode> = {
  photos: <ImageIcon size={18} aria-hidden />,
  contacts: <Users size={18} aria-hidden />,
  messages: <MessageCircle size={18} aria-hidden />,
  whatsapp: <MessageCircle size={18} aria-hidden />,
  signal: <MessageCircle size={18} aria-hidden />,
  telegram: <Send size={18} aria-hidden />,
  mail: <Mail size={18} aria-hidden />,
  notes: <FileText size={18} aria-hidden />,
};

const kClosing =
  "Off blocks new local reads. Allowing access does not automatically share data with the assistant. Open a connector to finish setup and choose what to read.";

export interface LocalAppAccessListProps {
  firstRun?: boolean;
  focusApp?: string | null;
  onOpenApp?: (app: LocalApp) => void;
}

export function LocalAppAccessList({ firstRun = false, focusApp, onOpenApp }: LocalAppAccessListProps) {
  const { settings, setAppAccess, setAppAutoSync } = usePermissions();
  const owner = useOstrelCloudOptional()?.identity?.sub ?? null;
  const whatsAppHelper = useWhatsAppHelperBuilt(owner);

  function choose(app: LocalApp, mode: AccessMode) {
    setAppAccess(app, mode);
    if (mode === "off" && APP_ABILITIES[app].autoSync) setAppAutoSync(app, false);
  }

  return (
    <section className="os-access-list" aria-label="Local app access">
      {firstRun && (
        <div>
          {/* eslint-disable-next-line @next/next/no-img-element */}
          <img src="/ostrel-logo.svg" alt="" width={28} height={27} />
          <h2 className="os-section-heading">Allow Ostrel to access your local apps?</h2>
          <p className="os-muted">Choose what Ostrel can read. Everything starts Off, and you can change these choices anytime in Integrations.</p>
        </div>
      )}
      <ul>
        {LOCAL_APP_CATALOGUE.map(({ id: app, name, accessNote }) => {
          const abilities = APP_ABILITIES[app];
          const effective = effectiveAccessMode(settings, app);
          const readable = effective !== "off";
          const shortName = app === "messages" ? "iMessage" : APP_NAMES[app];
          return (
            <li key={app} className={`os-access-row${focusApp === app ? " os-access-row-focus" : ""}`}>
              <div className="os-setting-row">
                {ICONS[app]}
                <span className="os-access-name os-grow">{name}</span>
                {abilities.read ? (
                  <select aria-label={`${name} permission`} value={effective} onChange={(event) => choose(app, event.target.value as AccessMode)}>
                    {offeredModes(app, effective, whatsAppHelper).map((mode) => (
                      <option key={mode} value={mode}>
                        {modeName(app, mode)}
                      </option>
                    ))}
                  </select>
                ) : (
                  <span className="os-note">Not available yet</span>
                )}
              </div>
              <p className="os-note">{accessNote}</p>
              {!firstRun && (app === "messages" || app === "whatsapp") && (
                <>
                  <ContactUpdatesBlock
                    owner={owner}
                    source={app}
                    name={APP_NAMES[app]}
                    readable={readable}
                    on={autoSyncActive(settings, app)}
                    setOn={(on) => setAppAutoSync(app, on)}
                  />
                  <MessageSyncBlock owner={owner} source={app} name={shortName} readable={readable} />
                  {app === "whatsapp" && <WhatsAppHelperCard />}
                </>
              )}
              {!firstRun && app === "telegram" && (
                <>
                  <MessageSyncBlock owner={owner} source="telegram" name="Telegram" readable={readable} />
                  <TelegramLiveCard />
                </>
              )}
              {app === "contacts" && <ContactsPermissionLine mode={effective} />}
              {abilities.read && app !== "contacts" && onOpenApp && (
                <Button variant="link" size="sm" onClick={() => onOpenApp(app)}>
                  Open {name}
                </Button>
              )}
            </li>
          );
        })}
      </ul>
      {!firstRun && (
        <>
          <InstagramDmsCard owner={owner} />
          <section className="os-card" aria-label="Instagram messages">
            <h3 className="os-card-title">Instagram messages</h3>
            <MessageSyncBlock owner={owner} source="instagram" name="Instagram" readable={false} />
          </section>
          <ContactPhotosCard owner={owner} />
        </>
      )}
      <FullDiskAccessCard />
      <p className="os-muted">{kClosing}</p>
    </section>
  );
}
