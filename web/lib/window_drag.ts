// Moving a window by the parts of a page marked `data-drag-region`: a press
// of the main button there (not on a control inside it) asks the shell to
// move the window with the pointer.
//
//   plugin:window|start_dragging  {}  -> null

import { useEffect } from "react";
import { invoke } from "@/lib/bridge";

const kControls = "button, a, input, select, textarea, [role='button'], [contenteditable='true']";

export function startsDrag(event: MouseEvent): boolean {
  if (event.button !== 0 || event.detail > 1) return false;
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return false;
  const region = target.closest("[data-drag-region]");
  if (!region) return false;
  const control = target.closest(kControls);
  return control === null || !region.contains(control);
}

// Listens for presses in drag regions while the calling view is shown
// (a view embedded in one that already listens passes false).
export function useWindowDrag(enabled = true): void {
  useEffect(() => {
    if (!enabled) return;
    const onDown = (event: MouseEvent) => {
      if (!startsDrag(event)) return;
      invoke("plugin:window|start_dragging").catch((error) => console.warn("Failed to move the window:", error));
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [enabled]);
}
