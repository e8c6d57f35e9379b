"use client";

// The full-window sign-in page. Each attempt takes a number; an attempt that
// was cancelled or overtaken by a newer one is ignored when it finishes.

import { useRef, useState, type FormEvent } from "react";
import { Button } from "@/components/shell/button";
import { LoadingMark } from "@/components/shell/loading_mark";
import { UnlockSavedSignIn } from "@/components/account/unlock_saved_sign_in";
import { clearSignOutReport, useSignOutReport } from "@/components/account/sign_out";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { isLocalService, serviceHost, useServiceAddress, type ServiceAddress } from "@/lib/service";

// What the browser sign-in offers. The account service on this computer is
// the test stand-in: it signs in its one test account and nothing else. Only
// a stand-in the launcher started keeps what it printed in the data folder.
export function signInFinePrint(service: ServiceAddress): string {
  const host = serviceHost(service);
  if (isLocalService(service)) {
    const kept = service.launched
      ? ", which it prints when it starts and keeps in local-account-service/running in the program’s data folder while it runs."
      : ", which it prints when it starts.";
    return `Opens ${host} in your browser, which signs you in to its one test account and brings you back here. This account service runs on this computer for testing: it has no Apple, Google or passkey accounts and makes no new ones. “Use email and password” takes the test account’s e-mail and password${kept}`;
  }
  return `Opens ${host} in your browser, then brings you back here. Works with Apple, Google, passkeys, password managers and new accounts.`;
}

export const SignInTexts = {
  defaultExplanation: "Your life, connected.",
  browserStatus: "Finish signing in in your browser, then return to Ostrel.",
  failed: "Sign-in did not finish. Please try again.",
  cancelled: "Sign-in cancelled.",
  cancelFailed: "Could not cancel sign-in. Close the browser attempt and try again.",
  outsideApp: "Open the Ostrel app to sign in.",
} as const;

const kMaxIdentifierChars = 320;
const kMaxPasswordChars = 4_096;

export interface SignInGateProps {
  checking: boolean;
  desktop: boolean;
  restoreError?: string | null;
  explanation?: string;
  onRetry?: () => void;
  onRetryConnection?: () => void;
  // Offered when only signing out can help (a sign-in of another service).
  onSignOut?: () => Promise<unknown>;
  onConnected: () => void;
  onSetUpLocalApps: () => void;
  onSetUpRuntimes: () => void;
}

type Waiting = "browser" | "google" | "password" | null;

export function SignInGate({
  checking,
  desktop,
  restoreError,
  explanation = SignInTexts.defaultExplanation,
  onRetry,
  onRetryConnection,
  onSignOut,
  onConnected,
  onSetUpLocalApps,
  onSetUpRuntimes,
}: SignInGateProps) {
  const attempt = useRef(0);
  const [waiting, setWaiting] = useState<Waiting>(null);
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [passwordForm, setPasswordForm] = useState(false);
  const [identifier, setIdentifier] = useState("");
  const [password, setPassword] = useState("");
  const [passwordShown, setPasswordShown] = useState(false);
  const service = useServiceAddress();
  const signOutReport = useSignOutReport();
  const [signingOut, setSigningOut] = useState(false);

  if (checking) return <LoadingMark form="screen" label="Checking saved sign-in" />;

  async function run(kind: Exclude<Waiting, null>, call: () => Promise<unknown>) {
    const mine = ++attempt.current;
    clearSignOutReport();
    setWaiting(kind);
    setError("");
    setStatus(kind === "password" ? "" : SignInTexts.browserStatus);
    try {
      await call();
      if (mine !== attempt.current) return;
      setWaiting(null);
      setStatus("");
      onConnected();
    } catch (failure) {
      if (mine !== attempt.current) return;
      setWaiting(null);
      setStatus("");
      setError(shownFailure(failure, SignInTexts.failed));
    } finally {
      if (kind === "password") setPassword("");
    }
  }

  async function cancel() {
    ++attempt.current;
    setWaiting(null);
    try {
      await invoke("cancel_ostrel_sign_in");
      setStatus(SignInTexts.cancelled);
    } catch {
      setStatus(SignInTexts.cancelFailed);
    }
  }

  function submitPassword(event: FormEvent) {
    event.preventDefault();
    const id = identifier.trim();
    if (!id || !password) return;
    const secret = password;
    void run("password", () => invoke("sign_in_ostrel_password", { identifier: id, password: secret }));
  }

  async function signOut() {
    if (!onSignOut || signingOut) return;
    setSigningOut(true);
    try {
      await onSignOut();
    } finally {
      setSigningOut(false);
    }
  }

  const disabled = !desktop || waiting !== null || signingOut;
  const keychainError = Boolean(restoreError && restoreError.toLowerCase().includes("keyring"));

  return (
    <main className="os-sign-in" aria-label="Log in to Ostrel">
      <div className="os-sign-in-panel">
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img src="/ostrel-logo.svg" alt="" width={48} height={45} />
        <h1 className="os-sign-in-title">Log in to Ostrel</h1>
        <p className="os-muted">{explanation}</p>

        <Button size="lg" disabled={disabled} onClick={() => void run("browser", () => invoke("connect_ostrel_account"))}>
          {waiting === "browser" ? "Waiting for browser…" : "Log in"}
        </Button>
        {service ? (
          <p className="os-fine-print">{signInFinePrint(service)}</p>
        ) : null}
        {/* The stand-in on this computer has no Google accounts. */}
        {service && !isLocalService(service) ? (
          <Button
            variant="outline"
            disabled={disabled}
            onClick={() => void run("google", () => invoke("connect_ostrel_account", { provider: "google" }))}
          >
            {waiting === "google" ? "Waiting for Google…" : "Continue with Google"}
          </Button>
        ) : null}

        {passwordForm ? (
          <form className="os-password-form" onSubmit={submitPassword}>
            <label>
              Email or username
              <input
                type="text"
                autoComplete="username"
                maxLength={kMaxIdentifierChars}
                value={identifier}
                disabled={disabled}
                onChange={(event) => setIdentifier(event.target.value)}
              />
            </label>
            <label>
              Password
              <span className="os-password-field">
                <input
                  type={passwordShown ? "text" : "password"}
                  autoComplete="current-password"
                  maxLength={kMaxPasswordChars}
                  value={password}
                  disabled={disabled}
                  onChange={(event) => setPassword(event.target.value)}
                />
                <button type="button" className="os-link-button" onClick={() => setPasswordShown((shown) => !shown)}>
                  {passwordShown ? "Hide password" : "Show password"}
                </button>
              </span>
            </label>
            <Button type="submit" disabled={disabled || !identifier.trim() || !password}>
              {waiting === "password" ? "Signing in…" : "Log in with password"}
            </Button>
          </form>
        ) : (
          <Button variant="ghost" disabled={disabled} onClick={() => setPasswordForm(true)}>
            Use email and password
          </Button>
        )}

        {waiting !== null && (
          <Button variant="ghost" onClick={() => void cancel()}>
            Cancel sign-in
          </Button>
        )}
        {status && (
          <p role="status" className="os-status-line">
            {status}
          </p>
        )}
        {error && (
          <p role="alert" className="os-alert">
            {error}
          </p>
        )}
        {restoreError && (
          <div className="os-restore-error">
            <p role="alert" className="os-alert">
              {restoreError}
            </p>
            {keychainError ? (
              <UnlockSavedSignIn onUnlocked={() => onRetry?.()} />
            ) : (
              onRetry && (
                <Button variant="outline" disabled={!desktop} onClick={onRetry}>
                  Retry saved sign-in
                </Button>
              )
            )}
          </div>
        )}
        {onSignOut && (
          <Button variant="outline" disabled={disabled} onClick={() => void signOut()}>
            {signingOut ? "Signing out…" : "Sign out of Ostrel"}
          </Button>
        )}
        {signOutReport && (
          <p role="status" className="os-status-line">
            {signOutReport}
          </p>
        )}
        {onRetryConnection && (
          <Button variant="outline" disabled={!desktop} onClick={onRetryConnection}>
            Retry connection
          </Button>
        )}
        {!desktop && <p className="os-muted">{SignInTexts.outsideApp}</p>}

        <div className="os-sign-in-setup">
          <Button variant="link" disabled={!desktop} onClick={onSetUpLocalApps}>
            Set up local apps
          </Button>
          <Button variant="link" disabled={!desktop} onClick={onSetUpRuntimes}>
            Set up agent runtimes
          </Button>
        </div>
      </div>
    </main>
  );
}
