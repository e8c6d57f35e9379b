"use client";

// WhatsApp Web accounts: each opens in its own window with its own saved
// login on this computer. One action at a time; the list is what the back end
// reports after each action.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";

export interface WebAccount {
  id: string;
  name: string;
}

type Action = "list" | "add" | "open" | "close" | "forget";

export const kMaxWebAccounts = 8;
const kActionFailed = "WhatsApp Web could not complete this action. Try again.";
const kListFailed = "Saved WhatsApp Web accounts could not load. Try again.";

function accountsOf(value: unknown): WebAccount[] | null {
  const list = (value as { accounts?: unknown } | null)?.accounts;
  if (!Array.isArray(list)) return null;
  return list.filter((item): item is WebAccount => !!item && typeof item.id === "string" && typeof item.name === "string");
}

export function WhatsAppWebAccounts({ owner }: { owner: string | null }) {
  if (!owner) return <WebCard signedOut />;
  return <WebCard key={owner} owner={owner} />;
}

function WebCard({ owner, signedOut }: { owner?: string; signedOut?: boolean }) {
  const [accounts, setAccounts] = useState<WebAccount[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [label, setLabel] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [listError, setListError] = useState("");
  const [status, setStatus] = useState("");
  const [forgetting, setForgetting] = useState<WebAccount | null>(null);
  const running = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const call = useCallback(
    (action: Action, extra: Record<string, unknown> = {}) => invoke("whatsapp_web_accounts", { expectedOwner: owner, action, ...extra }),
    [owner],
  );

  const list = useCallback(
    async (silent: boolean) => {
      try {
        const found = accountsOf(await call("list"));
        if (!alive.current || !found) return;
        setAccounts(found);
        setLoaded(true);
        setListError("");
      } catch (failure) {
        if (alive.current && !silent) setListError(failureText(failure).trim() || kListFailed);
      }
    },
    [call],
  );

  useEffect(() => {
    if (owner) void list(false);
  }, [owner, list]);

  const act = async (action: Exclude<Action, "list">, account?: WebAccount) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError("");
    setStatus("");
    try {
      const extra = action === "add" ? { name: label.trim() } : { id: account?.id };
      const found = accountsOf(await call(action, extra));
      if (!alive.current) return;
      if (found) setAccounts(found);
      if (action === "add") {
        setLabel("");
        setStatus("WhatsApp opened in its own window. Scan the code there using Linked Devices on your phone.");
      } else if (action === "open") setStatus(`${account?.name} opened in its own WhatsApp window.`);
      else if (action === "close") setStatus("Window closed. This account’s login is kept for next time.");
      else {
        setForgetting(null);
        setStatus("Saved login removed from this computer. You can also review Linked Devices on your phone.");
      }
    } catch (failure) {
      if (!alive.current) return;
      setError(failureText(failure).trim() || kActionFailed);
      void list(true);
    } finally {
      running.current = false;
      if (alive.current) setBusy(false);
    }
  };

  if (signedOut) {
    return (
      <section className="os-card" aria-label="WhatsApp Web accounts">
        <h3 className="os-card-title">WhatsApp Web accounts</h3>
        <p className="os-muted">Sign in to Ostrel on your computer to add WhatsApp Web accounts.</p>
      </section>
    );
  }
  const full = accounts.length >= kMaxWebAccounts;
  const formLocked = !loaded || busy || full;
  return (
    <section className="os-card" aria-label="WhatsApp Web accounts">
      <h3 className="os-card-title">WhatsApp Web accounts</h3>
      <p className="os-muted">
        Use WhatsApp directly in a separate window for each account. Add a label, then scan the QR code with WhatsApp on that phone: Settings → Linked
        Devices → Link a Device.
      </p>
      <p className="os-muted">
        Each account keeps its own login on this computer. Web chat lets you read and send in WhatsApp; it is separate from the app files reader’s Read only setting
        below. Web conversations are not imported into Ostrel or shared with the assistant.
      </p>
      {listError && (
        <p role="alert">
          {listError}{" "}
          <Button variant="outline" size="sm" onClick={() => void list(false)}>
            Retry saved accounts
          </Button>
        </p>
      )}
      {loaded && accounts.length === 0 && <p className="os-muted">No web accounts added yet. The app files reader below is available separately.</p>}
      <ul className="ostrel-web-accounts">
        {accounts.map((account) => (
          <li key={account.id}>
            <strong>{account.name}</strong> <span className="os-muted">Saved on this computer · Open to check login</span>
            <Button size="sm" aria-label={`Open ${account.name}`} disabled={busy} onClick={() => void act("open", account)}>
              Open
            </Button>
            <Button variant="outline" size="sm" aria-label={`Close ${account.name}`} disabled={busy} onClick={() => void act("close", account)}>
              Close window
            </Button>
            <Button variant="ghost" size="sm" aria-label={`Forget ${account.name}`} disabled={busy} onClick={() => setForgetting(account)}>
              Forget login…
            </Button>
          </li>
        ))}
      </ul>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (!formLocked && label.trim()) void act("add");
        }}
      >
        <label>
          <span>Account label</span>
          <input value={label} maxLength={60} placeholder="Personal or Work" disabled={formLocked} onChange={(event) => setLabel(event.target.value.slice(0, 60))} />
        </label>
        <Button type="submit" size="sm" disabled={formLocked || !label.trim()}>
          {busy ? "Working…" : "Add web account"}
        </Button>
      </form>
      <p className="os-muted">Up to eight saved accounts. Closing a window keeps its login. Signing out of Ostrel closes all WhatsApp windows.</p>
      {status && <p role="status">{status}</p>}
      {error && !forgetting && <p role="alert">{error}</p>}
      {forgetting && (
        <ModalDialog label={`Forget ${forgetting.name} on this computer?`} onClose={() => (busy ? undefined : setForgetting(null))} closeOnOutsidePress={!busy} closeOnEscape={!busy}>
          <h2 className="os-card-title">Forget {forgetting.name} on this computer?</h2>
          <p>
            This closes its WhatsApp window and removes the saved web login from this computer. Your WhatsApp account and phone messages stay intact. You will
            need to link again to reopen it here.
          </p>
          {error && <p role="alert">{error}</p>}
          <Button variant="outline" disabled={busy} onClick={() => setForgetting(null)}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={() => void act("forget", forgetting)}>
            {busy ? "Removing…" : "Forget saved login"}
          </Button>
        </ModalDialog>
      )}
    </section>
  );
}
