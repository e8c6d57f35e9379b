"use client";

// Plain rendering of the conversation's entries and the permission card, as
// text only: the user's words with their files as chips, the answer's prose
// with agent blocks cut, and steered messages in place. The formatted
// rendering with Markdown and cards takes its place.

import { memo } from "react";
import { splitAnswer } from "@/components/chat/answer_text";
import { modeLabel } from "@/components/chat/chat_modes";
import { findFileBlocks, messageWords, sizeLabel } from "@/components/chat/file_blocks";
import type { ChatEntry, PermissionRequest } from "@/components/chat/turn_reducer";

export const TurnEntry = memo(function TurnEntry({ entry }: { entry: ChatEntry }) {
  if (entry.role === "user") {
    const files = findFileBlocks(entry.text);
    return (
      <div className="ostrel-turn ostrel-turn-user" data-role="user">
        {entry.mode && <span className="ostrel-turn-mode">{entry.auto ? `Auto · ${modeLabel(entry.mode)}` : modeLabel(entry.mode)}</span>}
        <p className="ostrel-turn-text">{messageWords(entry.text)}</p>
        {files.length > 0 && (
          <ul aria-label="Attached files">
            {files.map((file, index) => (
              <li key={index}>{`${file.name} · ${sizeLabel(file.size)}`}</li>
            ))}
          </ul>
        )}
        {entry.note && <p className="ostrel-turn-note">{entry.note}</p>}
      </div>
    );
  }
  const answer = splitAnswer(entry.text);
  return (
    <div className="ostrel-turn ostrel-turn-assistant" data-role="assistant" data-state={entry.state}>
      <p className="ostrel-turn-text">{answer.text}</p>
      {(entry.steers ?? []).map((steer) => (
        <p key={steer.id} className="ostrel-steer" data-state={steer.state}>
          {steer.text}
        </p>
      ))}
    </div>
  );
});

interface PermissionOption {
  optionId: string;
  name?: string;
}

export function PermissionCard({ request, onAnswer }: { request: PermissionRequest; onAnswer(optionId: string): void }) {
  const options = Array.isArray(request.options) ? (request.options as PermissionOption[]) : [];
  const title = typeof request.title === "string" ? request.title : "Permission needed";
  return (
    <div role="group" aria-label="Permission request" className="ostrel-card">
      <p>{title}</p>
      {options.map((option) => (
        <button key={option.optionId} type="button" onClick={() => onAnswer(option.optionId)}>
          {option.name ?? option.optionId}
        </button>
      ))}
    </div>
  );
}
