// Signing out of Ostrel, and what the owner is told of it. The back end
// tells every view of the sign-out before it has finished revoking the
// tokens, so the view that asked may be replaced meanwhile (the account view
// of a signed-in owner by the one of a signed-out one, the first screen by
// the sign-in page): the report is kept for the page, and every view that
// shows it reads it from here.

import { useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";

export const SignOutTexts = {
  signedOut: "Signed out. Life context has been cleared from this view.",
  // The account service that issued the sign-in did not confirm the
  // revocation: unreachable, or it refused.
  signedOutLocally:
    "Signed out on this computer. The account service that issued your sign-in did not confirm that it was revoked; remove Ostrel from Agent access on the web.",
  failed: "Could not clear the keyring. Your account remains connected; try signing out again.",
} as const;

let report = "";
const watchers = new Set<() => void>();

function setReport(next: string): void {
  if (next === report) return;
  report = next;
  for (const watcher of Array.from(watchers)) watcher();
}

function subscribe(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => {
    watchers.delete(watcher);
  };
}

// Signs out; resolves with the report it left, which a failed sign-out
// also is.
export async function signOutOfOstrel(): Promise<string> {
  setReport("");
  let text: string;
  try {
    const revoked = await invoke<boolean>("disconnect_ostrel_account");
    text = revoked === true ? SignOutTexts.signedOut : SignOutTexts.signedOutLocally;
  } catch {
    text = SignOutTexts.failed;
  }
  setReport(text);
  return text;
}

// The last sign-out's report, until the owner moves on (signs in, refreshes).
export function useSignOutReport(): string {
  return useSyncExternalStore(subscribe, () => report, () => "");
}

export function clearSignOutReport(): void {
  setReport("");
}
