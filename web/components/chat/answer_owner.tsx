"use client";

// The owner's side of the conversation: a message with its files, images
// and the mode it ran in (with "Run again in" another mode), and the steering
// messages added while an answer was being written.

import { useLayoutEffect, useRef, useState } from "react";
import { Bot, CalendarRange, Hammer, Inbox, MessageCircle, Sparkles, type LucideIcon } from "lucide-react";
import { Markdown } from "@/lib/markdown";
import { MessageActions } from "@/components/shell/message_actions";
import { downloadFile } from "@/lib/downloads";
import type { ModeChoice, TurnMode } from "@/components/chat/chat_modes";

const kModeIcons: Record<TurnMode, LucideIcon> = {
  ask: MessageCircle,
  plan: CalendarRange,
  agent: Bot,
  inbox: Inbox,
  build: Hammer,
};

export interface OwnerImage {
  name: string;
  // A data: or blob: address of the image the owner attached.
  src: string;
}

export interface OwnerFile {
  name: string;
  sizeLabel: string;
}

export type StoredTurnStatus = "interrupted" | "cancelled" | "error";

const kStatusTexts: Record<StoredTurnStatus, string> = {
  interrupted: "Interrupted. This turn has not been run again.",
  cancelled: "This turn was cancelled.",
  error: "This turn failed; no answer was saved.",
};

// Why a message cannot run again; null when it can.
export function runAgainRefusal(input: { runtime: string; mode: TurnMode; queued: number; words: string; text: string }): string | null {
  if (input.runtime === "local" && input.mode === "agent") {
    return "Making changes needs Agent mode, which local models do not have. Choose a Codex, Claude or Cursor model in the model menu, then try again. Nothing was changed.";
  }
  if (input.queued >= 10) return "Ten follow-ups are waiting. Send another after one finishes.";
  const bytes = (value: string) => new TextEncoder().encode(value).length;
  if (bytes(input.words) > 8000 || bytes(input.text) > 330_000) {
    return "This request is too long to run again. Shorten it and send it as a new message.";
  }
  return null;
}

// The message's words in a bubble: a pill while they fit on one line, a
// soft box otherwise.
function Bubble({ text }: { text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [oneLine, setOneLine] = useState(true);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => {
      const style = window.getComputedStyle(element);
      const line = Number.parseFloat(style.lineHeight) || Number.parseFloat(style.fontSize) * 1.5 || 21;
      const padding = (Number.parseFloat(style.paddingTop) || 0) + (Number.parseFloat(style.paddingBottom) || 0);
      const height = element.clientHeight - padding;
      setOneLine(height <= line + 1);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [text]);
  return (
    <div ref={ref} className="os-owner-bubble" data-shape={oneLine ? "pill" : "box"}>
      <Markdown text={text} source="owner" />
    </div>
  );
}

export interface ModeChipProps {
  mode: ModeChoice;
  auto: boolean;
  // The other runnable modes, in menu order.
  others: readonly ModeChoice[];
  disabled: boolean;
  onRunAgain(mode: TurnMode): void;
}

export function ModeChip({ mode, auto, others, disabled, onRunAgain }: ModeChipProps) {
  const [open, setOpen] = useState(false);
  const Icon = kModeIcons[mode.id] ?? Sparkles;
  const shown = `${auto ? "Auto · " : ""}${mode.label}`;
  return (
    <div className="os-mode-chip-wrap">
      <button
        type="button"
        className="os-mode-chip"
        aria-label={`Ran in ${shown}. Run again in another mode`}
        title="Run again in another mode"
        aria-expanded={open}
        aria-haspopup="menu"
        onClick={() => setOpen((on) => !on)}
      >
        <Icon size={12} aria-hidden />
        {shown}
      </button>
      {open ? (
        <div role="menu" aria-label="Run again in" className="os-mode-chip-menu">
          <div className="os-eyebrow">Run again in</div>
          {others.map((other) => {
            const OtherIcon = kModeIcons[other.id] ?? Sparkles;
            return (
              <button
                key={other.id}
                type="button"
                role="menuitem"
                disabled={disabled}
                onClick={() => {
                  setOpen(false);
                  onRunAgain(other.id);
                }}
              >
                <OtherIcon size={12} aria-hidden />
                {other.label}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

export interface OwnerMessageProps {
  // The message's own words (attached-file blocks already removed).
  words: string;
  files?: readonly OwnerFile[];
  note?: string;
  mode?: Omit<ModeChipProps, "onRunAgain" | "disabled"> | null;
  runAgainDisabled?: boolean;
  onRunAgain?: (mode: TurnMode) => void;
  images?: readonly OwnerImage[];
  status?: StoredTurnStatus | null;
}

export function OwnerMessage({ words, files = [], note, mode, runAgainDisabled = true, onRunAgain, images = [], status }: OwnerMessageProps) {
  return (
    <div className="os-owner-message">
      <MessageActions text={words} align="end" />
      {words.trim() !== "" ? <Bubble text={words} /> : null}
      {files.length > 0 ? (
        <ul className="os-file-chips" aria-label="Attached files">
          {files.map((file, index) => (
            <li key={index} className="os-file-chip">
              <span>{file.name}</span> <span className="os-note">{file.sizeLabel}</span>
            </li>
          ))}
        </ul>
      ) : null}
      {note ? <div className="os-note">{note}</div> : null}
      {mode ? <ModeChip {...mode} disabled={runAgainDisabled} onRunAgain={(id) => onRunAgain?.(id)} /> : null}
      {images.length > 0 ? (
        <div className="os-owner-images">
          {images.map((image, index) => (
            <button key={index} type="button" className="os-owner-image" title={`Download ${image.name}`} onClick={() => downloadFile(image.src, image.name)}>
              <img src={image.src} alt={image.name} />
            </button>
          ))}
        </div>
      ) : null}
      {status ? <div className="os-note">{kStatusTexts[status]}</div> : null}
    </div>
  );
}

export interface SteerView {
  id: string;
  text: string;
  // False until the runtime took the steer.
  accepted: boolean;
}

export function SteerBubble({ steer }: { steer: SteerView }) {
  return (
    <div className="os-steer" data-testid="steer-bubble">
      <div className="os-note">{`↪ steer${steer.accepted ? "" : " · sending…"}`}</div>
      <Bubble text={steer.text} />
    </div>
  );
}
