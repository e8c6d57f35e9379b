"use client";

// The conversation follows its latest entry while the owner is at (within
// 32 pixels of) its bottom, also when its content or viewport changes size;
// scrolled further up it stays put and offers "Jump to latest", for as long
// as there is something below to jump to: content that shrank or a viewport
// that grew past it puts it back at the bottom, following again.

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

  const check = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    const at = nearBottom(element);
    followingRef.current = at;
    setFollowing(at);
  }, [scroller]);
  // After a change of size or content: the bottom is kept while following,
  // and a view left above it follows again once nothing is below.
  const settle = useCallback(() => {
    if (followingRef.current) toBottom();
    else check();
  }, [toBottom, check]);

  useEffect(() => {
    const element = scroller.current;
    if (!element) return;
    element.addEventListener("scroll", check, { passive: true });
    if (typeof ResizeObserver === "undefined") return () => element.removeEventListener("scroll", check);
    const observer = new ResizeObserver(settle);
    observer.observe(element);
    for (const child of Array.from(element.children)) observer.observe(child);
    return () => {
      element.removeEventListener("scroll", check);
      observer.disconnect();
    };
  }, [scroller, check, settle]);

  useLayoutEffect(settle, [content, settle]);

  return { following, jump };
}
