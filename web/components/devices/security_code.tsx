"use client";

// The warning after a WhatsApp contact's security code changed: the owner
// verifies the new code on the phone and allows sending again. The same
// block stands in the WhatsApp helper card and under a send it stopped.
// Confirming allows later sends only; a stopped message is never sent by it.

import { useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";

export interface IdentityChange {
  peer?: string;
  phone?: string;
  name?: string;
}

export const kConfirmFailed = "Could not confirm the new security code. Nothing was sent.";
export const kShownConfirmFailureChars = 160;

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

// How the warning names the contact: its number, else a general name.
export function securityCodeContact(change: IdentityChange): string {
  const phone = (change.phone ?? "").replace(/^\+/, "");
  return phone ? `+${phone}` : "a WhatsApp contact";
}

// A confirmation failure as shown: the back end's short text, else the fixed one.
export function confirmFailureText(failure: unknown): string {
  const text = failureText(failure).trim();
  return text !== "" && text.length < kShownConfirmFailureChars ? text : kConfirmFailed;
}

export function SecurityCodeWarning({ change, busy, notNow, confirm }: { change: IdentityChange; busy: boolean; notNow(): void; confirm(): void }) {
  const contact = securityCodeContact(change);
  const title = `Security code changed for ${contact}`;
  return (
    <div role="group" aria-label={title} className="os-card">
      <p className="os-card-title">{title}</p>
      <p>
        WhatsApp reports a new security code for {contact}. This usually means they reinstalled WhatsApp or changed phones, but it can also mean someone
        else is involved. Ostrel will not send to them until you confirm.
      </p>
      <p className="os-note">
        Verify it in WhatsApp on your phone first: open the chat, tap their name, then Encryption, and compare the code with them in person or on a call.
      </p>
      <div className="os-button-row">
        <Button variant="ghost" size="sm" onClick={notNow}>
          Not now
        </Button>
        <Button size="sm" disabled={busy} onClick={confirm}>
          I verified it — allow sending
        </Button>
      </div>
    </div>
  );
}

// The warning with its own confirmation, for views outside the helper card.
export function SecurityCodeConfirm({
  owner,
  change,
  onConfirmed,
  onNotNow,
}: {
  owner: string;
  change: IdentityChange;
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
      await invoke("whatsapp_helper_confirm_identity", { expectedOwner: owner, peer: change.peer ?? change.phone ?? "" });
      onConfirmed();
    } catch (failure) {
      setError(confirmFailureText(failure));
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <SecurityCodeWarning change={change} busy={busy} notNow={onNotNow} confirm={() => void confirm()} />
      {error && (
        <p role="alert" className="os-alert">
          {error}
        </p>
      )}
    </>
  );
}
