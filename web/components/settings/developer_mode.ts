// Developer mode: one flag for every window of the program, kept in the
// shared page storage. Views follow it through an in-page event and, across
// windows, through the storage event.

import { useSyncExternalStore } from "react";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { readStored, storageEventConcerns, writeStored } from "@/lib/storage";

export const kDeveloperModeKey = "ostrel.developer-mode.v1";

export function readDeveloperMode(): boolean {
  return readStored(kDeveloperModeKey) === "true";
}

// Returns false when the flag could not be saved.
export function setDeveloperMode(on: boolean): boolean {
  if (!writeStored(kDeveloperModeKey, on ? "true" : "false")) return false;
  dispatchPageEvent(PageEvents.developerModeChanged);
  return true;
}

function subscribe(onChange: () => void): () => void {
  const onStorage = (event: StorageEvent) => {
    if (storageEventConcerns(event, kDeveloperModeKey)) onChange();
  };
  window.addEventListener(PageEvents.developerModeChanged, onChange);
  window.addEventListener("storage", onStorage);
  return () => {
    window.removeEventListener(PageEvents.developerModeChanged, onChange);
    window.removeEventListener("storage", onStorage);
  };
}

export function useDeveloperMode(): boolean {
  return useSyncExternalStore(subscribe, readDeveloperMode, () => false);
}
