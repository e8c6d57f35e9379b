"use client";

// The card of one send review: the recipient, the route and the exact text of
// the saved send record (never the editor's), then either the confirmation
// or the outcome.

import { useEffect, useState, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { SecurityCodeConfirm, identityChangeFor, type IdentityChange } from "@/components/devices/security_code";
import { sendOutcomeText, sendRules, useSendHelperBuilt, type SendReview } from "@/components/send/send_rules";

export const kSecurityCodeReceipt = "Security code changed — review it in WhatsApp on your phone. Nothing was sent.";

export function ReviewCard({
  source,
  review,
  name,
  busy,
  confirm,
  edit,
  writeAgain,
  editLabel = "Edit message",
  extra,
  helper = false,
}: {
  source: string;
  review: SendReview;
  name: string;
  busy: boolean;
  confirm: () => void;
  edit: () => void;
  writeAgain?: () => void;
  editLabel?: string;
  extra?: ReactNode;
  helper?: boolean;
}) {
  const rules = sendRules(source, helper);
  if (!rules) return null;
  const route = review.draft.route;
  return (
    <section className="ostrel-review-card" aria-label="Review exact message">
      <p className="ostrel-review-recipient">{rules.recipientLine(review.draft.peer ?? "", name)}</p>
      {rules.routeLine && route !== undefined && <p className="os-muted">{rules.routeLine(route)}</p>}
      <pre className="ostrel-review-text">{review.draft.text}</pre>
      {review.state === "prepared" ? (
        <>
          <p>{rules.confirmText(review, name)}</p>
          {rules.confirmLabel(review) && (
            <Button disabled={busy} onClick={confirm}>
              {rules.confirmLabel(review)}
            </Button>
          )}
          <Button variant="outline" disabled={busy} onClick={edit}>
            {editLabel}
          </Button>
        </>
      ) : (
        <>
          <p role="status">{sendOutcomeText(review.state, source, helper)}</p>
          {review.receipt && <p className="os-muted">{review.receipt}</p>}
          {extra}
          {writeAgain && (
            <Button variant="outline" onClick={writeAgain}>
              Write another message
            </Button>
          )}
        </>
      )}
    </section>
  );
}

// The card of a composer's open review, with the security-code stop.
export function ComposerReview({
  owner,
  name,
  composer,
  editLabel,
  writeAgain,
  helper: given,
}: {
  owner: string;
  name: string;
  composer: { review: SendReview | null; busy: string; rules: { source: string } | null; confirm(): void; close(): void };
  editLabel?: string;
  writeAgain?: () => void;
  // Whether this build has the source's helper, when the caller knows it
  // already; read here otherwise.
  helper?: boolean;
}) {
  const read = useSendHelperBuilt(given === undefined ? composer.rules?.source : null, owner);
  const helper = given ?? read;
  if (!composer.review || !composer.rules) return null;
  return (
    <ReviewCard
      source={composer.rules.source}
      review={composer.review}
      name={name}
      busy={composer.busy !== ""}
      confirm={composer.confirm}
      edit={composer.close}
      writeAgain={writeAgain}
      editLabel={editLabel}
      extra={<SecurityCodeStop owner={owner} review={composer.review} name={name} />}
      helper={helper}
    />
  );
}

// The security-code block under a direct WhatsApp send that the changed code stopped.
export function SecurityCodeStop({ owner, review, name }: { owner: string; review: SendReview; name: string }) {
  const stopped =
    review.draft.route?.startsWith("direct:") === true && review.state === "not_started" && review.receipt === kSecurityCodeReceipt;
  const [change, setChange] = useState<IdentityChange | null>(null);
  const [hidden, setHidden] = useState(false);
  const [allowed, setAllowed] = useState(false);
  const [loads, setLoads] = useState(0);
  useEffect(() => {
    if (!stopped) return;
    let gone = false;
    invoke<{ owner?: unknown; identityChanges?: unknown } | null>("whatsapp_helper_status", { expectedOwner: owner }).then(
      (status) => {
        if (!gone && status?.owner === owner) setChange(identityChangeFor(status.identityChanges, review.draft.route ?? ""));
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
  }, [stopped, owner, review.draft.route, loads]);
  if (!stopped) return null;
  if (allowed) return <p role="status">Sending to {name} is allowed again. Write the message again to send it.</p>;
  if (hidden || !change) return null;
  return (
    <SecurityCodeConfirm
      owner={owner}
      change={{ ...change, peer: change.peer ?? change.phone ?? review.draft.peer ?? "" }}
      onNotNow={() => setHidden(true)}
      onConfirmed={() => {
        setAllowed(true);
        setLoads((n) => n + 1);
      }}
    />
  );
}
