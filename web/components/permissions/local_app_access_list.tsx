"use client";

// The list of local apps with the access each may have and its automatic
// sync switch. Changes go only through the permissions provider, which
// normalises them and tells the back end.

import { Switch } from "@/components/shell/switch";
import { usePermissions } from "@/components/permissions/permissions_provider";
import { TelegramLiveCard } from "@/components/permissions/telegram_live_card";
import {
  APP_ABILITIES,
  LOCAL_APPS,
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

const MODE_NAMES: Record<AccessMode, string> = { off: "Off", read_only: "Read only", interact: "Read and act" };

export function LocalAppAccessList({ firstRun = false, focusApp }: { firstRun?: boolean; focusApp?: string | null }) {
  const { settings, setAppAccess, setAppAutoSync } = usePermissions();
  return (
    <section className="os-access-list" aria-label="Local app access">
      {firstRun && (
        <div>
          <h2 className="os-section-heading">Choose what Ostrel may use on this computer</h2>
          <p className="os-muted">Each app stays off until you choose otherwise. You can change this later in Settings.</p>
        </div>
      )}
      <ul>
        {LOCAL_APPS.map((app) => {
          const abilities = APP_ABILITIES[app];
          const effective = effectiveAccessMode(settings, app);
          const row = (
            <li key={app} className={`os-access-row${focusApp === app ? " os-access-row-focus" : ""}`}>
              <span className="os-access-name">{APP_NAMES[app]}</span>
              <select
                aria-label={`${APP_NAMES[app]} access`}
                value={effective}
                disabled={!abilities.read}
                onChange={(event) => setAppAccess(app, event.target.value as AccessMode)}
              >
                {(Object.keys(MODE_NAMES) as AccessMode[])
                  .filter((mode) => accessRequestAllowed(app, mode))
                  .map((mode) => (
                    <option key={mode} value={mode}>
                      {MODE_NAMES[mode]}
                    </option>
                  ))}
              </select>
              {abilities.autoSync && (
                <Switch
                  label={`Sync ${APP_NAMES[app]} automatically`}
                  checked={autoSyncActive(settings, app)}
                  disabled={effective === "off"}
                  onChange={(on) => setAppAutoSync(app, on)}
                />
              )}
            </li>
          );
          if (firstRun || app !== "telegram") return row;
          return [row, <TelegramLiveCard key="telegram-live" />];
        })}
      </ul>
    </section>
  );
}
