"use client";

// Asks the keyring once to unlock the saved sign-in. Presses while one request is
// pending are ignored, so the owner never gets two keyring dialogs.

import { useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";

export const kUnlockFailed = "Saved sign-in stayed locked. You can try again when you are ready.";

export function UnlockSavedSignIn({ onUnlocked }: { onUnlocked: () => void }) {
  const pending = useRef(false);
  const [waiting, setWaiting] = useState(false);
  const [message, setMessage] = useState("");

  async function unlock() {
    if (pending.current) return;
    pending.current = true;
    setWaiting(true);
    setMessage("");
    try {
      await invoke("unlock_ostrel_account");
      onUnlocked();
    } catch {
      setMessage(kUnlockFailed);
    } finally {
      pending.current = false;
      setWaiting(false);
    }
  }

  return (
    <div className="os-unlock">
      <Button onClick={unlock} aria-busy={waiting}>
        {waiting ? "Waiting for the keyring…" : "Unlock saved sign-in"}
      </Button>
      <p className="os-muted">
        In the keyring’s dialog, enter your keyring password to unlock the saved sign-in. The keyring stays unlocked until you lock it or
        sign out.
      </p>
      {message && (
        <p role="status" className="os-status-line">
          {message}
        </p>
      )}
    </div>
  );
}
