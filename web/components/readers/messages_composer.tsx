"use client";

// Writing an iMessage reply in the reader: "Ostrel it" asks the assistant to
// draft or polish it, and Copy takes it to wherever the owner sends it.

import { useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { Button } from "@/components/shell/button";
import { notifyRepliesChanged } from "@/components/replies/replies_watch";
import { kIMessageSendingUnavailable } from "@/components/send/send_rules";
import { useAlive } from "@/components/readers/reader_data";

export const kMaxComposerText = 8_000;
export const kMaxOstrelItText = 4_000;
const kPolish =
  "Correct spelling and grammar and make this read naturally in my voice. Keep my meaning, language and tone. Do not add facts, promises or commitments.";

export const ComposerTexts = {
  tooLong: "Shorten your reply to 4,000 characters before using Ostrel it.",
  kept: "Kept your newer reply. Use Ostrel it again to improve it.",
  unusable: "Ostrel could not write a usable reply. Your text is unchanged.",
  failed: "Ostrel could not write a reply. Your text is unchanged.",
  copied: "Copied. Nothing was sent.",
  copyFailed: "Could not copy the reply.",
} as const;

// Linux has no Messages app to send an iMessage through, so whatever the
// Messages access mode the composer writes and copies a reply and says,
// where the review would stand, that sending is not available here.
export function MessagesComposer({ owner, peer, service }: { owner: string; peer: string; service: string; name?: string }) {
  const label = service === "SMS" || service === "RCS" ? "Text Message · SMS" : "iMessage";
  return <DraftingComposer owner={owner} peer={peer} placeholder={label} />;
}

function DraftingComposer({ owner, peer, placeholder }: { owner: string; peer: string; placeholder: string }) {
  const alive = useAlive();
  const [text, setText] = useState("");
  const [origin, setOrigin] = useState<unknown>(undefined);
  const [undo, setUndo] = useState<{ text: string; origin: unknown } | null>(null);
  const [writing, setWriting] = useState(false);
  const [note, setNote] = useState("");
  const revision = useRef(0);
  const running = useRef(false);

  const edit = (next: string) => {
    revision.current += 1;
    setText(next.slice(0, kMaxComposerText));
    setOrigin(undefined);
    setUndo(null);
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      if (alive.current) setNote(ComposerTexts.copied);
    } catch {
      if (alive.current) setNote(ComposerTexts.copyFailed);
    }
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

  return (
    <div className="ostrel-messages-composer">
      <textarea
        aria-label="Message text"
        placeholder={placeholder}
        maxLength={kMaxComposerText}
        value={text}
        onChange={(event) => edit(event.target.value)}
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
        <Button variant="outline" size="sm" disabled={!text.trim()} onClick={() => void copy()}>
          Copy
        </Button>
      </div>
      <p className="os-muted">{kIMessageSendingUnavailable}</p>
      {note && <p role="status">{note}</p>}
    </div>
  );
}
