"use client";

// Writing an iMessage in the reader: the text goes to the reviewed send, and
// "Ostrel it" asks the assistant to draft or polish it first.

import { useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { Button } from "@/components/shell/button";
import { notifyRepliesChanged } from "@/components/replies/replies_watch";
import { useMaySend } from "@/components/send/message_composer";
import { ComposerReview } from "@/components/send/review_card";
import { kIMessageSendingUnavailable } from "@/components/send/send_rules";
import { clearsEditor } from "@/components/send/send_composer";
import { sendComposerState } from "@/components/send/use_send_composer";
import { useAccessMode, useAlive } from "@/components/readers/reader_data";

export const kMaxComposerText = 8_000;
export const kMaxOstrelItText = 4_000;
const kPolish =
  "Correct spelling and grammar and make this read naturally in my voice. Keep my meaning, language and tone. Do not add facts, promises or commitments.";

export const ComposerTexts = {
  tooLong: "Shorten your reply to 4,000 characters before using Ostrel it.",
  kept: "Kept your newer reply. Use Ostrel it again to improve it.",
  unusable: "Ostrel could not write a usable reply. Your text is unchanged.",
  failed: "Ostrel could not write a reply. Your text is unchanged.",
} as const;

export function MessagesComposer({ owner, peer, service, name }: { owner: string; peer: string; service: string; name: string }) {
  const { mode } = useAccessMode("messages");
  const label = service === "SMS" || service === "RCS" ? "Text Message · SMS" : "iMessage";
  if (mode !== "interact") {
    return (
      <div className="ostrel-composer-locked">
        <span className="ostrel-pill">{label}</span>
        <p className="os-muted">{kIMessageSendingUnavailable}</p>
      </div>
    );
  }
  return <AllowedComposer owner={owner} peer={peer} placeholder={label} name={name} />;
}

function AllowedComposer({ owner, peer, placeholder, name }: { owner: string; peer: string; placeholder: string; name: string }) {
  const alive = useAlive();
  const may = useMaySend(owner, "messages");
  const composer = sendComposerState(owner, "messages", peer, may.test);
  const [text, setText] = useState("");
  const [origin, setOrigin] = useState<unknown>(undefined);
  const [undo, setUndo] = useState<{ text: string; origin: unknown } | null>(null);
  const [writing, setWriting] = useState(false);
  const [note, setNote] = useState("");
  const revision = useRef(0);
  const running = useRef(false);
  const busy = composer.busy !== "";

  const edit = (next: string) => {
    revision.current += 1;
    setText(next.slice(0, kMaxComposerText));
    setOrigin(undefined);
    setUndo(null);
  };

  const review = () => {
    if (busy || writing || !text.trim()) return;
    composer.prepare(text, origin !== undefined ? { draftOrigin: origin } : undefined);
  };

  const ostrelIt = async () => {
    if (running.current) return;
    setNote("");
    if (text.length > kMaxOstrelItText) {
      setNote(ComposerTexts.tooLong);
      return;
    }
    running.current = true;
    setWriting(true);
    const asked = revision.current;
    const before = { text, origin };
    try {
      const answer = await invoke<{ owner?: unknown; saved?: unknown; draft?: unknown; origin?: unknown } | null>("draft_reply_suggestion", {
        expectedOwner: owner,
        source: "messages",
        peer,
        ...runtimeArgs(loadRuntimeChoice(owner)),
        ...(text ? { currentDraft: text, instruction: kPolish } : {}),
      });
      if (!alive.current) return;
      if (answer?.saved === true) notifyRepliesChanged();
      if (revision.current !== asked) {
        setNote(ComposerTexts.kept);
        return;
      }
      const draft = answer?.owner === owner ? answer.draft : undefined;
      if (typeof draft !== "string" || !draft.trim() || draft.length > kMaxComposerText) {
        setNote(ComposerTexts.unusable);
        return;
      }
      setUndo(before);
      setText(draft);
      setOrigin(answer?.origin);
    } catch (failure) {
      if (alive.current) setNote(failureText(failure).trim() || ComposerTexts.failed);
    } finally {
      running.current = false;
      if (alive.current) setWriting(false);
    }
  };

  if (composer.review) {
    return (
      <div className="ostrel-messages-composer">
        <ComposerReview
          owner={owner}
          name={name}
          composer={composer}
          editLabel="Edit"
          writeAgain={() => {
            if (clearsEditor(composer.review)) {
              setText("");
              setOrigin(undefined);
              setUndo(null);
            }
            composer.close();
          }}
        />
        {composer.busy && <p role="status">{composer.busy}</p>}
        {composer.error && <p role="alert">{composer.error}</p>}
      </div>
    );
  }

  return (
    <div className="ostrel-messages-composer">
      <textarea
        aria-label="Message text"
        placeholder={placeholder}
        maxLength={kMaxComposerText}
        value={text}
        onChange={(event) => edit(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            review();
          }
        }}
      />
      <div className="ostrel-composer-actions">
        <Button
          variant="outline"
          size="sm"
          title={text ? "Improve your reply, keeping your meaning" : "Draft a reply from this conversation"}
          onClick={() => void ostrelIt()}
        >
          {writing ? "Writing…" : "Ostrel it"}
        </Button>
        <span className="os-muted">{writing ? "You can keep typing while Ostrel writes." : text ? "Polish your wording." : "Prefill a reply you can edit."}</span>
        {undo && (
          <Button
            variant="ghost"
            size="sm"
            onClick={() => {
              setText(undo.text);
              setOrigin(undo.origin);
              setUndo(null);
            }}
          >
            Undo Ostrel it
          </Button>
        )}
        <Button size="sm" disabled={busy || writing || !text.trim()} onClick={review}>
          Review message
        </Button>
      </div>
      <p className="os-muted">Return reviews your message first. Nothing is sent until you confirm the exact recipient and text.</p>
      {note && <p role="status">{note}</p>}
      {composer.busy && <p role="status">{composer.busy}</p>}
      {composer.error && <p role="alert">{composer.error}</p>}
    </div>
  );
}
