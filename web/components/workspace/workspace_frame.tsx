"use client";

// The frame of the workspace pages: the sidebar, the header bar, the page's
// content and, at the right, the local chat panel. The coding pages place the
// sidebar and the header bar themselves.

import type { ComponentType, ReactNode } from "react";
import { useEffect, useState } from "react";
import Link from "next/link";
import {
  Bell,
  Bot,
  CalendarDays,
  ChartColumn,
  FolderGit2,
  Globe,
  Landmark,
  LayoutDashboard,
  LayoutGrid,
  Settings,
} from "lucide-react";
import { openSettingsWindow } from "@/components/settings/window_provider";
import {
  accountLabel,
  activeEntry,
  initials,
  kInterfaceVersion,
  kUnknownUser,
  kWorkspaceEntries,
  userName,
} from "@/components/workspace/frame_rules";
import { onLocalSettingsChanged, readLocalSettings, settingText } from "@/components/workspace/local_settings";
import { useLinksTakenAtHome } from "@/components/workspace/workspace_links";
import { LocalChatPanel } from "@/components/local_chat/local_chat_panel";
import { homeDirectory } from "@/lib/shell_paths";
import { useWindowDrag } from "@/lib/window_drag";
import "@/components/workspace/workspace.css";

const kEntryIcons: Record<string, ComponentType<{ size?: number; "aria-hidden"?: boolean }>> = {
  "/": LayoutDashboard,
  "/agents": Bot,
  "/calendar": CalendarDays,
  "/integrations": LayoutGrid,
  "/analytics": ChartColumn,
  "/projects": FolderGit2,
  "/domains": Globe,
  "/finance": Landmark,
};

export function WorkspaceSidebar({ path }: { path: string }) {
  const active = activeEntry(path);
  return (
    <nav className="os-ws-sidebar" aria-label="Workspace navigation">
      <div className="os-ws-drag-strip" data-drag-region aria-hidden />
      <div className="os-ws-brand" data-drag-region>
        <img src="/ostrel-logo.svg" alt="" width={26} height={26} />
        <div>
          <div className="os-ws-brand-name">Ostrel</div>
          <div className="os-ws-brand-line">Private Desktop</div>
        </div>
      </div>
      <ul className="os-ws-entries">
        {kWorkspaceEntries.map((entry) => {
          const Icon = kEntryIcons[entry.path];
          return (
            <li key={entry.path}>
              <Link
                href={entry.path}
                className="os-ws-entry"
                aria-current={active?.path === entry.path ? "page" : undefined}
              >
                <Icon size={16} aria-hidden />
                {entry.label}
              </Link>
            </li>
          );
        })}
      </ul>
      <button type="button" className="os-ws-entry os-ws-settings" onClick={() => void openSettingsWindow()}>
        <Settings size={16} aria-hidden />
        Settings
      </button>
    </nav>
  );
}

interface HeaderIdentity {
  name: string;
  label: string;
}

async function resolveIdentity(): Promise<HeaderIdentity> {
  const settings = readLocalSettings();
  const displayName = settingText(settings, "displayName");
  const label = accountLabel(settingText(settings, "accountLabel"));
  if (displayName !== "") return { name: displayName, label };
  try {
    return { name: userName("", await homeDirectory()), label };
  } catch (error) {
    console.error("Failed to resolve user name:", error);
    return { name: kUnknownUser, label };
  }
}

export function WorkspaceHeader() {
  const [identity, setIdentity] = useState<HeaderIdentity | null>(null);
  useEffect(() => {
    let shown = true;
    let latest = 0;
    const resolve = () => {
      const request = ++latest;
      void resolveIdentity().then((found) => {
        if (shown && request === latest) setIdentity(found);
      });
    };
    resolve();
    const stop = onLocalSettingsChanged(resolve);
    return () => {
      shown = false;
      stop();
    };
  }, []);
  const name = identity?.name ?? "";
  return (
    <header className="os-ws-header" data-drag-region>
      <div className="os-grow" />
      <button type="button" className="os-icon-button" title="Settings (Ctrl+,)" aria-label="Settings" onClick={() => void openSettingsWindow()}>
        <Settings size={16} aria-hidden />
      </button>
      <span className="os-ws-divider" aria-hidden />
      <button type="button" className="os-icon-button os-ws-bell" aria-label="Notifications">
        <Bell size={16} aria-hidden />
        <span className="os-ws-bell-dot" aria-hidden />
      </button>
      <span className="os-ws-divider" aria-hidden />
      <span className="os-ws-version">
        <span className="os-ws-green-dot" aria-hidden />v{kInterfaceVersion}
      </span>
      <span className="os-ws-divider" aria-hidden />
      <div className="os-ws-user" aria-label="User">
        <span className="os-ws-initials" aria-hidden>
          {initials(name)}
        </span>
        <div>
          <div className="os-ws-user-name">{name}</div>
          <div className="os-ws-user-label">{identity?.label ?? ""}</div>
        </div>
      </div>
    </header>
  );
}

export interface WorkspaceFrameProps {
  // The page's own path, for the sidebar's highlight.
  path: string;
  children: ReactNode;
}

// The sidebar and the header bar around a page that lays out the rest itself.
export function WorkspaceShell({ path, children }: WorkspaceFrameProps) {
  useWindowDrag();
  useLinksTakenAtHome();
  return (
    <div className="os-ws-frame">
      <WorkspaceSidebar path={path} />
      <div className="os-ws-column">
        <WorkspaceHeader />
        <div className="os-ws-body">{children}</div>
      </div>
    </div>
  );
}

export function WorkspaceFrame({ path, children }: WorkspaceFrameProps) {
  return (
    <WorkspaceShell path={path}>
      <main className="os-ws-content">{children}</main>
      <aside className="os-ws-right" aria-label="Local chat">
        <LocalChatPanel />
      </aside>
    </WorkspaceShell>
  );
}
