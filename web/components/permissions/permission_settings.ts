// The owner's choices of what Ostrel may do with each local app, as the page
// keeps them under "ostrel.permissions.v1". Stored values are never trusted:
// every read normalises them, so an app can only hold a mode it supports, and
// Messages and WhatsApp reach `interact` only after the owner chose it.

import { readStored, writeStored } from "@/lib/storage";

export const kPermissionsKey = "ostrel.permissions.v1";

export const LOCAL_APPS = ["mail", "messages", "notes", "whatsapp", "signal", "telegram", "photos", "contacts"] as const;
export type LocalApp = (typeof LOCAL_APPS)[number];

export type AccessMode = "off" | "read_only" | "interact";
export const ACCESS_MODES: readonly AccessMode[] = ["off", "read_only", "interact"];

export type ReviewedApp = "messages" | "whatsapp";

export interface PermissionSettings {
  onboardingCompleted: boolean;
  reviewedMessaging: Partial<Record<ReviewedApp, boolean>>;
  appAccess: Record<LocalApp, AccessMode>;
  autoSync: Record<LocalApp, boolean>;
}

interface AppAbilities {
  read: boolean;
  interact: boolean;
  autoSync: boolean;
}

export const APP_ABILITIES: Record<LocalApp, AppAbilities> = {
  mail: { read: false, interact: false, autoSync: false },
  messages: { read: true, interact: true, autoSync: true },
  notes: { read: false, interact: false, autoSync: false },
  whatsapp: { read: true, interact: true, autoSync: true },
  signal: { read: true, interact: false, autoSync: false },
  telegram: { read: true, interact: false, autoSync: false },
  photos: { read: true, interact: false, autoSync: false },
  contacts: { read: true, interact: false, autoSync: false },
};

// The sources whose automatic interaction sync follows these settings.
export const INTERACTION_SYNC_SOURCES: readonly ReviewedApp[] = ["messages", "whatsapp"];

// Apps whose stored automatic-sync switch is kept on reading. Mail and Notes
// keep theirs although they cannot read, which leaves their sync inactive.
const AUTO_SYNC_KEPT: ReadonlySet<LocalApp> = new Set<LocalApp>(["mail", "messages", "notes", "whatsapp"]);

function perApp<T>(value: (app: LocalApp) => T): Record<LocalApp, T> {
  return Object.fromEntries(LOCAL_APPS.map((app) => [app, value(app)])) as Record<LocalApp, T>;
}

export function defaultPermissionSettings(): PermissionSettings {
  return {
    onboardingCompleted: false,
    reviewedMessaging: {},
    appAccess: perApp(() => "off"),
    autoSync: perApp(() => false),
  };
}

function isAccessMode(value: unknown): value is AccessMode {
  return value === "off" || value === "read_only" || value === "interact";
}

function isReviewedApp(app: LocalApp): app is ReviewedApp {
  return app === "messages" || app === "whatsapp";
}

function record(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function readReviewed(value: unknown): Partial<Record<ReviewedApp, boolean>> {
  const stored = record(value);
  const reviewed: Partial<Record<ReviewedApp, boolean>> = {};
  for (const app of INTERACTION_SYNC_SOURCES) {
    if (typeof stored[app] === "boolean") reviewed[app] = stored[app] as boolean;
  }
  return reviewed;
}

function storedMode(app: LocalApp, value: unknown, reviewed: Partial<Record<ReviewedApp, boolean>>): AccessMode {
  switch (app) {
    case "mail":
    case "notes":
      return isAccessMode(value) ? value : "off";
    case "messages":
    case "whatsapp":
      if (value === "interact" && reviewed[app] !== true) return "read_only";
      return isAccessMode(value) ? value : "off";
    default:
      return value === "read_only" ? "read_only" : "off";
  }
}

// Normalises any parsed value into settings.
export function normalisePermissionSettings(value: unknown): PermissionSettings {
  const stored = record(value);
  const reviewedMessaging = readReviewed(stored.reviewedMessaging);
  const access = record(stored.appAccess);
  const sync = record(stored.autoSync);
  return {
    onboardingCompleted: stored.onboardingCompleted === true,
    reviewedMessaging,
    appAccess: perApp((app) => storedMode(app, access[app], reviewedMessaging)),
    autoSync: perApp((app) => AUTO_SYNC_KEPT.has(app) && sync[app] === true),
  };
}

export function readPermissionSettings(): PermissionSettings {
  const text = readStored(kPermissionsKey);
  if (text === null) return defaultPermissionSettings();
  try {
    return normalisePermissionSettings(JSON.parse(text));
  } catch {
    return defaultPermissionSettings();
  }
}

export function savePermissionSettings(settings: PermissionSettings): boolean {
  return writeStored(kPermissionsKey, JSON.stringify(settings));
}

export function effectiveAccessMode(settings: PermissionSettings, app: LocalApp): AccessMode {
  const abilities = APP_ABILITIES[app];
  const mode = settings.appAccess[app];
  if (!abilities.read || (mode !== "read_only" && mode !== "interact")) return "off";
  if (mode === "interact" && abilities.interact && (!isReviewedApp(app) || settings.reviewedMessaging[app] === true)) {
    return "interact";
  }
  return "read_only";
}

export function autoSyncActive(settings: PermissionSettings, app: LocalApp): boolean {
  return APP_ABILITIES[app].autoSync && settings.autoSync[app] === true && effectiveAccessMode(settings, app) !== "off";
}

export function mayRead(settings: PermissionSettings, app: LocalApp): boolean {
  return effectiveAccessMode(settings, app) !== "off";
}

export function mayAct(settings: PermissionSettings, app: LocalApp): boolean {
  return effectiveAccessMode(settings, app) === "interact";
}

// Runs `operation` only when the app may be read; otherwise yields nothing.
export async function withReadAccess<T>(
  settings: PermissionSettings,
  app: LocalApp,
  operation: () => Promise<T>,
): Promise<T | undefined> {
  return mayRead(settings, app) ? operation() : undefined;
}

// Whether an app may be given `mode` at all.
export function accessRequestAllowed(app: LocalApp, mode: AccessMode): boolean {
  const abilities = APP_ABILITIES[app];
  if (mode === "off") return true;
  if (mode === "read_only") return abilities.read;
  return abilities.read && abilities.interact;
}

// The settings after the owner chose `mode` for `app`, or null when the
// choice is not allowed.
export function withAppAccess(settings: PermissionSettings, app: LocalApp, mode: AccessMode): PermissionSettings | null {
  if (!accessRequestAllowed(app, mode)) return null;
  const next: PermissionSettings = {
    ...settings,
    reviewedMessaging: { ...settings.reviewedMessaging },
    appAccess: { ...settings.appAccess, [app]: mode },
    autoSync: { ...settings.autoSync },
  };
  if (isReviewedApp(app)) next.reviewedMessaging[app] = mode === "interact";
  if (mode === "off") next.autoSync[app] = false;
  return next;
}

// The settings after switching automatic sync, or null when nothing changes:
// switching on an app that cannot sync, or one that is off, is refused.
export function withAppAutoSync(settings: PermissionSettings, app: LocalApp, on: boolean): PermissionSettings | null {
  if (on && !APP_ABILITIES[app].autoSync) return null;
  if (on && effectiveAccessMode(settings, app) === "off") return null;
  return { ...settings, autoSync: { ...settings.autoSync, [app]: on } };
}

export function isLocalApp(value: unknown): value is LocalApp {
  return typeof value === "string" && (LOCAL_APPS as readonly string[]).includes(value);
}
