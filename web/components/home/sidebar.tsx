"use client";

// The main window's sidebar: window navigation, the eight sections, the
// update pill, and the ways into the settings.

import type { ComponentType } from "react";
import {
  ArrowLeft,
  ArrowRight,
  Bot,
  CalendarDays,
  Clock,
  Image as ImageIcon,
  Inbox,
  LayoutGrid,
  PanelLeft,
  Settings,
  Sparkles,
  Sun,
  Users,
} from "lucide-react";
import { PersonAvatar } from "@/components/shell/person_avatar";
import { UpdatePill } from "@/components/update/update_dialog";
import { SECTIONS, type SectionId } from "@/components/home/navigation";
import { badgeText } from "@/components/home/frame_state";

const ICONS: Record<SectionId, ComponentType<{ size?: number; "aria-hidden"?: boolean }>> = {
  today: Sun,
  inbox: Inbox,
  timeline: Clock,
  photos: ImageIcon,
  integrations: LayoutGrid,
  calendar: CalendarDays,
  contacts: Users,
  artifacts: Sparkles,
};

export function WindowNavigation({
  canBack,
  canForward,
  onToggleSidebar,
  onBack,
  onForward,
}: {
  canBack: boolean;
  canForward: boolean;
  onToggleSidebar(): void;
  onBack(): void;
  onForward(): void;
}) {
  return (
    <div className="os-window-nav" role="group" aria-label="Window navigation">
      <button type="button" className="os-icon-button" aria-label="Toggle sidebar" onClick={onToggleSidebar}>
        <PanelLeft size={16} aria-hidden />
      </button>
      <button type="button" className="os-icon-button" aria-label="Go back" disabled={!canBack} onClick={onBack}>
        <ArrowLeft size={16} aria-hidden />
      </button>
      <button type="button" className="os-icon-button" aria-label="Go forward" disabled={!canForward} onClick={onForward}>
        <ArrowRight size={16} aria-hidden />
      </button>
    </div>
  );
}

export interface SidebarProps {
  navigation: React.ReactNode;
  current: string;
  inboxCount: number;
  accountName: string;
  avatar: string | null;
  onOpen(section: SectionId): void;
  onAgentRuntimes(): void;
  onSettings(): void;
}

export function Sidebar({ navigation, current, inboxCount, accountName, avatar, onOpen, onAgentRuntimes, onSettings }: SidebarProps) {
  return (
    <nav className="os-sidebar" aria-label="Ostrel navigation">
      <div className="os-sidebar-top" data-drag-region>
        {navigation}
      </div>
      <ul className="os-sidebar-sections">
        {SECTIONS.map((section) => {
          const Icon = ICONS[section.id];
          return (
            <li key={section.id}>
              <button
                type="button"
                className="os-sidebar-entry"
                aria-current={current === section.id ? "page" : undefined}
                onClick={() => onOpen(section.id)}
              >
                <Icon size={16} aria-hidden />
                <span className="os-grow">{section.label}</span>
                {section.id === "inbox" && inboxCount > 0 && (
                  <span className="os-badge" aria-label={`${inboxCount} waiting`}>
                    {badgeText(inboxCount)}
                  </span>
                )}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="os-sidebar-foot">
        <UpdatePill />
        <button type="button" className="os-sidebar-entry" onClick={onAgentRuntimes}>
          <Bot size={16} aria-hidden />
          Agent runtimes
        </button>
        <button type="button" className="os-sidebar-entry" onClick={onSettings}>
          <Settings size={16} aria-hidden />
          Settings
        </button>
        <button type="button" className="os-sidebar-account" onClick={onSettings}>
          <PersonAvatar name={accountName} image={avatar} size={28} />
          <span>{accountName}</span>
        </button>
      </div>
    </nav>
  );
}
