"use client";

// The conversation follows its latest entry while the owner is at (within
// 32 pixels of) its bottom, also when its content or viewport changes size;
// scrolled further up it stays put and offers "Jump to latest".

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

export const kFollowSlackPixels = 32;

export function nearBottom(element: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight <= kFollowSlackPixels;
}

// `content` changes whenever the conversation's content does. Gives whether
// the view follows, and a jump back to the bottom.
export function useFollowLatest(scroller: RefObject<HTMLElement | null>, content: unknown) {
  const [following, setFollowing] = useState(true);
  const followingRef = useRef(true);
  const toBottom = useCallback(() => {
    const element = scroller.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [scroller]);
  const jump = useCallback(() => {
    followingRef.current = true;
    setFollowing(true);
    toBottom();
  }, [toBottom]);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const onScroll = () => {
      const at = nearBottom(element);
      followingRef.current = at;
      setFollowing(at);
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    if (typeof ResizeObserver === "undefined") return () => element.removeEventListener("scroll", onScroll);
    const observer = new ResizeObserver(() => {
      if (followingRef.current) toBottom();
    });
    observer.observe(element);
    for (const child of Array.from(element.children)) observer.observe(child);
    return () => {
      element.removeEventListener("scroll", onScroll);
      observer.disconnect();
    };
  }, [scroller, toBottom]);

  useLayoutEffect(() => {
    if (followingRef.current) toBottom();
  }, [content, toBottom]);

  return { following, jump };
}
