"use client";

// The small sections that live in the settings frame itself: General, File
// system access, Developer, the sections that only exist on the account's web
// site, and the placeholder cards.

import { useState } from "react";
import { Check, ExternalLink, FileText, LifeBuoy } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { previewUpdateNotice } from "@/components/update/update_notice_store";
import { setDeveloperMode, useDeveloperMode } from "@/components/settings/developer_mode";
import { sectionLabel, type SettingsSection } from "@/components/settings/settings_sections";
import { settingsOpenDuration } from "@/components/settings/settings_timing";

export const kAppVersion = "0.1.1";

export function WebOnlyCard({ section }: { section: SettingsSection }) {
  const label = sectionLabel(section);
  const [failed, setFailed] = useState(false);

  async function open() {
    setFailed(false);
    try {
      await invoke("open_ostrel_settings", { section });
    } catch {
      setFailed(true);
    }
  }

  return (
    <section className="os-card" aria-label={label}>
      <h2 className="os-section-heading">{label}</h2>
      <p className="os-muted">
        These settings belong to your existing Ostrel account and apply across web and mobile. Their desktop controls are
        not embedded yet.
      </p>
      <Button variant="outline" onClick={open}>
        <ExternalLink size={14} aria-hidden />
        Open {label.toLowerCase()} on Ostrel web
      </Button>
      {failed && (
        <p role="status" className="os-status-line">
          Ostrel web could not open from here. Open the Ostrel website in your browser and choose Settings, then {label}.
        </p>
      )}
    </section>
  );
}

// Why "Open at login" is dimmed.
export const kOpenAtLoginUnavailable = "Not available in this build yet.";

export function GeneralCard() {
  return (
    <section className="os-card" aria-label="Preferences">
      <h2 className="os-section-heading">Preferences</h2>
      <div className="os-setting-row">
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img src="/ostrel-logo.svg" alt="" width={32} height={30} />
        <div className="os-grow">
          <p className="os-card-title">Ostrel</p>
          <p className="os-muted">Private context on this computer</p>
        </div>
        <span className="os-muted">v{kAppVersion}</span>
      </div>
      <div className="os-setting-row os-dimmed">
        <div className="os-grow">
          <p className="os-card-title">Open at login</p>
          <p className="os-muted">Have Ostrel ready when you sign in</p>
          <p className="os-note">{kOpenAtLoginUnavailable}</p>
        </div>
        <Switch label="Open Ostrel at login" checked={false} disabled />
      </div>
    </section>
  );
}

// The file access card. Linux has no permission that guards other apps'
// files: Ostrel reads what the owner's user account may read, so the card
// says so and offers no system settings to open and no check to run.
export const kFileAccessText =
  "On Linux, reading Messages, the WhatsApp app reader and your picture folder needs no extra permission: Ostrel reads the files your user account can read. It does not turn on any connector.";

export function FullDiskAccessCard() {
  return (
    <section className="os-card" aria-label="File system access">
      <div className="os-setting-row">
        <h2 className="os-section-heading os-grow">File system access</h2>
        <span className="os-note os-tone-ok" role="status">
          <Check size={14} aria-hidden /> No extra permission needed on Linux
        </span>
      </div>
      <p className="os-muted">{kFileAccessText}</p>
    </section>
  );
}

export function DeveloperCard() {
  const developer = useDeveloperMode();
  const [saveFailed, setSaveFailed] = useState(false);
  const [duration] = useState(settingsOpenDuration);

  function change(on: boolean) {
    setSaveFailed(!setDeveloperMode(on));
  }

  return (
    <section className="os-card" aria-label="Developer">
      <h2 className="os-section-heading">Developer</h2>
      <div className="os-setting-row">
        <div className="os-grow">
          <p className="os-card-title">Developer mode</p>
          <p className="os-muted">Show technical status and diagnostics for troubleshooting on this computer.</p>
        </div>
        <Switch label="Developer mode" checked={developer} onChange={change} />
      </div>
      <p className="os-muted">
        This only changes what Ostrel displays. It does not grant access, change sync, or upload diagnostics.
      </p>
      {saveFailed && (
        <p role="alert" className="os-alert">
          This preference could not be saved. Try again.
        </p>
      )}
      {developer && (
        <div className="os-diagnostics" aria-label="Diagnostics">
          <h3 className="os-card-title">Diagnostics</h3>
          <p>Ostrel version: {kAppVersion}</p>
          <p>Settings opened in: {duration === null ? "not measured yet" : `${Math.round(duration)} ms`}</p>
          <p>Detailed cache status appears in Instagram, Photos and Account.</p>
          <p>Raw life-context data is available under Account. No credentials or session tokens are shown.</p>
          <Button variant="outline" size="sm" onClick={() => previewUpdateNotice(kAppVersion)}>
            Preview update card
          </Button>
          <p className="os-muted">Shows the update card with sample notes. Nothing is downloaded or installed.</p>
        </div>
      )}
    </section>
  );
}

const kPlaceholders: Partial<Record<SettingsSection, { title: string; text: string; icon: typeof LifeBuoy }>> = {
  "help-support": { title: "Help & support", text: "Find Ostrel help resources and diagnostic information.", icon: LifeBuoy },
  legal: { title: "Legal info", text: "Review open-source notices, terms, and privacy information.", icon: FileText },
};

export function PlaceholderCard({ section }: { section: SettingsSection }) {
  const placeholder = kPlaceholders[section];
  if (!placeholder) return null;
  const Icon = placeholder.icon;
  return (
    <section className="os-card" aria-label={placeholder.title}>
      <div className="os-setting-row">
        <Icon size={20} aria-hidden />
        <div className="os-grow">
          <h2 className="os-card-title">{placeholder.title}</h2>
          <p className="os-muted">{placeholder.text}</p>
        </div>
      </div>
    </section>
  );
}
