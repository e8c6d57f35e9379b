"use client";

// "Practice with Ostrel": chats with made-up characters that teach the
// assistant how the owner writes to each kind of person. After each reply
// the owner sees what the assistant would have said; replies stay on this
// computer. One step runs at a time, and the status text says which.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { loadRuntimeChoice, runtimeArgs } from "@/lib/runtime_choice";
import { Button } from "@/components/shell/button";
import {
  anySaved,
  conversationArgs,
  kMaxPracticeReply,
  voiceChip,
  VOICE_CATEGORIES,
  type OstrelAnswer,
  type PracticeCharacter,
  type PracticeMessage,
  type VoiceSummary,
} from "@/components/practice/practice_rules";

interface Chat {
  character: PracticeCharacter;
  messages: PracticeMessage[];
  // What the assistant would answer to the chat so far; null when that failed.
  pending: Promise<OstrelAnswer | null>;
}

export function PracticeSection({ owner }: { owner: string }) {
  const [characters, setCharacters] = useState<PracticeCharacter[]>([]);
  const [voice, setVoice] = useState<VoiceSummary | null>(null);
  const [chat, setChat] = useState<Chat | null>(null);
  const [reply, setReply] = useState("");
  const [status, setStatus] = useState("");
  const [error, setError] = useState("");
  const [copied, setCopied] = useState(false);
  const shown = useRef(true);
  const chatRef = useRef<Chat | null>(null);
  const stepping = useRef(false);

  useEffect(() => {
    shown.current = true;
    invoke<{ owner?: string; characters?: PracticeCharacter[]; voice?: VoiceSummary } | null>("practice_characters", { expectedOwner: owner }).then(
      (answer) => {
        if (!shown.current || answer?.owner !== owner) return;
        setCharacters(Array.isArray(answer.characters) ? answer.characters : []);
        setVoice(answer.voice ?? null);
      },
      () => undefined,
    );
    return () => {
      shown.current = false;
    };
  }, [owner]);

  const setLive = (next: Chat | null) => {
    chatRef.current = next;
    setChat(next);
  };
  const askOstrel = (character: PracticeCharacter, messages: PracticeMessage[]) =>
    invoke<OstrelAnswer | null>("practice_ostrel", {
      expectedOwner: owner,
      characterId: character.id,
      conversation: conversationArgs(messages),
      ...runtimeArgs(loadRuntimeChoice(owner)),
    }).then(
      (answer) => (answer?.owner === owner && typeof answer.draft === "string" ? answer : null),
      () => null,
    );

  const start = (character: PracticeCharacter) => {
    const messages = [{ mine: false, text: character.opener }];
    setError("");
    setLive({ character, messages, pending: askOstrel(character, messages) });
  };

  const send = async () => {
    const current = chatRef.current;
    const text = reply.trim();
    if (!current || stepping.current || !text) return;
    stepping.current = true;
    const { character } = current;
    setError("");
    setStatus("Saving your reply…");
    setReply("");
    try {
      const ostrel = await current.pending;
      let score: number | null = null;
      try {
        const saved = await invoke<{ score?: number | null; voice?: VoiceSummary } | null>("practice_save", {
          expectedOwner: owner,
          characterId: character.id,
          text,
          ostrel: ostrel?.draft ?? null,
        });
        score = typeof saved?.score === "number" ? saved.score : null;
        if (saved?.voice && shown.current) setVoice(saved.voice);
      } catch {
        setError("Could not save that reply.");
      }
      if (chatRef.current !== current || !shown.current) return;
      const withReply = [...current.messages, { mine: true, text, ostrel: ostrel?.draft ?? null, score }];
      const afterReply: Chat = { ...current, messages: withReply };
      setLive(afterReply);
      setStatus(`${character.name} is typing…`);
      try {
        const answer = await invoke<{ text?: string } | null>("practice_character", {
          expectedOwner: owner,
          characterId: character.id,
          conversation: conversationArgs(withReply),
          ...runtimeArgs(loadRuntimeChoice(owner)),
        });
        if (chatRef.current !== afterReply || !shown.current) return;
        const messages = [...withReply, { mine: false, text: answer?.text ?? "" }];
        setLive({ character, messages, pending: askOstrel(character, messages) });
      } catch (failure) {
        if (chatRef.current === afterReply) setError(shownFailure(failure, `${character.name} could not reply. Try again.`));
      }
    } finally {
      stepping.current = false;
      if (shown.current) setStatus("");
    }
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      void send();
    }
  };

  const exportVoice = async () => {
    setError("");
    try {
      const answer = await invoke<{ voice?: unknown } | null>("practice_export", { expectedOwner: owner });
      await navigator.clipboard.writeText(JSON.stringify(answer?.voice ?? null, null, 2));
      setCopied(true);
    } catch {
      setError("Could not copy your practice replies.");
    }
  };
  const forget = async () => {
    setError("");
    try {
      const answer = await invoke<{ voice?: VoiceSummary } | null>("practice_clear", { expectedOwner: owner });
      setVoice(answer?.voice ?? null);
      setCopied(false);
    } catch {
      setError("Could not clear your practice replies.");
    }
  };

  return (
    <section className="os-card ostrel-practice" aria-label="Practice with Ostrel">
      <h3 className="os-card-title">Practice with Ostrel</h3>
      <p className="os-muted">
        Chat with a made-up friend, family member or coworker so Ostrel learns how you text each of them. After each reply you see what Ostrel
        would have said. Your replies stay on this computer and are used as your style when a real chat has few of your messages.
      </p>
      <div className="os-chip-row ostrel-voice-chips" aria-label="Sounds like you" role="group">
        <span>Sounds like you</span>
        {VOICE_CATEGORIES.map(([key, label]) => (
          <span key={key} className="os-chip">
            {voiceChip(label, voice?.[key])}
          </span>
        ))}
      </div>
      {chat ? (
        <div className="ostrel-practice-chat">
          <div className="os-row">
            <span className="os-grow">{`With ${chat.character.name} · ${chat.character.relationship}`}</span>
            <Button
              variant="ghost"
              size="sm"
              onClick={() => {
                setLive(null);
                setStatus("");
              }}
            >
              End practice
            </Button>
          </div>
          <ol className="ostrel-practice-messages">
            {chat.messages.map((message, index) => (
              <li key={index} className={message.mine ? "ostrel-practice-mine" : "ostrel-practice-theirs"}>
                <p>{message.text}</p>
                {message.mine && message.ostrel && (
                  <p className="os-muted">
                    {`Ostrel would have said: “${message.ostrel}”`}
                    {typeof message.score === "number" ? ` · ${Math.round(message.score)}% style match` : ""}
                  </p>
                )}
              </li>
            ))}
          </ol>
          <label className="os-field">
            <span>Your reply</span>
            <textarea
              value={reply}
              maxLength={kMaxPracticeReply}
              placeholder="Reply the way you normally would"
              onChange={(event) => setReply(event.target.value.slice(0, kMaxPracticeReply))}
              onKeyDown={onKey}
            />
          </label>
          <Button size="sm" disabled={status !== "" || !reply.trim()} onClick={() => void send()}>
            Send
          </Button>
        </div>
      ) : (
        <>
          <div className="os-chip-row ostrel-practice-characters">
            {characters.map((character) => (
              <Button key={character.id} variant="outline" size="sm" onClick={() => start(character)}>
                {`${character.name} · ${character.relationship}`}
              </Button>
            ))}
          </div>
          {anySaved(voice) && (
            <div className="os-row">
              <Button variant="ghost" size="sm" onClick={() => void exportVoice()}>
                {copied ? "Copied" : "Copy for the test kit"}
              </Button>
              <Button variant="ghost" size="sm" onClick={() => void forget()}>
                Forget practice replies
              </Button>
            </div>
          )}
        </>
      )}
      {status && <p role="status">{status}</p>}
      {error && <p role="alert">{error}</p>}
    </section>
  );
}
