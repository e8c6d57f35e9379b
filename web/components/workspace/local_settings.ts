// The small store of the workspace views' own settings: one JSON object in
// the page storage under "ostrel.settings". Earlier versions kept it under
// "tavo.settings"; that value is read while the new key is absent and never
// written again.

import { useEffect, useState } from "react";
import { readStored, storageEventConcerns, writeStored } from "@/lib/storage";

export const kLocalSettingsKey = "ostrel.settings";
export const kEarlierSettingsKey = "tavo.settings";

export interface LocalSettings {
  displayName?: string;
  accountLabel?: string;
  defaultChatModel?: string;
  defaultAgentModel?: string;
  mercuryApiKey?: string;
  [field: string]: unknown;
}

// The settings object of a stored text: not JSON, or JSON that is not an
// object, reads as empty settings.
export function parseLocalSettings(text: string | null): LocalSettings {
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as LocalSettings) : {};
  } catch {
    return {};
  }
}

export function readLocalSettings(): LocalSettings {
  const current = readStored(kLocalSettingsKey);
  return parseLocalSettings(current !== null ? current : readStored(kEarlierSettingsKey));
}

// Stores the whole object; false when the storage refused it.
export function writeLocalSettings(settings: LocalSettings): boolean {
  return writeStored(kLocalSettingsKey, JSON.stringify(settings));
}

// A text field of the settings, or "" when absent or not a text.
export function settingText(settings: LocalSettings, field: keyof LocalSettings): string {
  const value = settings[field];
  return typeof value === "string" ? value : "";
}

// Takes `field` out of the stored settings, under the current key and the
// earlier one; where the storage refuses the change the field stays.
export function dropLocalSetting(field: string): void {
  for (const key of [kLocalSettingsKey, kEarlierSettingsKey]) {
    const settings = parseLocalSettings(readStored(key));
    if (!(field in settings)) continue;
    delete settings[field];
    writeStored(key, JSON.stringify(settings));
  }
}

// Calls `onChange` whenever another window changes the settings.
export function onLocalSettingsChanged(onChange: () => void): () => void {
  const onStorage = (event: StorageEvent) => {
    if (storageEventConcerns(event, kLocalSettingsKey)) onChange();
  };
  window.addEventListener("storage", onStorage);
  return () => window.removeEventListener("storage", onStorage);
}

// The settings as last read, read again on another window's change.
export function useLocalSettings(): LocalSettings {
  const [settings, setSettings] = useState<LocalSettings>({});
  useEffect(() => {
    setSettings(readLocalSettings());
    return onLocalSettingsChanged(() => setSettings(readLocalSettings()));
  }, []);
  return settings;
}
