"use client";

// A self-contained write, review and send section for one conversation.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { effectiveAccessMode, readPermissionSettings, type PermissionSettings } from "@/components/permissions/permission_settings";
import { clearsEditor } from "@/components/send/send_composer";
import { canSendFrom, kMaxSendBytes, kSendsIMessages, sendRules, useSendHelperBuilt, utf8Bytes } from "@/components/send/send_rules";
import { ComposerReview } from "@/components/send/review_card";
import { sendComposerState } from "@/components/send/use_send_composer";

// The may-send test, asked again at each step for every app: the app access
// modes are read as they are now, and the send switches of Instagram, Signal
// and Telegram from their status commands again.
export function useMaySend(
  owner: string,
  source: string,
  known?: boolean,
): { value: boolean | null; test: () => Promise<boolean> } {
  const permissions = usePermissionsOptional();
  const settings = useRef<PermissionSettings>(permissions?.settings ?? readPermissionSettings());
  settings.current = permissions?.settings ?? readPermissionSettings();
  const [value, setValue] = useState<boolean | null>(known ?? null);
  useEffect(() => {
    if (known !== undefined) {
      setValue(known);
      return;
    }
    let gone = false;
    void canSendFrom(source, owner, settings.current).then((can) => {
      if (!gone) setValue(can);
    });
    return () => {
      gone = true;
    };
  }, [owner, source, known, permissions?.settings]);
  const provider = useRef(permissions);
  provider.current = permissions;
  const test = useCallback(async () => {
    const now = provider.current?.settings ?? readPermissionSettings();
    if (source === "messages") return kSendsIMessages && effectiveAccessMode(now, source) === "interact";
    return canSendFrom(source, owner, now);
  }, [owner, source]);
  return { value, test };
}

interface HelperStatus {
  owner?: unknown;
  capabilities?: { send?: unknown; maxTextBytes?: unknown };
}

export function MessageComposer({ owner, source, peer, name, maySend }: { owner: string; source: string; peer: string; name: string; maySend?: boolean }) {
  const helper = useSendHelperBuilt(source, owner);
  const rules = sendRules(source, helper);
  const may = useMaySend(owner, source, maySend);
  const composer = sendComposerState(owner, source, peer, may.test);
  const [text, setText] = useState("");
  const [maxBytes, setMaxBytes] = useState<number | null>(null);
  useEffect(() => {
    if (source !== "whatsapp" || may.value !== true) return;
    let gone = false;
    invoke<HelperStatus | null>("whatsapp_helper_status", { expectedOwner: owner }).then(
      (status) => {
        const limit = status?.capabilities?.maxTextBytes;
        if (!gone && status?.owner === owner && status.capabilities?.send === true && typeof limit === "number" && limit > 0) {
          setMaxBytes(limit);
        }
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [owner, source, may.value]);
  if (!rules || may.value === null) return null;
  if (!may.value) return <p className="os-muted">{rules.cannotSend}</p>;
  const bytes = utf8Bytes(text);
  const sizeAlert = maxBytes !== null && bytes > maxBytes;
  const busy = composer.busy !== "";
  return (
    <section className="ostrel-message-composer" aria-label={`Write to ${name} in ${rules.app}`}>
      <h3>
        Write to {name} in {rules.app}
      </h3>
      {rules.introduction && <p className="os-muted">{rules.introduction}</p>}
      {composer.review ? (
        <ComposerReview
          helper={helper}
          owner={owner}
          name={name}
          composer={composer}
          writeAgain={() => {
            if (clearsEditor(composer.review)) setText("");
            composer.close();
          }}
        />
      ) : (
        <>
          <label>
            <span>Message to {name}</span>
            <textarea value={text} maxLength={rules.textLimit} onChange={(event) => setText(event.target.value.slice(0, rules.textLimit))} />
          </label>
          {sizeAlert && (
            <p role="alert">
              This message is larger than WhatsApp’s limit of {maxBytes!.toLocaleString("en-US")} bytes. Shorten it or use the other
              WhatsApp helper.
            </p>
          )}
          <Button disabled={busy || !text.trim() || bytes > kMaxSendBytes || sizeAlert} onClick={() => composer.prepare(text)}>
            {rules.reviewLabel}
          </Button>
        </>
      )}
      {composer.busy && <p role="status">{composer.busy}</p>}
      {composer.error && <p role="alert">{composer.error}</p>}
    </section>
  );
}
