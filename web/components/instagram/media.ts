// Instagram pictures and media as the views show them: pictures come back
// from the program as displayable data addresses; videos, voice and saved
// media as raw bytes, shown through object addresses that their holder frees.

import { useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";

// The bytes of a media answer: the shell hands raw bytes over as an array of
// byte values.
export function mediaBytes(answer: unknown): Uint8Array | null {
  if (answer instanceof Uint8Array) return answer.length > 0 ? answer : null;
  if (answer instanceof ArrayBuffer) return answer.byteLength > 0 ? new Uint8Array(answer) : null;
  if (Array.isArray(answer) && answer.length > 0 && answer.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return Uint8Array.from(answer as number[]);
  return null;
}

// A displayable address from a picture answer (a text or `{url}` / `{data}`).
export function displayAddress(answer: unknown): string | null {
  const value = typeof answer === "string" ? answer : answer && typeof answer === "object" ? ((answer as { url?: unknown }).url ?? (answer as { data?: unknown }).data) : null;
  return typeof value === "string" && (value.startsWith("data:") || value.startsWith("blob:")) ? value : null;
}

export async function mediaAddress(command: string, args: Record<string, unknown>): Promise<string | null> {
  return displayAddress(await invoke<unknown>(command, args));
}

export function bytesAddress(bytes: Uint8Array, type: string): string {
  return URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
}

export type ImageState = { state: "loading" } | { state: "shown"; url: string } | { state: "failed" };

// A picture address through `instagram_image`; a profile picture asks with
// the avatar purpose.
export function useInstagramImage(url: string | null | undefined, extra: Record<string, unknown> = {}): ImageState {
  const [state, setState] = useState<ImageState>({ state: "loading" });
  const key = JSON.stringify(extra);
  useEffect(() => {
    let gone = false;
    if (!url) {
      setState({ state: "failed" });
      return;
    }
    setState({ state: "loading" });
    mediaAddress("instagram_image", { url, ...(JSON.parse(key) as Record<string, unknown>) }).then(
      (shown) => !gone && setState(shown ? { state: "shown", url: shown } : { state: "failed" }),
      () => !gone && setState({ state: "failed" }),
    );
    return () => {
      gone = true;
    };
  }, [url, key]);
  return state;
}

// The displayable address of a picture, or null while loading or failed.
export function useDisplayedImage(url: string | null | undefined): string | null {
  const image = useInstagramImage(url);
  return image.state === "shown" ? image.url : null;
}
