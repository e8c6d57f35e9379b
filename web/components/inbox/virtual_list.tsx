"use client";

// A list of fixed-height rows that draws only the rows in view plus a few
// above and below, so that thousands of conversations scroll like a few.

import { useEffect, useRef, useState, type ReactNode } from "react";

export const kRowHeight = 64;
export const kOverscan = 6;

export function visibleWindow(scrollTop: number, viewport: number, count: number, rowHeight = kRowHeight, overscan = kOverscan) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewport) / rowHeight) + overscan);
  return { first, last };
}

export function VirtualList<T>({
  label,
  items,
  rowKey,
  renderRow,
  resetKey,
  viewportFallback = 640,
  onVisible,
}: {
  label: string;
  items: readonly T[];
  rowKey(item: T): string;
  renderRow(item: T): ReactNode;
  // A change of this value returns the list to the top.
  resetKey: string;
  viewportFallback?: number;
  // Told the drawn items whenever they change (the pictures of a list are
  // asked for these alone).
  onVisible?(items: readonly T[]): void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(viewportFallback);

  useEffect(() => {
    if (box.current) box.current.scrollTop = 0;
    setScrollTop(0);
  }, [resetKey]);

  useEffect(() => {
    const element = box.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewport(element.clientHeight || viewportFallback));
    observer.observe(element);
    return () => observer.disconnect();
  }, [viewportFallback]);

  const { first, last } = visibleWindow(scrollTop, viewport, items.length);
  const visibleRef = useRef(onVisible);
  visibleRef.current = onVisible;
  useEffect(() => {
    visibleRef.current?.(items.slice(first, last));
  }, [items, first, last]);
  return (
    <div
      ref={box}
      role="list"
      aria-label={label}
      className="os-virtual-list"
      style={{ overflowY: "auto", position: "relative" }}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div style={{ height: items.length * kRowHeight, position: "relative" }}>
        {items.slice(first, last).map((item, i) => (
          <div key={rowKey(item)} role="listitem" style={{ position: "absolute", top: (first + i) * kRowHeight, height: kRowHeight, left: 0, right: 0 }}>
            {renderRow(item)}
          </div>
        ))}
      </div>
    </div>
  );
}
