"use client";

// The owner card's two mirror switches: the Stories shown on the owner's
// phone, and the follower lists synced to the owner's account. Both need the
// account's `social` grant, asked for only when turning on (or to finish a
// deletion that lost it).

import { AlertLine } from "@/components/instagram/alert_line";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { NativeSendingSwitch } from "@/components/devices/sending_switch";
import { usePermissionConnect } from "@/components/permissions/permission_connect";
import {
  followersMirrorLine,
  followersMirrorShown,
  storiesMirrorLine,
  storiesMirrorShown,
  type FollowersMirrorStatus,
  type StoriesMirrorStatus,
} from "@/components/instagram/mirror_status";

function shortFailure(error: unknown, fallback: string): string {
  const text = failureText(error).trim();
  return text && text.length < 200 ? text : fallback;
}

// A status read when shown and on every window focus; a late answer of an
// earlier read is dropped.
function useMirrorStatus<T extends { owner?: string }>(owner: string | null, command: string): [T | null, () => Promise<void>] {
  const [status, setStatus] = useState<T | null>(null);
  const serial = useRef(0);
  const read = useCallback(async () => {
    if (!owner) return;
    const mine = ++serial.current;
    try {
      const answer = await invoke<T | null>(command, { expectedOwner: owner });
      if (mine === serial.current) setStatus(answer && answer.owner === owner ? answer : null);
    } catch {
      if (mine === serial.current) setStatus(null);
    }
  }, [owner, command]);
  useEffect(() => {
    void read();
    const focus = () => void read();
    window.addEventListener("focus", focus);
    return () => window.removeEventListener("focus", focus);
  }, [read]);
  return [status, read];
}

export function StoriesMirrorSwitch({ owner, ownerId }: { owner: string | null; ownerId: string }) {
  const [status, reread] = useMirrorStatus<StoriesMirrorStatus>(owner, "social_mirror_status");
  const grant = usePermissionConnect(owner, "social");
  const [consent, setConsent] = useState(false);
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!status || !storiesMirrorShown(status)) return null;
  const on = status.enabled === true;
  const allowed = Boolean(status.server?.enabled && status.server.allowed);
  const disabled = changing || grant.connecting || (!on && (!allowed || status.purgePending === true));

  const turnOn = async () => {
    setChanging(true);
    setError(null);
    try {
      if (!status.permission && !(await grant.connect())) return;
      await invoke("social_mirror_enable", { expectedOwner: owner, collector: ownerId });
      setConsent(false);
      await reread();
    } catch (e) {
      setError(shortFailure(e, "Stories sync could not turn on. Nothing was uploaded."));
    } finally {
      setChanging(false);
    }
  };
  const turnOff = async () => {
    setChanging(true);
    setError(null);
    try {
      if (status.lastError === "purge_reconnect" && !status.permission && !(await grant.connect())) return;
      await invoke("social_mirror_disable", { expectedOwner: owner });
      await reread();
    } catch (e) {
      setError(shortFailure(e, "Synced Stories could not be deleted yet. Retry to finish."));
    } finally {
      setChanging(false);
    }
  };
  const line = storiesMirrorLine(status);
  return (
    <div className="os-ig-switch">
      <div className="os-row">
        <Switch label="Show Stories on your phone" checked={on} disabled={disabled} onChange={(next) => (next ? setConsent(true) : void turnOff())} />
        <div>
          <p>Show Stories on your phone</p>
          <p className="os-muted">Private to you in the Ostrel iPhone app. Updates only while Ostrel Desktop is open.</p>
        </div>
      </div>
      {consent ? (
        <div role="group" aria-label="Show your people’s Stories on your phone?" className="os-notice">
          <p>
            <strong>Show your people’s Stories on your phone?</strong>
          </p>
          <p>
            Ostrel Desktop will copy the Stories and recent posts it fetches from accounts you follow, including Close Friends Stories, into your private Ostrel
            account, so the Ostrel iPhone app can show them. Only you can see them. They are not used by the Ostrel Agent or added to your memories.
          </p>
          <p>
            Stories stay in your Ostrel account after they expire on Instagram and form your Stories Archive. Turning this off deletes everything synced.
          </p>
          <p>
            These are other people’s posts and they haven’t agreed to Ostrel storing them. Ostrel reads Instagram through an unofficial connection that Instagram
            doesn’t approve, and Instagram may restrict accounts that use one. Sync makes no extra Instagram requests, but it does download each Story’s photo or
            video (videos up to 32 MB).
          </p>
          <Button disabled={changing} onClick={() => void turnOn()}>
            {changing ? "Turning on…" : "Turn on"}
          </Button>
          <Button
            variant="ghost"
            onClick={() => {
              setConsent(false);
              void grant.cancel();
            }}
          >
            Not now
          </Button>
        </div>
      ) : null}
      {grant.connecting && grant.message ? <p className="os-muted">{grant.message}</p> : null}
      {line ? <p className="os-muted">{line}</p> : null}
      {!on && status.purgePending ? (
        <Button variant="outline" size="sm" disabled={changing} onClick={() => void turnOff()}>
          {changing ? "Deleting…" : "Retry deletion"}
        </Button>
      ) : null}
      <AlertLine text={error} />
    </div>
  );
}

export function FollowersMirrorSwitch({ owner }: { owner: string | null }) {
  const [status, reread] = useMirrorStatus<FollowersMirrorStatus>(owner, "instagram_relationships_sync_status");
  const grant = usePermissionConnect(owner, "social");
  const [changing, setChanging] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!status || !followersMirrorShown(status)) return null;
  const on = status.enabled === true;

  const set = async (enabled: boolean) => {
    setChanging(true);
    setError(null);
    try {
      const needsGrant = !status.permission && (enabled || status.lastError === "purge_reconnect");
      if (needsGrant && !(await grant.connect())) return;
      await invoke("instagram_relationships_sync_set", { expectedOwner: owner, enabled });
      await reread();
    } catch (e) {
      setError(shortFailure(e, enabled ? "Followers sync could not turn on." : "Synced followers could not be deleted yet. Retry to finish."));
    } finally {
      setChanging(false);
    }
  };
  const allow = async () => {
    try {
      await grant.connect();
    } catch (e) {
      setError(shortFailure(e, "Followers sync could not turn on."));
    }
    await reread();
  };
  const line = followersMirrorLine(status);
  return (
    <div className="os-ig-switch">
      <div className="os-row">
        <Switch label="Sync followers and unfollowers to your Ostrel account" checked={on} disabled={changing || grant.connecting} onChange={(next) => void set(next)} />
        <div>
          <p>Sync followers and unfollowers to your Ostrel account</p>
          <p className="os-muted">
            Your followers, following and changes between complete scans, plus the follower and following lists you open on other profiles, private to you on
            the web and in the Ostrel iPhone app. Uses what this computer already read; no extra Instagram requests. Turning this off deletes what was synced.
          </p>
        </div>
      </div>
      {line ? <p className="os-muted">{line}</p> : null}
      {on && !status.permission ? (
        <Button variant="outline" size="sm" disabled={grant.connecting} onClick={() => void allow()}>
          {grant.connecting ? "Waiting for your browser…" : "Allow uploads"}
        </Button>
      ) : null}
      {grant.connecting && grant.message ? <p className="os-muted">{grant.message}</p> : null}
      {!on && status.purgePending ? (
        <Button variant="outline" size="sm" disabled={changing} onClick={() => void set(false)}>
          {changing ? "Deleting…" : "Retry deletion"}
        </Button>
      ) : null}
      <AlertLine text={error} />
    </div>
  );
}

export function MirrorSwitches({ owner, ownerId }: { owner: string | null; ownerId: string }) {
  return (
    <div className="os-ig-switches">
      <StoriesMirrorSwitch owner={owner} ownerId={ownerId} />
      <FollowersMirrorSwitch owner={owner} />
      <NativeSendingSwitch platform="instagram" owner={owner} />
    </div>
  );
}
