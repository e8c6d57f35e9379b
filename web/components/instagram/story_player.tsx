"use client";

// One Instagram Story video. It loads only while at least half of it is on
// screen and the page is shown, plays the program's MP4 bytes, pauses when
// another Story starts, and stops for good at the Story's expiry. The sound
// choice is shared by every player of the owner.

import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { readStored, storageEventConcerns, writeStored } from "@/lib/storage";
import { usePageClock } from "@/components/records/page_clock";
import { bytesAddress, mediaBytes } from "@/components/instagram/media";
import "@/components/instagram/instagram.css";
import { useAlive } from "@/components/readers/reader_data";

export const StoryTexts = {
  expired: "This Story has expired.",
  loadFailed: "Video could not load. Refresh posts & Stories and try again.",
  playFailed: "This video could not play. Refresh posts & Stories and try again.",
} as const;

export function storyMutedKey(owner: string): string {
  return `ostrel:story-muted:${owner}`;
}

function subscribeSound(owner: string) {
  return (onChange: () => void) => {
    const onStorage = (event: StorageEvent) => {
      if (storageEventConcerns(event, storyMutedKey(owner))) onChange();
    };
    window.addEventListener(PageEvents.storySound, onChange);
    window.addEventListener("storage", onStorage);
    return () => {
      window.removeEventListener(PageEvents.storySound, onChange);
      window.removeEventListener("storage", onStorage);
    };
  };
}

// Muted unless the owner chose sound ("false").
export function useStoryMuted(owner: string): [boolean, (muted: boolean) => void] {
  const subscribe = useCallback((onChange: () => void) => subscribeSound(owner)(onChange), [owner]);
  const muted = useSyncExternalStore(subscribe, () => readStored(storyMutedKey(owner)) !== "false", () => true);
  const set = useCallback(
    (next: boolean) => {
      writeStored(storyMutedKey(owner), next ? "true" : "false");
      dispatchPageEvent(PageEvents.storySound);
    },
    [owner],
  );
  return [muted, set];
}

// Whether at least half of the element is on screen; a window without
// intersection reports counts everything as shown.
function useHalfVisible(element: HTMLElement | null): boolean {
  const [visible, setVisible] = useState(typeof IntersectionObserver === "undefined");
  useEffect(() => {
    if (!element || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => setVisible(entries.some((e) => e.intersectionRatio >= 0.5)), { threshold: [0, 0.5, 1] });
    observer.observe(element);
    return () => observer.disconnect();
  }, [element]);
  return visible;
}

function usePageShown(): boolean {
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    const change = () => setShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", change);
    return () => document.removeEventListener("visibilitychange", change);
  }, []);
  return shown;
}

export interface StoryPlayerProps {
  owner: string | null;
  storyId: string;
  videoUrl: string;
  expiresAt: string;
  poster?: string | null;
  label?: string;
  // Starts playing as soon as the video is loaded (a viewer the owner opened).
  autoPlay?: boolean;
  onEnded?(): void;
  // Told when the video cannot load, for callers that show something else.
  onFailed?(): void;
}

type Load = { state: "idle" } | { state: "loading" } | { state: "loaded"; url: string } | { state: "failed"; text: string } | { state: "expired" };

// Re-created per owner, address and expiry by its callers' keys.
export function StoryPlayer(props: StoryPlayerProps) {
  return <Player key={`${props.owner ?? ""}|${props.videoUrl}|${props.expiresAt}`} {...props} />;
}

function Player({ owner, storyId, videoUrl, expiresAt, poster, label, autoPlay = false, onEnded, onFailed }: StoryPlayerProps) {
  const clock = usePageClock();
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const video = useRef<HTMLVideoElement | null>(null);
  const visible = useHalfVisible(box);
  const shown = usePageShown();
  const [muted, setMuted] = useStoryMuted(owner ?? "");
  const [load, setLoad] = useState<Load>(() => (Date.parse(expiresAt) > clock.now() ? { state: "idle" } : { state: "expired" }));
  const [playing, setPlaying] = useState(false);
  const [progress, setProgress] = useState(0);
  const [playFailed, setPlayFailed] = useState(false);
  const address = load.state === "loaded" ? load.url : null;
  const failedTold = useRef(onFailed);
  failedTold.current = onFailed;

  // The object address lives as long as this load.
  useEffect(() => () => {
    if (address) URL.revokeObjectURL(address);
  }, [address]);

  // The expiry ends the Story.
  useEffect(() => {
    const left = Date.parse(expiresAt) - clock.now();
    if (!(left > 0)) {
      setLoad({ state: "expired" });
      return;
    }
    const timer = window.setTimeout(() => {
      setPlaying(false);
      setLoad({ state: "expired" });
    }, Math.min(left, 2_147_000_000));
    return () => window.clearTimeout(timer);
  }, [clock, expiresAt]);

  // The player is re-created for another video, so only going away drops an answer.
  const alive = useAlive();

  useEffect(() => {
    if (load.state !== "idle" || !visible || !shown || !owner) return;
    if (!(Date.parse(expiresAt) > clock.now())) return;
    setLoad({ state: "loading" });
    const failed = (text: string) => {
      setLoad({ state: "failed", text });
      failedTold.current?.();
    };
    invoke<unknown>("instagram_video", { expectedOwner: owner, url: videoUrl, expiresAt }).then(
      (answer) => {
        const bytes = mediaBytes(answer);
        if (!alive.current) return;
        if (bytes) setLoad((l) => (l.state === "loading" ? { state: "loaded", url: bytesAddress(bytes, "video/mp4") } : l));
        else failed(StoryTexts.loadFailed);
      },
      (error) => alive.current && failed(failureText(error).trim() || StoryTexts.loadFailed),
    );
  }, [load.state, visible, shown, owner, videoUrl, expiresAt, clock]);

  const pause = useCallback(() => {
    video.current?.pause();
    setPlaying(false);
  }, []);

  const play = useCallback(() => {
    const element = video.current;
    if (!element) return;
    dispatchPageEvent(PageEvents.storyPlay, storyId);
    setPlaying(true);
    Promise.resolve(element.play()).catch(() => {
      setPlaying(false);
      setPlayFailed(true);
    });
  }, [storyId]);

  // Another Story starting pauses this one.
  useEffect(() => {
    const other = (event: Event) => {
      if ((event as CustomEvent<string>).detail !== storyId) pause();
    };
    window.addEventListener(PageEvents.storyPlay, other);
    return () => window.removeEventListener(PageEvents.storyPlay, other);
  }, [storyId, pause]);

  useEffect(() => {
    if ((!visible || !shown) && playing) pause();
  }, [visible, shown, playing, pause]);

  useEffect(() => {
    if (video.current) video.current.muted = muted;
  }, [muted, address]);

  useEffect(() => {
    if (autoPlay && address && visible && shown) play();
    // Only a new video starts on its own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [autoPlay, address]);

  return (
    <div ref={setBox} className="os-story-player" aria-label={label ?? "Story"}>
      {load.state === "expired" ? (
        <p className="os-muted">{StoryTexts.expired}</p>
      ) : (
        <>
          {address ? (
            <video
              ref={video}
              src={address}
              poster={poster ?? undefined}
              playsInline
              muted={muted}
              onTimeUpdate={(e) => {
                const v = e.currentTarget;
                setProgress(v.duration > 0 ? v.currentTime / v.duration : 0);
              }}
              onPause={() => setPlaying(false)}
              onEnded={() => {
                setPlaying(false);
                onEnded?.();
              }}
              onError={() => {
                setPlaying(false);
                setPlayFailed(true);
              }}
            />
          ) : poster ? (
            // eslint-disable-next-line @next/next/no-img-element
            <img src={poster} alt="" className="os-story-poster" />
          ) : null}
          {load.state === "loading" ? (
            <p role="status" className="os-muted">
              Loading Story…
            </p>
          ) : null}
          {load.state === "failed" ? (
            <div role="alert" className="os-alert">
              {load.text}{" "}
              <button type="button" onClick={() => setLoad({ state: "idle" })}>
                Retry video
              </button>
            </div>
          ) : null}
          {playFailed ? (
            <p role="alert" className="os-alert">
              {StoryTexts.playFailed}
            </p>
          ) : null}
          <div className="os-story-controls">
            <progress aria-label="Story progress" max={1} value={progress} />
            <button type="button" disabled={!address} onClick={playing ? pause : play}>
              {playing ? "Pause Story" : "Play Story"}
            </button>
            <button
              type="button"
              onClick={() => {
                setMuted(!muted);
                if (muted && address && !playing) play();
              }}
            >
              {muted ? "Unmute Story" : "Mute Story"}
            </button>
          </div>
        </>
      )}
    </div>
  );
}
