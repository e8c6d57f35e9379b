import { describe, expect, it } from "vitest";
import {
  autoSyncActive,
  effectiveAccessMode,
  normalisePermissionSettings,
  readPermissionSettings,
  withAppAccess,
  withAppAutoSync,
  kPermissionsKey,
  type LocalApp,
} from "@/components/permissions/permission_settings";

describe("reading stored access settings", () => {
  const cases: { name: string; stored: unknown; app: LocalApp; mode: string; effective: string }[] = [
    { name: "WhatsApp interact without review", stored: { appAccess: { whatsapp: "interact" } }, app: "whatsapp", mode: "read_only", effective: "read_only" },
    { name: "WhatsApp interact reviewed", stored: { appAccess: { whatsapp: "interact" }, reviewedMessaging: { whatsapp: true } }, app: "whatsapp", mode: "interact", effective: "interact" },
    { name: "Messages unknown mode", stored: { appAccess: { messages: "write" } }, app: "messages", mode: "off", effective: "off" },
    { name: "Signal interact", stored: { appAccess: { signal: "interact" } }, app: "signal", mode: "off", effective: "off" },
    { name: "Telegram read only", stored: { appAccess: { telegram: "read_only" } }, app: "telegram", mode: "read_only", effective: "read_only" },
    { name: "Mail keeps its stored mode but never reads", stored: { appAccess: { mail: "interact" } }, app: "mail", mode: "interact", effective: "off" },
    { name: "Notes read only never reads", stored: { appAccess: { notes: "read_only" } }, app: "notes", mode: "read_only", effective: "off" },
    { name: "not an object", stored: ["interact"], app: "contacts", mode: "off", effective: "off" },
  ];
  it.each(cases)("$name", ({ stored, app, mode, effective }) => {
    const settings = normalisePermissionSettings(stored);
    expect(settings.appAccess[app]).toBe(mode);
    expect(effectiveAccessMode(settings, app)).toBe(effective);
  });

  it("keeps automatic sync only where stored as true and only for the apps that keep it", () => {
    const settings = normalisePermissionSettings({
      appAccess: { messages: "read_only", signal: "read_only" },
      autoSync: { messages: true, whatsapp: "yes", signal: true, mail: true },
      onboardingCompleted: "true",
    });
    expect(settings.autoSync).toMatchObject({ messages: true, whatsapp: false, signal: false, mail: true });
    expect(autoSyncActive(settings, "messages")).toBe(true);
    expect(autoSyncActive(settings, "mail")).toBe(false);
    expect(settings.onboardingCompleted).toBe(false);
  });

  it("falls back to the defaults for text that does not parse", () => {
    window.localStorage.setItem(kPermissionsKey, "{not json");
    const settings = readPermissionSettings();
    expect(settings.onboardingCompleted).toBe(false);
    expect(Object.values(settings.appAccess).every((mode) => mode === "off")).toBe(true);
  });
});

describe("changing access settings", () => {
  const base = normalisePermissionSettings({});

  it("refuses modes an app cannot have", () => {
    expect(withAppAccess(base, "signal", "interact")).toBeNull();
    expect(withAppAccess(base, "mail", "read_only")).toBeNull();
    expect(withAppAccess(base, "mail", "off")).not.toBeNull();
  });

  it("marks Messages and WhatsApp reviewed exactly when the owner chooses to act", () => {
    const acting = withAppAccess(base, "whatsapp", "interact")!;
    expect(effectiveAccessMode(acting, "whatsapp")).toBe("interact");
    const reading = withAppAccess(acting, "whatsapp", "read_only")!;
    expect(reading.reviewedMessaging.whatsapp).toBe(false);
    expect(effectiveAccessMode(normalisePermissionSettings({ ...reading, appAccess: { ...reading.appAccess, whatsapp: "interact" } }), "whatsapp")).toBe("read_only");
  });

  it("switches automatic sync off with the app, and never on for an app that is off", () => {
    const on = withAppAutoSync(withAppAccess(base, "messages", "read_only")!, "messages", true)!;
    expect(autoSyncActive(on, "messages")).toBe(true);
    const off = withAppAccess(on, "messages", "off")!;
    expect(off.autoSync.messages).toBe(false);
    expect(withAppAutoSync(off, "messages", true)).toBeNull();
    expect(withAppAutoSync(withAppAccess(base, "photos", "read_only")!, "photos", true)).toBeNull();
  });
});
