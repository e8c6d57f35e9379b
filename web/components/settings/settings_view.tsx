"use client";

// The settings screen: the section list on the left and the chosen section on
// the right. It is the page of the separate settings window, where the page
// address may pick the first section, and it is embedded in the main window's
// settings dialog, where only the opener decides.

import { ReplySuggestionsSection } from "@/components/replies/reply_suggestions_settings";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { LogOut } from "lucide-react";
import { isDesktop } from "@/lib/bridge";
import { useWindowDrag } from "@/lib/window_drag";
import { AccountSettings } from "@/components/account/account_settings";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { AgentRuntimesSettings } from "@/components/runtimes/agent_runtimes_settings";
import { IntegrationsView } from "@/components/integrations/integrations_view";
import { OvernightSettings } from "@/components/overnight/overnight_settings";
import { AiUsageSettings } from "@/components/ai_usage/ai_usage_settings";
import { ComputerUseSection } from "@/components/computer_use/computer_use_section";
import {
  DeveloperCard,
  FullDiskAccessCard,
  GeneralCard,
  PlaceholderCard,
  WebOnlyCard,
} from "@/components/settings/settings_cards";
import {
  SETTINGS_SECTIONS,
  WEB_ONLY_SECTIONS,
  settingsStartFromQuery,
  type SettingsSection,
} from "@/components/settings/settings_sections";
import { measureSettingsInteractive } from "@/components/settings/settings_timing";

export interface SettingsViewProps {
  embedded?: boolean;
  initialSection?: SettingsSection;
  initialApp?: string | null;
  profileImageUrl?: string | null;
  profileImageOwner?: string | null;
}

// The Computer use view is created anew for every owner.
function OwnerKeyed({ children }: { children: ReactNode }) {
  const account = useOstrelCloudOptional();
  return <div key={account?.identity?.sub ?? "signed-out"}>{children}</div>;
}

function SectionContent({
  section,
  appFlag,
  app,
  profileImageUrl,
  profileImageOwner,
  logOutPresses,
}: {
  section: SettingsSection;
  appFlag: boolean;
  app: string | null;
  profileImageUrl?: string | null;
  profileImageOwner?: string | null;
  logOutPresses: number;
}) {
  if (section === "integrations") return <IntegrationsView key={String(appFlag)} initialPage={appFlag ? "access" : null} focusApp={app} />;
  if (WEB_ONLY_SECTIONS.has(section)) return <WebOnlyCard key={section} section={section} />;
  switch (section) {
    case "account":
      return <AccountSettings profileImageUrl={profileImageUrl} profileImageOwner={profileImageOwner} />;
    case "log-out":
      return <AccountSettings profileImageUrl={profileImageUrl} profileImageOwner={profileImageOwner} signOutRequest={logOutPresses} />;
    case "agent-runtimes":
      return <AgentRuntimesSettings />;
    case "ai-usage":
      return <AiUsageSettings />;
    case "overnight":
      return <OvernightSettings />;
    case "reply-suggestions":
      return <ReplySuggestionsSection />;
    case "computer-use":
      return (
        <OwnerKeyed>
          <ComputerUseSection />
        </OwnerKeyed>
      );
    case "developer":
      return <DeveloperCard />;
    case "general":
      return <GeneralCard />;
    case "file-system-access":
      return <FullDiskAccessCard />;
    case "permissions":
      return <IntegrationsView initialPage="access" />;
    case "help-support":
    case "legal":
      return <PlaceholderCard section={section} />;
    default:
      return null;
  }
}

export function SettingsView({
  embedded = false,
  initialSection = "account",
  initialApp = null,
  profileImageUrl = null,
  profileImageOwner = null,
}: SettingsViewProps) {
  const [section, setSection] = useState<SettingsSection>(initialSection);
  const [app, setApp] = useState<string | null>(initialApp);
  const [appFlag, setAppFlag] = useState(initialApp !== null);
  const [logOutPresses, setLogOutPresses] = useState(0);
  const [desktop, setDesktop] = useState(true);
  const chosenByOwner = useRef(false);
  useWindowDrag(!embedded);

  useEffect(() => {
    const start = setTimeout(() => {
      setDesktop(isDesktop());
      if (!embedded && !chosenByOwner.current) {
        const chosen = settingsStartFromQuery(window.location.search, { section: initialSection, app: initialApp });
        setSection(chosen.section);
        setApp(chosen.app);
        setAppFlag(chosen.app !== null);
      }
    }, 0);
    measureSettingsInteractive();
    return () => clearTimeout(start);
    // The first section is chosen once, on mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  function select(next: SettingsSection) {
    chosenByOwner.current = true;
    setSection(next);
    if (next !== "integrations") setAppFlag(false);
  }

  let group: string | undefined;
  return (
    <div className={`os-settings${embedded ? " os-settings-embedded" : ""}`}>
      <div className="os-settings-drag" data-drag-region aria-hidden />
      <aside className="os-settings-sidebar">
        <div className="os-settings-brand" data-drag-region>
          {!desktop && (
            <span className="os-window-dots" aria-hidden>
              <span className="os-window-dot os-window-dot-red" />
              <span className="os-window-dot os-window-dot-yellow" />
              <span className="os-window-dot os-window-dot-green" />
            </span>
          )}
          {/* eslint-disable-next-line @next/next/no-img-element */}
          <img src="/ostrel-logo.svg" alt="" width={20} height={19} />
          <span>Settings</span>
        </div>
        <nav aria-label="Settings sections" className="os-settings-nav custom-scrollbar">
          {SETTINGS_SECTIONS.map((entry) => {
            const heading = entry.group && entry.group !== group ? entry.group : undefined;
            if (entry.group) group = entry.group;
            return (
              <div key={entry.id}>
                {heading && <p className="os-settings-group">{heading}</p>}
                <button
                  type="button"
                  className="os-settings-entry"
                  aria-current={section === entry.id ? "page" : undefined}
                  onClick={() => select(entry.id)}
                >
                  {entry.label}
                </button>
              </div>
            );
          })}
        </nav>
        <button
          type="button"
          className="os-settings-entry os-settings-logout"
          aria-current={section === "log-out" ? "page" : undefined}
          onClick={() => {
            select("log-out");
            setLogOutPresses((n) => n + 1);
          }}
        >
          <LogOut size={14} aria-hidden />
          Log out
        </button>
      </aside>
      <main className="os-settings-content custom-scrollbar">
        <div className="os-settings-column">
          <SectionContent
            section={section}
            appFlag={appFlag}
            app={app}
            profileImageUrl={profileImageUrl}
            profileImageOwner={profileImageOwner}
            logOutPresses={logOutPresses}
          />
        </div>
      </main>
    </div>
  );
}
