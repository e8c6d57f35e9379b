"use client";

// One answer of the agent. While it streams only its words and the owner's
// steers show; once finished, the cards it carries follow in a fixed order:
// copy, plan, switch-to-agent prompt, calendar receipts, trusted-edit
// receipts, artifacts, and record-change proposals.

import { memo, useMemo, type ReactNode } from "react";
import { MarkdownBlocks } from "@/lib/markdown";
import { hasSwitchToAgentMarker, visibleAnswerText } from "@/lib/answer_blocks";
import { MessageActions } from "@/components/shell/message_actions";
import { placeSteers } from "@/components/chat/answer_steers";
import { parseActionProposals, parseEditReceipts, parsePlan, type ActionProposal } from "@/components/chat/answer_cards_data";
import { PlanCard } from "@/components/chat/cards_plan";
import { SwitchToAgentPrompt } from "@/components/chat/cards_switch";
import { EditReceipts } from "@/components/chat/cards_edit_receipts";
import { SteerBubble, type SteerView } from "@/components/chat/answer_owner";
import { AnswerArtifacts } from "@/components/artifacts/artifact_cards";
import type { ImageAttachment } from "@/components/chat/turn_request";

export interface AnswerSteer extends SteerView {
  // Where the answer had got to when the steer was added, in characters.
  offset: number;
}

// A request the answer's cards ask the pane to run (Apply plan, Switch to Agent).
export interface CardRequest {
  text: string;
  mode: "agent";
  images: readonly ImageAttachment[];
}

export interface AgentAnswerProps {
  owner: string | null;
  runId?: string;
  text: string;
  streaming: boolean;
  steers?: readonly AnswerSteer[];
  // When the answer was made (milliseconds), for saving its artifacts.
  createdAt?: number;
  // False while the agent cannot take a new request.
  canRequest: boolean;
  // The owner's message this answer followed, for Switch to Agent.
  previousOwnerMessage?: { text: string; images: readonly ImageAttachment[] } | null;
  onRequest(request: CardRequest): void;
  onLinkError?: (text: string) => void;
  // Cards drawn by other views: the calendar receipts of the answer, and the
  // review card of a proposed record change.
  calendarReceipts?: (answer: string) => ReactNode;
  proposedChangeCard?: (proposal: ActionProposal, index: number) => ReactNode;
}

function proposalNote(proposal: ActionProposal): ReactNode {
  const title = typeof proposal.args.title === "string" ? proposal.args.title : "";
  return (
    <section className="os-chat-card os-proposal-note" aria-label="Calendar proposal">
      <div className="os-card-title">{`Calendar proposal${title ? ` · ${title}` : ""}`}</div>
      <p className="os-note">
        This message contains a proposal, without a saved-event receipt. Ask Ostrel to check your calendar and continue the changes.
      </p>
    </section>
  );
}

function FinishedCards(props: AgentAnswerProps & { visible: string }) {
  const { owner, runId, text, createdAt, canRequest, previousOwnerMessage, onRequest, calendarReceipts, proposedChangeCard } = props;
  const plan = useMemo(() => parsePlan(text), [text]);
  const receipts = useMemo(() => parseEditReceipts(text), [text]);
  const proposals = useMemo(() => parseActionProposals(text), [text]);
  const switchPrompt = hasSwitchToAgentMarker(text) && previousOwnerMessage;
  return (
    <>
      <MessageActions text={props.visible} />
      {plan ? <PlanCard plan={plan} canApply={canRequest} onApply={(request) => onRequest({ text: request, mode: "agent", images: [] })} /> : null}
      {switchPrompt ? (
        <SwitchToAgentPrompt
          disabled={!canRequest}
          onSwitch={() => onRequest({ text: previousOwnerMessage.text, mode: "agent", images: previousOwnerMessage.images })}
        />
      ) : null}
      {calendarReceipts?.(text)}
      <EditReceipts owner={owner} receipts={receipts} />
      <AnswerArtifacts owner={owner} runId={runId} answer={text} createdAt={createdAt} />
      {proposals.map((proposal, index) =>
        proposal.tool === "log_event" || proposal.tool === "update_event" ? (
          <div key={index}>{proposalNote(proposal)}</div>
        ) : (
          <div key={index}>{proposedChangeCard?.(proposal, index) ?? null}</div>
        ),
      )}
    </>
  );
}

function AgentAnswerView(props: AgentAnswerProps) {
  const { runId, text, streaming, steers = [], onLinkError } = props;
  const visible = useMemo(() => visibleAnswerText(text), [text]);
  const pieces = useMemo(
    () => placeSteers(visible, steers.map((steer) => ({ offset: steer.offset, steer }))),
    [visible, steers],
  );
  return (
    <div className="ostrel-agent-markdown" data-ostrel-run={runId}>
      {pieces.map((piece, index) =>
        piece.kind === "text" ? (
          <MarkdownBlocks key={index} text={piece.text} source="answer" onLinkError={onLinkError} />
        ) : (
          <SteerBubble key={`steer-${piece.steer.id}`} steer={piece.steer} />
        ),
      )}
      {streaming ? null : <FinishedCards {...props} visible={visible} />}
    </div>
  );
}

// Memoised: a finished answer is not drawn again while a later one streams.
export const AgentAnswer = memo(AgentAnswerView);
