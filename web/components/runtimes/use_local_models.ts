"use client";

// The shared reader of the local model choice: which loopback servers run,
// the address in use and its models. The chat, reply drafts and the Overnight
// settings read it; the runtime settings change it.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { PageEvents, usePageEvent } from "@/lib/events";
import { storageEventConcerns } from "@/lib/storage";
import {
  endpointInUse,
  kLocalEndpointKey,
  kLocalModelKey,
  modelChoice,
  readServers,
  readStoredEndpoint,
  readStoredModel,
  saveLocalModelChoice,
  serverFor,
  type LocalServer,
  type ModelChoice,
  type ServerList,
} from "@/components/runtimes/local_models";

export interface LocalModelsState {
  servers: ServerList;
  endpoint: string;
  server: LocalServer | null;
  ready: boolean;
  models: ModelChoice | "error" | undefined;
  model: string | null;
  setModel(model: string): void;
  // Checks again, showing "checking" until the answer.
  refresh(): void;
  // Checks again, keeping what the last check found for the same address
  // until the answer: for a view that opens over a known state.
  recheck(): void;
}

// What one check of the servers found, and the stored address it was asked
// for: a check answers only for its own address.
interface Check {
  servers: ServerList;
  endpoint: string | null;
}

export function useLocalModels(enabled: boolean): LocalModelsState {
  const [check, setCheck] = useState<Check>({ servers: undefined, endpoint: null });
  const [stored, setStored] = useState<{ endpoint: string | null; model: string | null }>({ endpoint: null, model: null });
  const generation = useRef(0);
  const mounted = useRef(true);

  const reread = useCallback(() => setStored({ endpoint: readStoredEndpoint(), model: readStoredModel() }), []);

  const ask = useCallback(
    (keep: boolean) => {
      if (!enabled) return;
      const mine = ++generation.current;
      const endpoint = readStoredEndpoint();
      setCheck((last) => (keep && last.endpoint === endpoint ? last : { servers: undefined, endpoint }));
      invoke("ostrel_local_models", { endpoint }).then(
        (answer) => {
          if (mounted.current && mine === generation.current) setCheck({ servers: readServers(answer), endpoint });
        },
        () => {
          if (mounted.current && mine === generation.current) setCheck({ servers: "error", endpoint });
        },
      );
    },
    [enabled],
  );
  const refresh = useCallback(() => ask(false), [ask]);
  const recheck = useCallback(() => ask(true), [ask]);

  useEffect(() => {
    mounted.current = true;
    reread();
    const queued = setTimeout(refresh, 0);
    return () => {
      mounted.current = false;
      clearTimeout(queued);
    };
  }, [refresh, reread]);

  usePageEvent(PageEvents.localModelsChanged, reread);
  // The choice may change in another window (the settings window) too.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (storageEventConcerns(event, kLocalEndpointKey) || storageEventConcerns(event, kLocalModelKey)) reread();
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, [reread]);

  // Another address chosen since the last check is checked at once; until
  // then nothing is known of it.
  const changed = generation.current > 0 && stored.endpoint !== check.endpoint;
  useEffect(() => {
    if (changed) refresh();
  }, [changed, refresh]);

  const servers = changed ? undefined : check.servers;
  const endpoint = endpointInUse(stored.endpoint, servers);
  const server = serverFor(endpoint, servers);
  const models = modelChoice(server, servers, stored.model);
  const setModel = useCallback((model: string) => saveLocalModelChoice({ model }), []);
  return {
    servers,
    endpoint,
    server,
    ready: server !== null && server.running && server.models.length > 0,
    models,
    model: models && models !== "error" ? models.current : null,
    setModel,
    refresh,
    recheck,
  };
}
