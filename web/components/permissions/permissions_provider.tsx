"use client";

// Owns the local app access settings of every window and the Full Disk Access
// status. The settings live in page storage shared by all windows; the
// provider normalises what it reads and pushes the effective modes to the back
// end, which enforces them, on start, on focus and on every storage change.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, isDesktop } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { storageEventConcerns } from "@/lib/storage";
import {
  autoSyncActive,
  defaultPermissionSettings,
  effectiveAccessMode,
  INTERACTION_SYNC_SOURCES,
  kPermissionsKey,
  readPermissionSettings,
  savePermissionSettings,
  withAppAccess,
  withAppAutoSync,
  type AccessMode,
  type LocalApp,
  type PermissionSettings,
  type ReviewedApp,
} from "@/components/permissions/permission_settings";

export type FullDiskAccessStatus = "checking" | "granted" | "not_granted" | "error" | "unavailable";

export interface PermissionsValue {
  settings: PermissionSettings;
  isLoaded: boolean;
  onboardingCompleted: boolean;
  fullDiskAccessStatus: FullDiskAccessStatus;
  fullDiskAccessError: string;
  fullDiskAccessChecking: boolean;
  setAppAccess(app: LocalApp, mode: AccessMode): void;
  setAppAutoSync(app: LocalApp, on: boolean): void;
  completeOnboarding(): void;
  refreshFullDiskAccess(): Promise<void>;
  openFullDiskAccessSettings(): Promise<void>;
}

const kCheckFailed = "File access could not be checked. Check again.";
const kOpenFailed = "Your system settings could not open.";

const PermissionsContext = createContext<PermissionsValue | null>(null);

function ignore(promise: Promise<unknown>): void {
  promise.catch(() => undefined);
}

function configureInteractionSync(settings: PermissionSettings, source: ReviewedApp): void {
  ignore(
    invoke("interaction_sync_configure", {
      source,
      accessMode: effectiveAccessMode(settings, source),
      enabled: autoSyncActive(settings, source),
    }),
  );
}

// Tells the back end every mode it enforces; failures are pushed again on the
// next focus.
export function pushAccessModes(settings: PermissionSettings): void {
  if (!isDesktop()) return;
  for (const source of INTERACTION_SYNC_SOURCES) {
    ignore(invoke("messaging_set_access", { source, accessMode: effectiveAccessMode(settings, source) }));
  }
  ignore(invoke("signal_set_access", { accessMode: settings.appAccess.signal }));
  ignore(invoke("telegram_set_access", { accessMode: settings.appAccess.telegram }));
  ignore(invoke("contacts_set_access", { accessMode: settings.appAccess.contacts, request: false }));
  for (const source of INTERACTION_SYNC_SOURCES) configureInteractionSync(settings, source);
}

function tellBackendOfChoice(app: LocalApp, mode: AccessMode): void {
  switch (app) {
    case "messages":
    case "whatsapp":
      ignore(invoke("messaging_set_access", { source: app, accessMode: mode }));
      return;
    case "signal":
      ignore(invoke("signal_set_access", { accessMode: mode }));
      return;
    case "telegram":
      ignore(invoke("telegram_set_access", { accessMode: mode }));
      return;
    case "contacts":
      invoke("contacts_set_access", { accessMode: mode, request: mode === "read_only" }).then(
        () => dispatchPageEvent(PageEvents.contactsPermissionChanged),
        () => undefined,
      );
      return;
    default:
      return;
  }
}

export function PermissionsProvider({ children }: { children: ReactNode }) {
  const [settings, setSettings] = useState<PermissionSettings>(defaultPermissionSettings);
  const [isLoaded, setLoaded] = useState(false);
  const [diskStatus, setDiskStatus] = useState<FullDiskAccessStatus>("checking");
  const [diskError, setDiskError] = useState("");
  const [diskChecking, setDiskChecking] = useState(false);
  const settingsRef = useRef(settings);
  const diskCheck = useRef(0);
  const mounted = useRef(true);

  const publish = useCallback((next: PermissionSettings) => {
    settingsRef.current = next;
    setSettings(next);
  }, []);

  const reload = useCallback(() => {
    const next = readPermissionSettings();
    publish(next);
    pushAccessModes(next);
  }, [publish]);

  const refreshFullDiskAccess = useCallback(async () => {
    if (!isDesktop()) {
      setDiskStatus("unavailable");
      return;
    }
    const check = ++diskCheck.current;
    setDiskChecking(true);
    setDiskError("");
    setDiskStatus("checking");
    try {
      const granted = await invoke<boolean>("check_full_disk_access");
      if (mounted.current && check === diskCheck.current) setDiskStatus(granted === true ? "granted" : "not_granted");
    } catch (error) {
      console.error("Failed to check file access:", error);
      if (mounted.current && check === diskCheck.current) {
        setDiskStatus("error");
        setDiskError(kCheckFailed);
      }
    } finally {
      if (mounted.current && check === diskCheck.current) setDiskChecking(false);
    }
  }, []);

  const openFullDiskAccessSettings = useCallback(async () => {
    if (!isDesktop()) {
      setDiskStatus("unavailable");
      return;
    }
    setDiskError("");
    try {
      await invoke("open_full_disk_access_settings");
    } catch (error) {
      console.error("Failed to open the file access settings:", error);
      if (mounted.current) setDiskError(kOpenFailed);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    const start = setTimeout(() => {
      reload();
      setLoaded(true);
      void refreshFullDiskAccess();
    }, 0);
    const onFocus = () => {
      reload();
      void refreshFullDiskAccess();
    };
    const onStorage = (event: StorageEvent) => {
      if (storageEventConcerns(event, kPermissionsKey)) reload();
    };
    window.addEventListener("focus", onFocus);
    window.addEventListener("storage", onStorage);
    return () => {
      mounted.current = false;
      clearTimeout(start);
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("storage", onStorage);
    };
  }, [reload, refreshFullDiskAccess]);

  const setAppAccess = useCallback(
    (app: LocalApp, mode: AccessMode) => {
      const next = withAppAccess(settingsRef.current, app, mode);
      if (!next) return;
      const desktop = isDesktop();
      if (desktop) tellBackendOfChoice(app, mode);
      savePermissionSettings(next);
      publish(next);
      if (desktop && (app === "messages" || app === "whatsapp")) configureInteractionSync(next, app);
    },
    [publish],
  );

  const setAppAutoSync = useCallback(
    (app: LocalApp, on: boolean) => {
      const next = withAppAutoSync(settingsRef.current, app, on);
      if (!next) return;
      savePermissionSettings(next);
      publish(next);
      if (isDesktop() && (app === "messages" || app === "whatsapp")) configureInteractionSync(next, app);
    },
    [publish],
  );

  const completeOnboarding = useCallback(() => {
    const next = { ...settingsRef.current, onboardingCompleted: true };
    savePermissionSettings(next);
    publish(next);
  }, [publish]);

  const value = useMemo<PermissionsValue>(
    () => ({
      settings,
      isLoaded,
      onboardingCompleted: settings.onboardingCompleted,
      fullDiskAccessStatus: diskStatus,
      fullDiskAccessError: diskError,
      fullDiskAccessChecking: diskChecking,
      setAppAccess,
      setAppAutoSync,
      completeOnboarding,
      refreshFullDiskAccess,
      openFullDiskAccessSettings,
    }),
    [
      settings,
      isLoaded,
      diskStatus,
      diskError,
      diskChecking,
      setAppAccess,
      setAppAutoSync,
      completeOnboarding,
      refreshFullDiskAccess,
      openFullDiskAccessSettings,
    ],
  );

  return <PermissionsContext.Provider value={value}>{children}</PermissionsContext.Provider>;
}

export function usePermissions(): PermissionsValue {
  const value = useContext(PermissionsContext);
  if (!value) throw new Error("usePermissions must be used within a PermissionsProvider");
  return value;
}

export function usePermissionsOptional(): PermissionsValue | null {
  return useContext(PermissionsContext);
}
