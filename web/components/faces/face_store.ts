// The face profile store shared by the views: every change goes through
// `configureFace`, which tells every store of that owner to reload; a store
// keeps only the newest answer, and only for its owner and face.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { faceStateFor, kAccountChanged, loadFailed, type FaceName, type FaceState } from "@/components/faces/face_rules";

export async function configureFace(owner: string, face: FaceName, operation: string, args: Record<string, unknown>): Promise<FaceState> {
  const answer =
    face === "public"
      ? await invoke<unknown>("public_face_configure", { expectedOwner: owner, operation, args })
      : await invoke<unknown>("clone_face_configure", { expectedOwner: owner, face, operation, args });
  if (operation !== "state") dispatchPageEvent(PageEvents.publicFaceChanged, owner);
  const state = faceStateFor(answer, owner, face);
  if (!state) throw new Error(kAccountChanged);
  return state;
}

export interface FaceStore {
  state: FaceState | null;
  error: string;
  reload: () => void;
}

export function watchFaceState(owner: string, face: FaceName = "public"): FaceStore {
  const [state, setState] = useState<FaceState | null>(null);
  const [error, setError] = useState("");
  const request = useRef(0);

  const reload = useCallback(() => {
    const ticket = ++request.current;
    queueMicrotask(() => {
      if (ticket !== request.current) return;
      configureFace(owner, face, "state", {}).then(
        (answer) => {
          if (ticket !== request.current) return;
          setState(answer);
          setError("");
        },
        () => {
          if (ticket !== request.current) return;
          setState(null);
          setError(loadFailed(face));
        },
      );
    });
  }, [owner, face]);

  useEffect(() => {
    reload();
    const changed = (event: Event) => {
      if ((event as CustomEvent).detail === owner) reload();
    };
    window.addEventListener(PageEvents.publicFaceChanged, changed);
    return () => {
      window.removeEventListener(PageEvents.publicFaceChanged, changed);
      request.current += 1;
    };
  }, [reload, owner]);

  return { state: state && state.owner === owner ? state : null, error, reload };
}
