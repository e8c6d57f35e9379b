"use client";

// The Linear connection card: compact in the integrations list, and in full
// in the chat when something the owner asked needs Linear. The owner's
// request stays with the caller; the card only connects, cancels and
// disconnects.

import { useEffect, useState } from "react";
import { isDesktop } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { IntegrationCard } from "@/components/integrations/integration_card";
import { integrationImage } from "@/components/integrations/catalogue";
import { LinearTexts, useLinearConnection, type LinearConnection, type LinearSource, type LinearStatus } from "@/components/integrations/linear_connection";
import "@/components/integrations/integrations.css";

// The catalogue has no Linear picture yet; the card shows its neutral icon.
export const kLinearImage: string | null = integrationImage("linear");

export interface LinearConnectionCardProps {
  request?: string;
  onContinue?: () => void;
  onDismiss?: () => void;
  compact?: boolean;
  onManage?: () => void;
}

export function compactLinearStatus(signedIn: boolean, desktop: boolean, status: LinearStatus | null): string {
  if (!signedIn) return "Sign in to connect";
  if (!desktop) return "Available in the computer app";
  if (status === null) return "Status not confirmed";
  return status.connected ? "Connected to Ostrel" : "Not connected";
}

export function LinearConnectionCard({ request, onContinue, onDismiss, compact = false, onManage }: LinearConnectionCardProps) {
  const owner = useOstrelCloudOptional()?.identity?.sub ?? null;
  const [desktop, setDesktop] = useState(false);
  useEffect(() => setDesktop(isDesktop()), []);
  const linear = useLinearConnection(owner, desktop);
  const connected = linear.status?.connected === true;

  if (compact) {
    return (
      <IntegrationCard
        name="Linear"
        image={kLinearImage}
        kind="Workspace account"
        description="Search issues and projects, and review changes with Ostrel chat."
        status={compactLinearStatus(owner !== null, desktop, linear.status)}
        connected={connected}
      >
        <Button size="sm" variant="outline" onClick={onManage}>
          {connected ? "Manage connection" : "Set up Linear"}
        </Button>
      </IntegrationCard>
    );
  }

  return <LinearConnectionForm linear={linear} available={owner !== null && desktop} request={request} onContinue={onContinue} onDismiss={onDismiss} />;
}

export interface LinearConnectionFormProps {
  linear: LinearConnection;
  // False when signed out or outside the desktop program: nothing can connect.
  available: boolean;
  request?: string;
  onContinue?: () => void;
  onDismiss?: () => void;
}

// The full form of the card, over a connection its caller holds: the chat
// reads the same connection for its turns.
export function LinearConnectionForm({ linear, available, request, onContinue, onDismiss }: LinearConnectionFormProps) {
  const connected = linear.status?.connected === true;
  // The failure is the connection's, not this card's: a card shown again
  // after a failed attempt offers the retry its alert speaks of.
  const failed = !connected && linear.error === LinearTexts.connectFailed;

  async function connect(source: LinearSource) {
    if (await linear.connect(source)) onContinue?.();
  }

  const unavailable = !available;
  return (
    <section className="os-card os-linear-card" role="region" aria-label="Linear connection">
      <div className="os-linear-title">
        <h3 className="os-card-title">Linear</h3>
        <span className="os-tag">Read and write</span>
      </div>
      <p className="os-status-line" role="status">
        {linear.busy
          ? "Connecting… Finish authorization in your browser if it opens."
          : connected
            ? linear.status?.label
            : "Connect Linear to search, create and update issues, projects and comments in Ostrel chat."}
      </p>
      <p className="os-muted">
        {connected
          ? "Ostrel can read and change Linear records in chat with Codex or Claude, using the access granted by your workspace."
          : "Ostrel first checks your existing Codex connection. If unavailable, authorize Linear directly in your browser. You choose the workspace there."}
      </p>
      {request && <blockquote className="os-linear-request">{request}</blockquote>}
      <div className="os-button-row">
        {linear.busy ? (
          <Button size="sm" variant="outline" onClick={() => void linear.cancel()}>
            Cancel connection
          </Button>
        ) : (
          <>
            {connected && onContinue && (
              <Button size="sm" onClick={onContinue}>
                Continue with Linear
              </Button>
            )}
            {!connected && (
              <>
                <Button size="sm" disabled={unavailable} onClick={() => void connect("auto")}>
                  {failed ? "Retry connection" : "Connect Linear"}
                </Button>
                <Button size="sm" variant="outline" disabled={unavailable} onClick={() => void connect("direct")}>
                  Connect directly
                </Button>
              </>
            )}
            {connected && (
              <Button size="sm" variant="outline" onClick={() => void linear.disconnect()}>
                Disconnect from Ostrel
              </Button>
            )}
            {onDismiss && (
              <Button size="sm" variant="ghost" onClick={onDismiss}>
                Keep as draft
              </Button>
            )}
          </>
        )}
      </div>
      {connected && (
        <p className="os-note">
          Disconnect removes access from Ostrel on this computer.{" "}
          {linear.status?.source === "codex"
            ? "Your existing Codex connection stays connected."
            : "You can also revoke the authorization in Linear."}
        </p>
      )}
      {linear.error && (
        <p role="alert" className="os-alert">
          {linear.error}
        </p>
      )}
    </section>
  );
}
