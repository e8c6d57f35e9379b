"use client";

// Keeps the agent's name in step with the owner's account: a newer name
// from the account replaces the one on this computer; a rename here is sent once,
// 800 ms after the last change, with a time later than any sent before. A
// send that fails leaves the name unsynchronised, so the next rename sends
// again.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { PageEvents, usePageEvent } from "@/lib/events";
import { readStored, writeStored } from "@/lib/storage";
import { cleanAgentName, kDefaultAgentName, nameKey, nameTimeKey, storeAgentName, storedAgentName } from "@/components/agent/agent_name";

export const kNameSyncDelayMs = 800;

interface RemoteName {
  name?: unknown;
  updatedAt?: unknown;
}

function storedTime(owner: string): number {
  const value = Number(readStored(nameTimeKey(owner)) ?? 0);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export interface AgentNameState {
  // The name shown in chat (the default when the owner chose none).
  name: string;
  // The owner's own name for the agent, or null for the default.
  ownName: string | null;
}

export function useAgentNameSync(owner: string | null, desktop: boolean): AgentNameState {
  const [name, setName] = useState(() => storedAgentName(owner));
  // The name the account is known to hold; null while that is not known.
  const synced = useRef<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const active = useRef(false);

  const send = useRef((forOwner: string) => {
    const current = storedAgentName(forOwner);
    const updatedAt = Math.max(Date.now(), storedTime(forOwner) + 1);
    writeStored(nameTimeKey(forOwner), String(updatedAt));
    synced.current = current;
    invoke<{ status?: string }>("ostrel_agent_name", {
      expectedOwner: forOwner,
      update: { name: current === kDefaultAgentName ? null : current, updatedAt },
    }).then(
      (answer) => {
        if (answer?.status !== "ok" && synced.current === current) synced.current = null;
      },
      () => {
        if (synced.current === current) synced.current = null;
      },
    );
  });

  const schedule = useRef((forOwner: string) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      if (active.current) send.current(forOwner);
    }, kNameSyncDelayMs);
  });

  useEffect(() => {
    setName(storedAgentName(owner));
    synced.current = null;
    if (!owner || !desktop) return;
    active.current = true;
    invoke<{ status?: string; agentName?: RemoteName | null }>("ostrel_agent_name", { expectedOwner: owner }).then(
      (answer) => {
        if (!active.current) return;
        const remote = answer?.status === "ok" && answer.agentName && typeof answer.agentName === "object" ? answer.agentName : null;
        const remoteAt = typeof remote?.updatedAt === "number" ? remote.updatedAt : null;
        const localAt = storedTime(owner);
        const local = storedAgentName(owner);
        if (remote && remoteAt !== null && remoteAt > localAt) {
          const clean = cleanAgentName(remote.name ?? null);
          writeStored(nameTimeKey(owner), String(remoteAt));
          synced.current = clean;
          if (clean !== local) setName(storeAgentName(owner, clean));
          return;
        }
        const same = remote && remoteAt === localAt && cleanAgentName(remote.name ?? null) === local;
        const untouched = answer?.status === "ok" && !remote && local === kDefaultAgentName && localAt === 0;
        if (same || untouched) synced.current = local;
        else send.current(owner);
      },
      () => undefined,
    );
    const onStorage = (event: StorageEvent) => {
      if (event.key !== nameKey(owner)) return;
      setName(storedAgentName(owner));
      schedule.current(owner);
    };
    window.addEventListener("storage", onStorage);
    return () => {
      active.current = false;
      window.removeEventListener("storage", onStorage);
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
    };
  }, [owner, desktop]);

  usePageEvent<{ owner?: string; name?: string }>(PageEvents.agentName, (detail) => {
    if (!owner || detail?.owner !== owner) return;
    const renamed = cleanAgentName(detail.name ?? null);
    setName(renamed);
    if (desktop && renamed !== synced.current) schedule.current(owner);
  });

  return { name, ownName: name === kDefaultAgentName ? null : name };
}
