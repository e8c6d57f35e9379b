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

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const first = panel.current?.querySelector<HTMLElement>(kFocusable);
    (first ?? panel.current)?.focus();
    return () => previous?.focus?.();
  }, []);

  useEffect(() => {
    if (!closeOnEscape) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      closeRef.current?.();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [closeOnEscape]);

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
