"use client";

// The stop after a WhatsApp contact's security code changed: the owner
// verifies the new code on the phone and allows sending again. Confirming
// allows later sends only; the stopped message is never sent by it.

import { useState } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";

export interface IdentityChange {
  peer?: string;
  phone?: string;
  name?: string;
}

// The change of `phone` (digits compared), or the only change without a number.
export function identityChangeFor(changes: unknown, phone: string): IdentityChange | null {
  if (!Array.isArray(changes)) return null;
  const digits = phone.replace(/\D/g, "");
  const list = changes.filter((c): c is IdentityChange => !!c && typeof c === "object");
  const match = list.find((c) => digits !== "" && (c.phone ?? c.peer ?? "").replace(/\D/g, "") === digits);
  if (match) return match;
  const unnumbered = list.filter((c) => !(c.phone ?? c.peer ?? "").replace(/\D/g, ""));
  return list.length === 1 && unnumbered.length === 1 ? unnumbered[0] : null;
}

export function SecurityCodeConfirm({
  owner,
  peer,
  name,
  onConfirmed,
  onNotNow,
}: {
  owner: string;
  peer: string;
  name: string;
  onConfirmed: () => void;
  onNotNow: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const confirm = async () => {
    if (busy) return;
    setBusy(true);
    setError("");
    try {
      await invoke("whatsapp_helper_confirm_identity", { expectedOwner: owner, peer });
      onConfirmed();
    } catch (failure) {
      setError(shownFailure(failure, "The security code could not be confirmed. Nothing was sent."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="ostrel-security-code" role="group" aria-label="Security code changed">
      <p>
        {name}’s security code changed. Open the chat in WhatsApp on your phone and compare the security code with {name} before
        sending from Ostrel again.
      </p>
      <Button disabled={busy} onClick={confirm}>
        I verified it — allow sending
      </Button>
      <Button variant="ghost" disabled={busy} onClick={onNotNow}>
        Not now
      </Button>
      {error && <p role="alert">{error}</p>}
    </div>
  );
}
