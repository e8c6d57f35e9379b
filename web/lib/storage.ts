// Page storage that never throws: a web view may refuse storage (quota, a
// cleared profile), and every reader here treats that as "nothing stored".

type Area = "local" | "session";

function area(which: Area): Storage | null {
  try {
    if (typeof window === "undefined") return null;
    return which === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, which: Area = "local"): string | null {
  try {
    return area(which)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

// Returns false when the value could not be written.
export function writeStored(key: string, value: string, which: Area = "local"): boolean {
  try {
    const storage = area(which);
    if (!storage) return false;
    storage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: string, which: Area = "local"): void {
  try {
    area(which)?.removeItem(key);
  } catch {
    // A storage that cannot be changed keeps its value; callers go on.
  }
}

export function readStoredJson(key: string, which: Area = "local"): unknown {
  const text = readStored(key, which);
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

// A storage event concerns `key` when it names it or when the storage was
// cleared (no key).
export function storageEventConcerns(event: StorageEvent, key: string): boolean {
  return event.key === null || event.key === key;
}
