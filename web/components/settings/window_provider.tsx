"use client";

// Opens the separate settings window, or shows and focuses it when it is
// already open, and binds Ctrl+comma to it in every page with the shared
// providers. The main window claims Ctrl+comma first for its own embedded
// settings, so there this binding never fires.

import { createContext, useCallback, useContext, useEffect, useMemo, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { createWindow, focusWindow, showWindow, windowLabels } from "@/lib/shell_windows";

export const kSettingsWindowLabel = "settings";

interface WindowValue {
  openSettings(): Promise<void>;
}

const WindowContext = createContext<WindowValue | null>(null);

export async function openSettingsWindow(): Promise<void> {
  try {
    await invoke("log_event", { eventType: "SETTINGS_OPENED", metadata: { source: "global_call" } });
    if ((await windowLabels()).includes(kSettingsWindowLabel)) {
      await showWindow(kSettingsWindowLabel);
      await focusWindow(kSettingsWindowLabel);
      return;
    }
    await createWindow({
      label: kSettingsWindowLabel,
      url: "/settings",
      title: "Ostrel Settings",
      width: 800,
      height: 600,
      minWidth: 720,
      minHeight: 540,
      resizable: true,
      minimizable: true,
      maximizable: false,
      center: true,
      decorations: true,
      titleBarStyle: "overlay",
      hiddenTitle: true,
      theme: "dark",
      backgroundColor: "#050505",
      visible: false,
    });
  } catch (error) {
    console.error("Failed to open settings window:", error);
  }
}

export function isSettingsShortcut(event: KeyboardEvent): boolean {
  return event.key === "," && event.ctrlKey && !event.metaKey && !event.altKey && !event.shiftKey;
}

export function WindowProvider({ children }: { children: ReactNode }) {
  const openSettings = useCallback(() => openSettingsWindow(), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !isSettingsShortcut(event)) return;
      event.preventDefault();
      void openSettings();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openSettings]);

  const value = useMemo(() => ({ openSettings }), [openSettings]);
  return <WindowContext.Provider value={value}>{children}</WindowContext.Provider>;
}

export function useWindow(): WindowValue {
  const value = useContext(WindowContext);
  if (!value) throw new Error("useWindow must be used within a WindowProvider");
  return value;
}
