"use client";

// Where the owner answers one conversation with the assistant's help: write,
// steer and rewrite a draft, keep its versions, save it (with a phone
// summary when drafts sync), copy it, open the app, dismiss the reply, or
// hand the exact text to the reviewed send.

import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { invoke } from "@/lib/bridge";
import { failureText, shownFailure } from "@/lib/errors";
import { loadRuntimeChoice, runtimeArgs, type RuntimeChoice } from "@/lib/runtime_choice";
import { readStored, writeStored } from "@/lib/storage";
import { Button } from "@/components/shell/button";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { effectiveAccessMode, isLocalApp } from "@/components/permissions/permission_settings";
import { SOURCE_LABELS, type ReplyItem, type ReplySettings } from "@/components/replies/replies_owed";
import { notifyRepliesChanged } from "@/components/replies/replies_watch";
import {
  canRewrite,
  currentText,
  draftAnswered,
  draftFailed,
  editDraft,
  initialPanel,
  kMaxDraft,
  kMaxNote,
  kMaxSummary,
  modelLabel,
  moveVersion,
  oneLine,
  REFINEMENTS,
  saveNotice,
  savedDraftArrived,
  startDraft,
  stopDraft,
  type DraftRequest,
  type PanelEffect,
  type PanelState,
} from "@/components/replies/draft_panel_state";
import { ComposerReview } from "@/components/send/review_card";
import { useMaySend } from "@/components/send/message_composer";
import { kIMessageSendingUnavailable, sendRules, useSendHelperBuilt, whatsAppSendTexts } from "@/components/send/send_rules";
import { sendComposerState } from "@/components/send/use_send_composer";
import { FaceReviewChooser } from "@/components/faces/face_card";
import { ConversationAutomations } from "@/components/automations/conversation_automations";
import { opensInItsApp } from "@/components/readers/source_files";

const kFailed = "That did not work. Nothing was sent.";
export const syncAskedKey = (owner: string) => `ostrel.reply-draft-sync-asked.${owner}`;

const RUNTIME_NAMES: Record<string, string> = { codex: "Codex", claude: "Claude Code", cursor: "Cursor", local: "your local model" };

export function privacyNote(choice: RuntimeChoice, name: string, lastModel: string, birthday: boolean): string {
  let note: string;
  if (choice.runtime === "local") {
    const endpoint = (choice.localEndpoint ?? "").replace(/^[a-z]+:\/\//i, "").replace(/\/v1\/?$/, "");
    note =
      "Message text stays on this computer. Drafting gives up to 20 recent messages, plus what you type for Ostrel here, to your local model" +
      (choice.model ? ` (${choice.model})` : "") +
      ` at ${endpoint} for one turn with no tools. Nothing goes to a cloud AI provider, and nothing is sent to ${name} unless you send it.`;
  } else {
    note =
      `Drafting sends up to 20 recent messages from this conversation, plus what you type for Ostrel here, to ${RUNTIME_NAMES[choice.runtime]}, your assistant in the Ostrel Agent, for one turn with no tools. It runs on ` +
      (choice.runtime === "claude" ? "Claude’s small model (Haiku)" : "Codex’s small model") +
      " and falls back to " +
      (choice.model ? `your chosen model (${choice.model})` : "your default model") +
      " if that is unavailable." +
      (lastModel ? ` The last draft used ${lastModel}.` : "") +
      ` Nothing is sent to ${name} unless you send it.`;
  }
  if (birthday) {
    note += ` For a birthday message it also gives ${name}’s relationship and up to 1,000 characters of your notes about them from Ostrel. Birthday drafts stay on this computer and are never saved to Pending Replies.`;
  }
  return note;
}

export interface BirthdayDraft {
  personId: string;
  days: number;
  age?: number;
  draft?: string;
  origin?: unknown;
  onDraft(draft: string, summary: string, origin: unknown): void;
}

export interface ReplyDraftPanelProps {
  owner: string;
  source: string;
  peer: string;
  name: string;
  item?: ReplyItem | null;
  settings?: ReplySettings | null;
  onClose(): void;
  birthday?: BirthdayDraft;
}

export function ReplyDraftPanel(props: ReplyDraftPanelProps) {
  const { owner, source, peer, name, item, settings, onClose, birthday } = props;
  const [state, setState] = useState<PanelState>(() =>
    initialPanel(
      birthday?.draft
        ? { text: birthday.draft, origin: birthday.origin, label: "Birthday draft", kind: "saved" }
        : item?.draft
          ? { text: item.draft, origin: item.draftOrigin, label: "Saved draft", kind: "saved" }
          : null,
      item?.summary ?? "",
    ),
  );
  const latest = useRef(state);
  const open = useRef(true);
  const actionRunning = useRef(false);
  const [draftSync, setDraftSync] = useState(settings?.draftSync === true);
  const [privacyShown, setPrivacyShown] = useState(false);
  const [asked, setAsked] = useState(() => readStored(syncAskedKey(owner)) === "true");
  const permissions = usePermissionsOptional();
  const may = useMaySend(owner, source);
  // The source's helper: WhatsApp's for its texts here, and either for the review card.
  const helper = useSendHelperBuilt(source, owner);
  const whatsAppHelper = source === "whatsapp" && helper;
  const composer = sendComposerState(owner, source, peer, may.test);
  const rules = sendRules(source);
  const choice = loadRuntimeChoice(owner);

  const apply = useCallback((next: PanelState) => {
    latest.current = next;
    if (open.current) setState(next);
  }, []);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  useEffect(() => {
    apply(savedDraftArrived(latest.current, item?.draft, item?.draftOrigin));
  }, [apply, item?.draft, item?.draftOrigin]);

  const busy = state.busy !== "" || composer.busy !== "";
  const text = currentText(state);

  const runEffects = (effects: PanelEffect[]) => {
    for (const effect of effects) {
      if (effect.kind === "repliesChanged") notifyRepliesChanged();
      else birthday?.onDraft(effect.draft, effect.summary, effect.origin);
    }
  };

  const write = (instruction?: string) => {
    const [next, request] = startDraft(latest.current, {
      owner,
      source,
      peer,
      runtime: runtimeArgs(loadRuntimeChoice(owner)),
      birthday: birthday ? { personId: birthday.personId, days: birthday.days, age: birthday.age } : undefined,
      instruction,
      busyElsewhere: composer.busy !== "" || actionRunning.current,
    });
    if (!request) return;
    apply(next);
    composer.close();
    invoke<unknown>(request.command, request.args).then(
      (answer) => {
        if (!open.current) return;
        const [after, effects] = draftAnswered(latest.current, request as DraftRequest, owner, answer as never, Boolean(birthday));
        if (after !== latest.current) {
          apply(after);
          runEffects(effects);
        }
      },
      (error) => open.current && apply(draftFailed(latest.current, request, failureText(error))),
    );
  };

  const stop = () => {
    apply(stopDraft(latest.current));
    invoke("reply_draft_cancel").catch(() => undefined);
  };

  // One panel action at a time, under its busy text.
  const action = async (busyText: string, work: () => Promise<void>) => {
    if (busy || actionRunning.current) return;
    actionRunning.current = true;
    apply({ ...latest.current, busy: busyText, error: "", notice: "" });
    try {
      await work();
      apply({ ...latest.current, busy: "" });
    } catch (error) {
      apply({ ...latest.current, busy: "", error: shownFailure(error, kFailed) });
    } finally {
      actionRunning.current = false;
    }
  };

  const setNotice = (notice: string) => apply({ ...latest.current, notice });
  const sendable = text.trim() !== "" && text.length <= kMaxDraft;
  const onEnter = (send: () => void) => (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      send();
    }
  };
  const sourceLabel = SOURCE_LABELS[source] ?? rules?.app ?? source;
  const title = birthday ? `Birthday message for ${name}` : `Reply to ${name}`;
  const shownVersion = state.versions[state.shown];

  return (
    <section className="ostrel-reply-draft" aria-label={birthday ? title : `Draft a reply to ${name}`} aria-busy={state.writing !== 0}>
      <header>
        <h3>{title}</h3>
        <p className="os-muted">
          {sourceLabel}
          {item ? " · needs reply" : ""}
          {birthday ? " · uses their relationship and your notes from Ostrel" : ""}
        </p>
        <p className="os-muted">
          {choice.runtime === "local" ? "Stays on this computer · " : ""}Uses 20 recent messages · {modelLabel(choice.runtime, choice.model, state.model)} · nothing
          is sent until you do{" "}
          <Button variant="ghost" size="sm" aria-label="Privacy details" onClick={() => setPrivacyShown((shown) => !shown)}>
            i
          </Button>
        </p>
        {privacyShown && <p className="os-note">{privacyNote(choice, name, state.model, Boolean(birthday))}</p>}
      </header>
      <label>
        <span>What do you want to say?</span>
        <input
          value={state.note}
          disabled={state.writing !== 0}
          onChange={(event) => apply({ ...latest.current, note: oneLine(event.target.value, kMaxNote) })}
          onKeyDown={onEnter(() => write())}
        />
      </label>
      <Button disabled={busy} onClick={() => write()}>
        {state.writing && !state.busy.startsWith("Rewriting") ? "Writing…" : text ? "Write again" : "Write a draft"}
      </Button>
      {state.writing !== 0 && (
        <p role="status">
          {state.busy} Nothing is sent. <Button variant="ghost" size="sm" onClick={stop}>Stop</Button>
        </p>
      )}
      {state.versions.length > 1 && (
        <div className="ostrel-draft-switcher">
          <Button variant="ghost" size="sm" aria-label="Previous version" disabled={busy || state.shown === 0} onClick={() => apply(moveVersion(latest.current, -1))}>
            ‹
          </Button>
          <span>{`${state.shown + 1} / ${state.versions.length}`}</span>
          <Button variant="ghost" size="sm" aria-label="Next version" disabled={busy || state.shown === state.versions.length - 1} onClick={() => apply(moveVersion(latest.current, 1))}>
            ›
          </Button>
        </div>
      )}
      {shownVersion && <p className="os-muted">{shownVersion.label}</p>}
      <textarea
        aria-label="Draft"
        value={text}
        maxLength={kMaxDraft}
        readOnly={state.writing !== 0}
        onChange={(event) => {
          apply(editDraft(latest.current, event.target.value));
          composer.close();
        }}
      />
      {text && (
        <div className="ostrel-draft-rewrite">
          {REFINEMENTS.map((chip) => (
            <Button key={chip} variant="outline" size="sm" disabled={busy || !canRewrite(state)} onClick={() => write(chip)}>
              {chip}
            </Button>
          ))}
          <input
            aria-label="Rewrite instruction"
            value={state.instruction}
            disabled={state.writing !== 0}
            onChange={(event) => apply({ ...latest.current, instruction: oneLine(event.target.value, kMaxNote) })}
            onKeyDown={onEnter(() => write(latest.current.instruction))}
          />
          <Button variant="outline" title="Rewrite (Enter or Ctrl+Enter)" disabled={busy || !canRewrite(state) || !state.instruction.trim()} onClick={() => write(state.instruction)}>
            {state.busy === "Rewriting…" ? "Rewriting…" : "Rewrite"}
          </Button>
          {text.length > 4_000 && <p className="os-muted">Shorten the draft to 4,000 characters to rewrite it.</p>}
        </div>
      )}
      {item && draftSync && (
        <label>
          <span>Phone summary</span>
          <input
            value={state.summary}
            onChange={(event) => apply({ ...latest.current, summary: oneLine(event.target.value, kMaxSummary), summaryEdited: true })}
          />
          <span className="os-muted">{state.summaryEdited ? "In your words" : "Suggested from the draft · edit freely"}</span>
        </label>
      )}
      {item && !draftSync && !asked && text.trim() !== "" && (
        <div className="ostrel-sync-question" role="group" aria-label="Sync drafts to your phone?">
          <p>Sync drafts to your phone?</p>
          <p className="os-muted">
            Saved drafts and a one-line summary in your own words go to Pending Replies in Ostrel, so they show on your phone. Messages you
            received are never uploaded. You can turn this off in Settings → Reply suggestions.
          </p>
          <Button
            disabled={busy}
            onClick={() =>
              action("Saving…", async () => {
                const answer = await invoke<{ draftSync?: unknown } | null>("reply_settings", { expectedOwner: owner, draftSync: true });
                writeStored(syncAskedKey(owner), "true");
                setAsked(true);
                setDraftSync(answer?.draftSync === true);
                notifyRepliesChanged();
              })
            }
          >
            Sync drafts
          </Button>
          <Button
            variant="outline"
            disabled={busy}
            onClick={() =>
              action("Saving…", async () => {
                writeStored(syncAskedKey(owner), "true");
                setAsked(true);
              })
            }
          >
            Keep on this computer
          </Button>
        </div>
      )}
      <div className="ostrel-draft-actions">
        {item && (
          <Button
            variant="outline"
            disabled={busy || !sendable}
            onClick={() =>
              action("Saving…", async () => {
                const version = latest.current.versions[latest.current.shown];
                const summary = latest.current.summary.trim();
                const answer = await invoke<{ queued?: unknown; saved?: unknown } | null>("reply_save_draft", {
                  expectedOwner: owner,
                  source,
                  peer,
                  draft: currentText(latest.current),
                  summary: summary || null,
                  ...(version?.origin !== undefined ? { draftOrigin: version.origin } : {}),
                });
                setNotice(saveNotice(answer));
                notifyRepliesChanged();
              })
            }
          >
            Save draft
          </Button>
        )}
        <Button
          variant="outline"
          disabled={busy || !text.trim()}
          onClick={() =>
            action("Copying…", async () => {
              await navigator.clipboard.writeText(currentText(latest.current));
              setNotice("Copied. Nothing was sent.");
            })
          }
        >
          Copy
        </Button>
        {opensInItsApp(source) && (
          <Button variant="outline" disabled={busy} onClick={() => action("Opening…", () => invoke("open_reply_app", { expectedOwner: owner, source, peer }).then(() => undefined))}>
            Open in {sourceLabel}
          </Button>
        )}
        {item && (
          <Button
            variant="ghost"
            disabled={busy}
            onClick={() =>
              action("Dismissing…", async () => {
                await invoke("reply_dismiss", { expectedOwner: owner, threadId: item.threadId });
                notifyRepliesChanged();
                onClose();
              })
            }
          >
            Not now
          </Button>
        )}
        {rules && source !== "messages" && may.value === true && (
          <Button
            disabled={busy || !sendable}
            onClick={() => {
              setNotice("");
              const origin = latest.current.versions[latest.current.shown]?.origin;
              composer.prepare(currentText(latest.current), origin !== undefined ? { draftOrigin: origin } : undefined);
            }}
          >
            {rules.reviewLabel}
          </Button>
        )}
        {rules && source === "messages" && <p className="os-muted">{kIMessageSendingUnavailable}</p>}
        {rules && may.value === false && source === "whatsapp" && <p className="os-muted">{whatsAppSendTexts(whatsAppHelper).cannotSend}</p>}
        {rules && may.value === false && source !== "instagram" && source !== "messages" && (source !== "whatsapp" || whatsAppHelper) && isLocalApp(source) && permissions && effectiveAccessMode(permissions.settings, source) !== "interact" && (
          <Button variant="outline" disabled={busy} onClick={() => permissions.setAppAccess(source, "interact")}>
            Enable reviewed interaction to send
          </Button>
        )}
        <Button variant="ghost" disabled={busy} onClick={onClose}>
          Close
        </Button>
      </div>
      {composer.review && <ComposerReview owner={owner} name={name} composer={{ ...composer, busy: busy ? "busy" : "" }} editLabel="Edit draft" helper={helper} />}
      {!birthday && source === "messages" && <FaceReviewChooser owner={owner} peer={peer} name={name} />}
      {!birthday && (
        <ConversationAutomations owner={owner} source={source} peer={peer} personId={item?.personId} name={name} threadId={item?.threadId} />
      )}
      {(state.busy && state.writing === 0) || composer.busy ? <p role="status">{composer.busy || state.busy}</p> : null}
      {state.notice && <p role="status">{state.notice}</p>}
      {(state.error || composer.error) && <p role="alert">{state.error || composer.error}</p>}
    </section>
  );
}
