// The bounded restore of the signed-in owner. The saved sign-in sits in the
// Keychain, which can hang behind a system prompt; the interface gives up
// after a fixed time instead of waiting with it.

import { invoke } from "@/lib/bridge";

export interface Identity {
  sub: string;
  email?: string | null;
}

export const kRestoreTimeoutMs = 12_000;
export const kRestoreTimedOut = "Account restore timed out";

function asIdentity(value: unknown): Identity | null {
  if (value === null || typeof value !== "object") return null;
  const raw = value as { sub?: unknown; email?: unknown };
  if (typeof raw.sub !== "string" || raw.sub.length === 0) return null;
  return { sub: raw.sub, email: typeof raw.email === "string" ? raw.email : null };
}

// The signed-in identity, or null when nobody is signed in.
export async function restoreAccountStatus(): Promise<Identity | null> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(kRestoreTimedOut)), kRestoreTimeoutMs);
  });
  try {
    return asIdentity(await Promise.race([invoke("ostrel_account_status"), timeout]));
  } finally {
    clearTimeout(timer);
  }
}
