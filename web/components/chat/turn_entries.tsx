"use client";

// The conversation's entries as the owner sees them: the owner's messages
// with their files, images, note and mode chip; the agent's answers as
// Markdown with steers in place and, once finished, their cards, artifacts
// and trusted-edit receipts; and the cards a running turn can raise
// (permission, runtime failover). Entries are memoised: while an answer
// streams, finished turns are not drawn again.

import { memo, useMemo } from "react";
import { isTurnMode, modeLabel, TURN_MODE_CHOICES, type TurnMode } from "@/components/chat/chat_modes";
import { findFileBlocks, messageWords, sizeLabel } from "@/components/chat/file_blocks";
import { OwnerMessage, type OwnerImage, type StoredTurnStatus } from "@/components/chat/answer_owner";
import { AgentAnswer, type AnswerSteer, type CardRequest } from "@/components/chat/answer_agent";
import { PermissionCard as PermissionCardView, type PermissionOption, type PermissionRequest as CardPermission } from "@/components/chat/cards_permission";
import { FailoverCard as FailoverCardView, type FailoverQuestion } from "@/components/chat/cards_failover";
import type { ChatEntry, FailoverPlan, PermissionRequest } from "@/components/chat/turn_reducer";
import type { ImageAttachment } from "@/components/chat/turn_request";
import type { ActionProposal } from "@/components/chat/answer_cards_data";
import { ProposedChangeCard } from "@/components/actions/proposed_change_card";
import { calendarReceipts } from "@/components/calendar/calendar_receipts";

// What the entries ask of the pane. The pane passes one object that stays the
// same for its whole life, so memoised entries are not drawn again for it.
export interface EntryActions {
  // Runs a message again as a new request: "Run again in", Apply plan and
  // Switch to Agent.
  run(request: { text: string; images: readonly ImageAttachment[]; mode: TurnMode }, again: boolean): void;
  linkFailed(text: string): void;
}

export interface TurnEntryProps {
  entry: ChatEntry;
  // The owner's message this answer followed (assistant entries only).
  previous?: ChatEntry;
  owner: string;
  // False while the agent cannot take a new request (stopped, controlled).
  canRequest: boolean;
  actions: EntryActions;
}

const kStoredStatuses: ReadonlySet<string> = new Set<StoredTurnStatus>(["interrupted", "cancelled", "error"]);

function imageSource(image: ImageAttachment): OwnerImage {
  return { name: image.name, src: `data:${image.mimeType};base64,${image.data}` };
}

function createdAtMs(value: string | undefined): number | undefined {
  if (value === undefined) return undefined;
  const parsed = /^\d+$/.test(value) ? Number(value) : Date.parse(value);
  return Number.isFinite(parsed) ? parsed : undefined;
}

function OwnerEntry({ entry, canRequest, actions }: TurnEntryProps) {
  const words = useMemo(() => messageWords(entry.text), [entry.text]);
  const files = useMemo(() => findFileBlocks(entry.text).map((file) => ({ name: file.name, sizeLabel: sizeLabel(file.size) })), [entry.text]);
  const images = useMemo(() => (entry.images ?? []).map(imageSource), [entry.images]);
  const mode = entry.mode && isTurnMode(entry.mode) ? entry.mode : null;
  const chip = useMemo(
    () =>
      mode
        ? { mode: { id: mode, label: modeLabel(mode) }, auto: entry.auto === true, others: TURN_MODE_CHOICES.filter((choice) => choice.id !== mode) }
        : null,
    [mode, entry.auto],
  );
  const status = entry.state && kStoredStatuses.has(entry.state) ? (entry.state as StoredTurnStatus) : null;
  return (
    <div className="ostrel-turn ostrel-turn-user" data-role="user">
      <OwnerMessage
        words={words}
        files={files}
        note={entry.note}
        mode={chip}
        runAgainDisabled={!canRequest}
        onRunAgain={(again) => actions.run({ text: entry.text, images: entry.images ?? [], mode: again }, true)}
        images={images}
        status={status}
      />
    </div>
  );
}

function AssistantEntry({ entry, previous, owner, canRequest, actions }: TurnEntryProps) {
  const steers = useMemo<AnswerSteer[]>(
    () => (entry.steers ?? []).map((steer) => ({ id: steer.id, text: steer.text, offset: steer.offset, accepted: steer.state === "steered" })),
    [entry.steers],
  );
  const previousMessage = useMemo(() => (previous ? { text: previous.text, images: previous.images ?? [] } : null), [previous]);
  const onRequest = useMemo(
    () => (request: CardRequest) => actions.run({ text: request.text, images: request.images, mode: request.mode }, false),
    [actions],
  );
  const proposedChangeCard = useMemo(
    () => (proposal: ActionProposal) => <ProposedChangeCard owner={owner} tool={proposal.tool} args={proposal.args} />,
    [owner],
  );
  const receiptCards = useMemo(() => (answer: string) => calendarReceipts(owner, answer), [owner]);
  return (
    <div className="ostrel-turn ostrel-turn-assistant" data-role="assistant" data-state={entry.state}>
      <AgentAnswer
        owner={owner}
        runId={entry.runId}
        text={entry.text}
        streaming={entry.state === "streaming"}
        steers={steers}
        createdAt={createdAtMs(entry.createdAt)}
        canRequest={canRequest}
        previousOwnerMessage={previousMessage}
        onRequest={onRequest}
        onLinkError={actions.linkFailed}
        proposedChangeCard={proposedChangeCard}
        calendarReceipts={receiptCards}
      />
    </div>
  );
}

export const TurnEntry = memo(function TurnEntry(props: TurnEntryProps) {
  return props.entry.role === "user" ? <OwnerEntry {...props} /> : <AssistantEntry {...props} />;
});

function isOption(value: unknown): value is PermissionOption {
  if (value === null || typeof value !== "object") return false;
  const option = value as Record<string, unknown>;
  return typeof option.optionId === "string" && typeof option.name === "string" && typeof option.kind === "string";
}

// The runtime's request as the card reads it: options without an id, a name
// and a kind are left out; details that are not text are shown as JSON.
export function permissionForCard(request: PermissionRequest): CardPermission {
  const details = request.details;
  return {
    requestId: request.requestId,
    title: typeof request.title === "string" ? request.title : undefined,
    details: typeof details === "string" ? details : details === undefined ? undefined : JSON.stringify(details),
    options: Array.isArray(request.options) ? request.options.filter(isOption) : [],
    cut: request.cut === true,
    review: request.review !== null && typeof request.review === "object" ? (request.review as CardPermission["review"]) : undefined,
    withdrawn: request.withdrawn === true,
    ...(typeof request.reason === "string" ? { reason: request.reason } : {}),
  };
}

export function PermissionCard({ request, onAnswer }: { request: PermissionRequest; onAnswer(optionId: string): void }) {
  const card = useMemo(() => permissionForCard(request), [request]);
  return <PermissionCardView request={card} onAnswer={onAnswer} />;
}

// The failover question of the pane's state as the card words it.
export function failoverQuestion(card: { request: { runtime: string }; plan: FailoverPlan; afterError: boolean }, until?: (at: string) => string): FailoverQuestion {
  const from = card.plan.from ?? card.request.runtime;
  const to = card.plan.to ?? "";
  if (card.plan.reason === "unavailable") return { from, to, reason: "unavailable" };
  if (card.afterError) return { from, to, reason: "failed" };
  return { from, to, reason: "out_of_usage", untilText: card.plan.until ? (until ? until(card.plan.until) : card.plan.until) : undefined };
}

export function FailoverCard(props: {
  card: { request: { runtime: string }; plan: FailoverPlan; afterError: boolean };
  onDecide(decision: "accept" | "decline"): void;
}) {
  return (
    <FailoverCardView
      question={failoverQuestion(props.card, formatUntil)}
      onUse={() => props.onDecide("accept")}
      onDecline={() => props.onDecide("decline")}
    />
  );
}

function formatUntil(at: string): string {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return at;
  return date.toLocaleString(undefined, { weekday: "short", hour: "numeric", minute: "2-digit" });
}
