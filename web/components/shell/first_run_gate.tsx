"use client";

// Stands between a fresh install and the interface until the owner has
// finished the first-run access setup: it restores a saved sign-in, offers
// sign-in, local app access and agent runtime setup, and only "Continue"
// completes onboarding. The other ways into the home view last until the page
// is loaded again.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { isDesktop } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { LoadingScreen } from "@/components/shell/loading_mark";
import { AgentRuntimesSettings } from "@/components/runtimes/agent_runtimes_settings";
import { restoreAccountStatus } from "@/components/account/restore_account";
import { kKeychainApprovalFailure } from "@/components/account/account_context";
import { SignInGate } from "@/components/home/sign_in_gate";
import { LocalAppAccessList } from "@/components/permissions/local_app_access_list";
import { usePermissions } from "@/components/permissions/permissions_provider";
import { LOCAL_APPS } from "@/components/permissions/permission_settings";

export type RestoreStatus = "checking" | "missing" | "error" | "browser";

export const GateTexts = {
  keychainLocked: "Your saved sign-in is locked in the keyring. Unlock it once to continue.",
  restoreFailed: "Ostrel could not restore your saved sign-in. Your access settings are unchanged.",
  checking: "Checking your saved Ostrel sign-in…",
  missing: "No saved Ostrel sign-in was found. Your access settings are unchanged.",
} as const;

export function restoreFailureText(error: unknown): string {
  return failureText(error) === kKeychainApprovalFailure ? GateTexts.keychainLocked : GateTexts.restoreFailed;
}

export interface FirstRunGateProps {
  // The providers that the route's view and the home view stand in.
  inner: (content: ReactNode) => ReactNode;
  // The home view, shown whatever the route once the owner is let in...
  home: ReactNode;
  // ...unless the route is a page of its own that a link opens by its path
  // (a workspace page, which no view links to): the owner let in meets that
  // page, as a link from outside asked, rather than the home view.
  routeOwnPage?: boolean;
  children: ReactNode;
}

export function FirstRunGate({ inner, home, routeOwnPage = false, children }: FirstRunGateProps) {
  const permissions = usePermissions();
  const [status, setStatus] = useState<RestoreStatus>("checking");
  const [restoreError, setRestoreError] = useState("");
  const [homeShown, setHomeShown] = useState(false);
  const [localSetupShown, setLocalSetupShown] = useState(false);
  const [runtimeSetupShown, setRuntimeSetupShown] = useState(false);
  const restoreRun = useRef(0);

  const restore = useCallback(async () => {
    const mine = ++restoreRun.current;
    if (!isDesktop()) {
      setStatus("browser");
      return;
    }
    setStatus("checking");
    setRestoreError("");
    try {
      const identity = await restoreAccountStatus();
      if (mine !== restoreRun.current) return;
      if (identity) setHomeShown(true);
      else setStatus("missing");
    } catch (error) {
      if (mine !== restoreRun.current) return;
      setStatus("error");
      setRestoreError(restoreFailureText(error));
    }
  }, []);

  useEffect(() => {
    void restore();
    return () => {
      restoreRun.current++;
    };
  }, [restore]);

  if (!permissions.isLoaded) return <LoadingScreen />;
  if (permissions.onboardingCompleted) return <>{inner(children)}</>;
  if (homeShown) return <>{inner(routeOwnPage ? children : home)}</>;

  if (runtimeSetupShown) {
    return (
      <div className="os-setup-page custom-scrollbar">
        <Button
          variant="ghost"
          onClick={() => {
            setRuntimeSetupShown(false);
            setLocalSetupShown(true);
          }}
        >
          Back to local access setup
        </Button>
        <AgentRuntimesSettings />
      </div>
    );
  }

  if (localSetupShown) {
    const statusLine =
      status === "checking" ? GateTexts.checking : status === "error" ? GateTexts.restoreFailed : GateTexts.missing;
    return (
      <div className="os-setup-page custom-scrollbar">
        <Button variant="ghost" onClick={() => setLocalSetupShown(false)}>
          Back to sign-in
        </Button>
        <LocalAppAccessList firstRun />
        {status !== "browser" && (
          <div className="os-setup-restore">
            <p role="status" className="os-status-line">
              {statusLine}
            </p>
            <Button variant="outline" disabled={status === "checking"} onClick={() => void restore()}>
              Retry saved sign-in
            </Button>
          </div>
        )}
        <div className="os-setup-actions">
          <Button variant="outline" onClick={() => setHomeShown(true)}>
            Open Ostrel sign-in
          </Button>
          <Button
            variant="outline"
            onClick={() => {
              for (const app of LOCAL_APPS) {
                permissions.setAppAccess(app, "off");
                permissions.setAppAutoSync(app, false);
              }
              setHomeShown(true);
            }}
          >
            Open Ostrel without local app access
          </Button>
          <Button variant="ghost" onClick={() => setRuntimeSetupShown(true)}>
            Set up agent runtimes
          </Button>
          <Button className="os-continue" onClick={permissions.completeOnboarding}>
            Continue
          </Button>
        </div>
      </div>
    );
  }

  return (
    <SignInGate
      checking={status === "checking"}
      desktop={status !== "browser"}
      restoreError={status === "error" ? restoreError : null}
      onRetry={() => void restore()}
      onConnected={() => setHomeShown(true)}
      onSetUpLocalApps={() => setLocalSetupShown(true)}
      onSetUpRuntimes={() => setRuntimeSetupShown(true)}
    />
  );
}
