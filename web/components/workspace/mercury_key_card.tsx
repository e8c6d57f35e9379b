"use client";

// The governance page's Mercury key: a masked field that hands the key to the
// back end, which keeps it in the keyring, and a button that removes it. The
// page learns only whether a key is set; what was typed is cleared as soon as
// it has been handed over and is never shown again.

import { useState, type FormEvent } from "react";

export const kKeyKeptText = "Your Mercury API key is kept in the keyring.";
export const kKeyMissingText = "Add a Mercury API key to show the account's live balance and transactions.";
export const kKeyUnreadText = "The keyring did not say whether a Mercury API key is set. Save your key again, or remove it.";

// Whether a key is set: still being asked, set, missing, or unknown because
// the keyring could not be read. Unknown offers both a new key and the removal.
export type KeyState = "checking" | "set" | "missing" | "unread";

interface MercuryKeyCardProps {
  state: KeyState;
  error: string;
  busy: boolean;
  onSave(key: string): void;
  onRemove(): void;
}

export function MercuryKeyCard({ state, error, busy, onSave, onRemove }: MercuryKeyCardProps) {
  const [typed, setTyped] = useState("");
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const key = typed.trim();
    setTyped("");
    if (key !== "") onSave(key);
  };
  return (
    <section className="os-ws-card" aria-label="Mercury">
      <div className="os-ws-row">
        <h3 className="os-card-title os-grow">Mercury</h3>
        {(state === "set" || state === "unread") && (
          <button type="button" className="os-button os-button-outline os-button-size-sm" disabled={busy} onClick={onRemove}>
            Remove key
          </button>
        )}
      </div>
      {state === "set" && <p className="os-note">{kKeyKeptText}</p>}
      {(state === "missing" || state === "unread") && (
        <form className="os-ws-row" onSubmit={submit}>
          <input
            type="password"
            className="os-grow"
            aria-label="Mercury API key"
            placeholder="Mercury API key"
            autoComplete="off"
            spellCheck={false}
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />
          <button type="submit" className="os-button ostrel-cta os-button-size-sm" disabled={busy || typed.trim() === ""}>
            Save key
          </button>
        </form>
      )}
      {state === "missing" && <p className="os-note">{kKeyMissingText}</p>}
      {state === "unread" && <p className="os-note">{kKeyUnreadText}</p>}
      {error !== "" && (
        <p className="os-alert" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}
