"use client";

// The account view of the settings: who is signed in, sign-in and sign-out,
// the unlock panel for a saved sign-in that macOS keeps locked, and the
// life-context summary. A sign-in or sign-out takes a generation number, so a
// sign-in that was overtaken never updates the view.

import { useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { PersonAvatar } from "@/components/shell/person_avatar";
import { useOstrelCloud, type LocalSnapshot } from "@/components/account/account_context";
import { OfflineArchiveView } from "@/components/actions/offline_archive_view";
import { UnlockSavedSignIn } from "@/components/account/unlock_saved_sign_in";
import { useDeveloperMode } from "@/components/settings/developer_mode";
import { rowTime } from "@/components/readers/reader_kit";
import { clearSignOutReport, signOutOfOstrel, SignOutTexts, useSignOutReport } from "@/components/account/sign_out";

export const AccountTexts = {
  waitingForBrowser: "Complete sign-in and approve read-only life context in your browser. Return here when finished.",
  connected: "Your Ostrel account is connected. Your life context loads automatically.",
  signInFailed: "Sign-in did not finish. Close the browser attempt and try again. No password is entered in Ostrel.",
} as const;

function snapshotSourceText(snapshot: LocalSnapshot, developer: boolean): string {
  if (snapshot.source === "local_cache") return "Encrypted offline summary";
  if (snapshot.localCacheAvailable) return "Encrypted summary saved on this computer";
  return developer ? "Cloud summary; local cache unavailable" : "Offline copy unavailable";
}

// In the readers' and lists' form: the clock time today, else the day.
function loadedAt(seconds: number | null): string {
  if (seconds === null) return "";
  return rowTime(seconds, Date.now());
}

export function AccountSettings({
  profileImageUrl,
  profileImageOwner,
  signOutRequest = 0,
}: {
  profileImageUrl?: string | null;
  profileImageOwner?: string | null;
  // Counts the owner's "Log out" presses: each brings "Sign out of Ostrel" into view, focused.
  signOutRequest?: number;
}) {
  const account = useOstrelCloud();
  const signOutButton = useRef<HTMLButtonElement>(null);
  const developer = useDeveloperMode();
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [message, setMessage] = useState("");
  const [archiveShown, setArchiveShown] = useState(false);
  const signInGeneration = useRef(0);
  const signOutReport = useSignOutReport();

  const identity = account.identity;
  const signedIn = identity !== null;
  useEffect(() => {
    if (signOutRequest === 0 || !signedIn) return;
    const button = signOutButton.current;
    button?.scrollIntoView?.({ block: "center" });
    button?.focus();
  }, [signOutRequest, signedIn]);
  const image = account.displayAvatars
    ? account.displayAvatars.profile
    : identity && profileImageOwner === identity.sub
      ? profileImageUrl ?? null
      : null;
  const title = identity ? identity.email || "Ostrel account connected" : "Sign in to Ostrel";

  async function signIn() {
    const mine = ++signInGeneration.current;
    clearSignOutReport();
    setBusy(true);
    setWaiting(true);
    setMessage(AccountTexts.waitingForBrowser);
    let succeeded = false;
    try {
      await invoke("connect_ostrel_account");
      succeeded = true;
    } catch {
      succeeded = false;
    }
    if (mine !== signInGeneration.current) return;
    if (succeeded) {
      await account.refresh();
      if (mine !== signInGeneration.current) return;
      setMessage(AccountTexts.connected);
    } else {
      setMessage(AccountTexts.signInFailed);
    }
    setBusy(false);
    setWaiting(false);
  }

  function cancelSignIn() {
    invoke("cancel_ostrel_sign_in").catch(() => undefined);
  }

  async function signOut() {
    ++signInGeneration.current;
    setBusy(true);
    setWaiting(false);
    setMessage("");
    try {
      // The report outlives this view, which the sign-out may replace.
      const report = await signOutOfOstrel();
      if (report !== SignOutTexts.failed) await account.refresh();
    } finally {
      setBusy(false);
    }
  }

  function refresh() {
    setMessage("");
    clearSignOutReport();
    void account.refresh();
  }

  const keychainLocked = !signedIn && account.error.toLowerCase().includes("keyring");
  const loadingNote =
    signedIn && account.loading && !message && !account.error
      ? account.context
        ? "Updating your life context in the background…"
        : "Loading your life context…"
      : "";
  const status = message || signOutReport || account.error;

  return (
    <div className="os-account-view">
      <p className="os-eyebrow">Your Ostrel</p>
      <h2 className="os-section-heading">Account &amp; life context</h2>
      <p className="os-muted">
        Use the same Ostrel account as web and mobile. Desktop saves chat history and a life-context summary encrypted on
        this computer.
      </p>

      <div className="os-card os-account-card">
        <PersonAvatar key={identity?.sub ?? "signed-out"} name={identity?.email || "Ostrel"} image={image} />
        <div>
          <p className="os-card-title">{title}</p>
          <p className="os-muted">
            {signedIn
              ? "Read-only life context · session stored in the keyring"
              : "Continue securely in your browser with your existing account."}
          </p>
        </div>
      </div>

      <div className="os-button-row">
        {signedIn ? (
          <>
            <Button variant="outline" disabled={busy} onClick={refresh}>
              <RefreshCw size={14} className={account.loading ? "os-spin" : undefined} aria-hidden />
              {busy ? "Working…" : "Refresh life context"}
            </Button>
            <Button ref={signOutButton} variant="outline" disabled={busy} onClick={signOut}>
              Sign out of Ostrel
            </Button>
          </>
        ) : keychainLocked ? (
          <UnlockSavedSignIn onUnlocked={() => void account.refresh()} />
        ) : (
          <>
            <Button disabled={busy || account.loading || !account.desktop} onClick={signIn}>
              {waiting ? "Waiting for browser…" : busy || account.loading ? "Checking account…" : "Sign in to Ostrel"}
            </Button>
            {waiting && account.desktop && (
              <Button variant="outline" onClick={cancelSignIn}>
                Cancel sign-in
              </Button>
            )}
          </>
        )}
      </div>

      {!account.desktop && (
        <p className="os-muted">Open Ostrel to connect this computer. Browser previews do not read native credentials.</p>
      )}
      {loadingNote && <p className="os-muted">{loadingNote}</p>}
      {status && (
        <p role="status" className="os-status-line">
          {status}
        </p>
      )}
      <p className="os-note">
        No extra file permission is needed for Ostrel account data. Tokens stay in the keyring and are never sent to agent
        prompts. This reads a life-context summary; it does not download your entire archive.
      </p>

      {signedIn && (
        <div>
          <Button variant="ghost" size="sm" onClick={() => setArchiveShown((shown) => !shown)}>
            {archiveShown ? "Hide sync & actions" : "Offline archive & actions"}
          </Button>
          {archiveShown && identity && <OfflineArchiveView owner={identity.sub} />}
        </div>
      )}

      {identity && account.context && account.localSnapshot && (
        <section className="os-card" aria-label="Your life context">
          <h3 className="os-card-title">Your life context</h3>
          <p className="os-muted">
            Loaded {loadedAt(account.localSnapshot.fetchedAt)} · {snapshotSourceText(account.localSnapshot, developer)}
          </p>
          {developer &&
            Object.entries(account.context).map(([key, value]) => (
              <details key={key} className="os-context-block">
                <summary>{key.replace(/_/g, " ")}</summary>
                <pre>{JSON.stringify(value, null, 2)}</pre>
              </details>
            ))}
          <p className="os-muted">
            Choose the context to share in Ostrel Agent. Loading this account view does not send context to a model.
          </p>
        </section>
      )}
    </div>
  );
}
