"use client";

// The automations of one conversation in the reply panel: the shadow trial
// switch, the auto-reply switch and, for a conversation auto-reply may
// serve, its mission card. The status is the given one or the page's last
// known auto-reply status.

import { autoReplyEligibility, missionForThread, type AutoReplyStatus } from "@/components/auto_reply/auto_reply_rules";
import { useLastAutoReplyStatus } from "@/components/auto_reply/auto_reply_status";
import { AutoReplySwitch, type AutoReplySwitchProps } from "@/components/auto_reply/auto_reply_switch";
import { ShadowTrialSwitch } from "@/components/automations/shadow_trials";
import { MissionCard } from "@/components/automations/mission_card";

// The conversation as the auto-reply switch takes it; without a status the
// page's last known one serves.
export type ConversationAutomationsProps = Omit<AutoReplySwitchProps, "status"> & { status?: AutoReplyStatus | null };

export function ConversationAutomations(props: ConversationAutomationsProps) {
  const last = useLastAutoReplyStatus(props.owner);
  const status = props.status !== undefined ? props.status : last;
  const { owner, source, peer, personId, name, threadId } = props;
  const missionShown = Boolean(status && status.owner === owner && personId && threadId) && autoReplyEligibility(source, personId, peer) === null;
  return (
    <div className="ostrel-conversation-automations">
      <ShadowTrialSwitch owner={owner} source={source} peer={peer} personId={personId} threadId={threadId} name={name} status={status} />
      <AutoReplySwitch owner={owner} source={source} peer={peer} personId={personId} threadId={threadId} name={name} status={status} />
      {missionShown && (
        <MissionCard
          owner={owner}
          personId={personId!}
          name={name}
          peer={peer}
          threadId={threadId!}
          status={status!}
          mission={missionForThread(status, threadId!)}
        />
      )}
    </div>
  );
}
