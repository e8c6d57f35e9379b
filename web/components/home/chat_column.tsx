"use client";

// The two resizable panels of the main window: the workspace and the agent
// chat at the right. The chat can be hidden; its share of the width is kept
// across loads.

import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  Panel,
  PanelGroup,
  PanelResizeHandle,
  type ImperativePanelGroupHandle,
  type ImperativePanelHandle,
} from "react-resizable-panels";
import { kDefaultAgentPercent } from "@/components/home/frame_state";

const kMinAgentPercent = 25;
const kMaxAgentPercent = 65;
const kMinWorkspacePixels = 300;
const kMinAgentPixels = 280;
const kMinChatPixels = 264;
const kMotionMs = 240;

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && window.matchMedia?.("(prefers-reduced-motion: reduce)").matches === true;
}

// Collapses or restores the chat panel. A group that has not been laid out
// yet refuses; the stylesheet then hides the pane by the group's attribute.
function applyVisibility(panel: ImperativePanelHandle | null, hidden: boolean, percent: number): void {
  try {
    if (hidden) panel?.collapse();
    else panel?.resize(percent);
  } catch {
    // Laid out on the next layout pass with the stored share.
  }
}

export interface ChatColumnProps {
  hidden: boolean;
  agentPercent: number;
  onAgentPercent(percent: number): void;
  workspace: ReactNode;
  // The agent chat pane; it carries its own hide button.
  chat: ReactNode;
}

export function ChatColumn({ hidden, agentPercent, onAgentPercent, workspace, chat }: ChatColumnProps) {
  const group = useRef<ImperativePanelGroupHandle>(null);
  const agent = useRef<ImperativePanelHandle>(null);
  const container = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [frozenWidth, setFrozenWidth] = useState<number | null>(null);
  const [motion, setMotion] = useState(false);
  const firstRender = useRef(true);
  const percentRef = useRef(agentPercent);
  percentRef.current = agentPercent;

  useEffect(() => {
    const element = container.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    setWidth(element.clientWidth);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (firstRender.current) {
      firstRender.current = false;
      if (hidden) applyVisibility(agent.current, true, percentRef.current);
      return;
    }
    if (!prefersReducedMotion()) {
      const groupWidth = container.current?.clientWidth ?? 0;
      setFrozenWidth(Math.max(kMinChatPixels, Math.round((groupWidth * percentRef.current) / 100) - 10));
      setMotion(true);
    }
    applyVisibility(agent.current, hidden, percentRef.current);
    const timer = setTimeout(() => {
      setFrozenWidth(null);
      setMotion(false);
    }, kMotionMs);
    return () => clearTimeout(timer);
  }, [hidden]);

  const pixelsToPercent = (pixels: number, floor: number) =>
    width > 0 ? Math.min(kMaxAgentPercent, Math.max(floor, (pixels / width) * 100)) : floor;
  const agentMin = pixelsToPercent(kMinAgentPixels, kMinAgentPercent);
  const workspaceMin = pixelsToPercent(kMinWorkspacePixels, 100 - kMaxAgentPercent);

  return (
    <div ref={container} className="os-chat-column">
      <PanelGroup
        ref={group}
        direction="horizontal"
        data-chat-pane={hidden ? "hidden" : "shown"}
        data-chat-motion={motion ? "on" : undefined}
        onLayout={(sizes) => {
          const share = sizes[1];
          if (!hidden && typeof share === "number" && share > 0) onAgentPercent(Math.round(share * 100) / 100);
        }}
      >
        <Panel id="workspace" order={1} defaultSize={100 - agentPercent} minSize={workspaceMin} className="os-workspace-panel">
          {workspace}
        </Panel>
        <PanelResizeHandle
          disabled={hidden}
          className="os-chat-resizer"
          data-ostrel-chat-resizer=""
          aria-label="Resize Ostrel chat"
          title="Drag or use arrow keys to resize Ostrel chat. Double-click to reset."
          onDoubleClick={() => group.current?.setLayout([100 - kDefaultAgentPercent, kDefaultAgentPercent])}
        />
        <Panel
          id="agent"
          order={2}
          ref={agent}
          collapsible
          collapsedSize={0}
          defaultSize={agentPercent}
          minSize={agentMin}
          maxSize={kMaxAgentPercent}
        >
          <div
            className="os-chat-pane"
            data-testid="chat-pane"
            aria-hidden={hidden || undefined}
            inert={hidden || undefined}
            style={frozenWidth !== null ? { width: frozenWidth, minWidth: frozenWidth } : undefined}
          >
            {chat}
          </div>
        </Panel>
      </PanelGroup>
    </div>
  );
}
