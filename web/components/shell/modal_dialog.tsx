"use client";

// A modal dialog over a dimmed backdrop. Escape and a press outside close it
// unless the caller says otherwise; the first focusable element (or the one
// marked data-autofocus) takes the focus when it opens.

import { useEffect, useRef, type ReactNode } from "react";

export interface ModalDialogProps {
  label: string;
  onClose?: () => void;
  closeOnEscape?: boolean;
  closeOnOutsidePress?: boolean;
  role?: "dialog" | "alertdialog";
  className?: string;
  children: ReactNode;
}

const kFocusable = "[data-autofocus], button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex='-1'])";

// Escape belongs to the dialog on top: open dialogs form a stack, and one
// handler, registered before any view's own, closes only the topmost. A
// field marked data-keeps-escape (an edit under way that Escape drops) keeps
// the key for itself.
interface EscapeEntry {
  close(): void;
}

const escapeStack: EscapeEntry[] = [];

function onEscape(event: KeyboardEvent): void {
  if (event.key !== "Escape" || escapeStack.length === 0) return;
  if (event.target instanceof Element && event.target.closest("[data-keeps-escape]")) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  escapeStack[escapeStack.length - 1].close();
}

function pushEscapeEntry(entry: EscapeEntry): () => void {
  if (escapeStack.length === 0) window.addEventListener("keydown", onEscape, true);
  escapeStack.push(entry);
  return () => {
    const index = escapeStack.indexOf(entry);
    if (index >= 0) escapeStack.splice(index, 1);
    if (escapeStack.length === 0) window.removeEventListener("keydown", onEscape, true);
  };
}

export function ModalDialog({
  label,
  onClose,
  closeOnEscape = true,
  closeOnOutsidePress = true,
  role = "dialog",
  className,
  children,
}: ModalDialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const closeOnEscapeRef = useRef(closeOnEscape);
  closeOnEscapeRef.current = closeOnEscape;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const first = panel.current?.querySelector<HTMLElement>(kFocusable);
    (first ?? panel.current)?.focus();
    return () => previous?.focus?.();
  }, []);

  useEffect(() => {
    const entry: EscapeEntry = { close: () => (closeOnEscapeRef.current ? closeRef.current?.() : undefined) };
    return pushEscapeEntry(entry);
  }, []);

  return (
    <div
      className="os-modal-backdrop"
      data-state="open"
      onMouseDown={(event) => {
        if (closeOnOutsidePress && event.target === event.currentTarget) closeRef.current?.();
      }}
    >
      <div
        ref={panel}
        role={role}
        aria-modal="true"
        aria-label={label}
        data-state="open"
        tabIndex={-1}
        className={`os-modal${className ? ` ${className}` : ""}`}
      >
        {children}
      </div>
    </div>
  );
}
