"use client";

// The shared reader of the local model choice: which loopback servers run,
// the address in use and its models. The chat, reply drafts and the Overnight
// settings read it; the runtime settings change it.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { PageEvents, usePageEvent } from "@/lib/events";
import {
  endpointInUse,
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
  refresh(): void;
}

export function useLocalModels(enabled: boolean): LocalModelsState {
  const [servers, setServers] = useState<ServerList>(undefined);
  const [stored, setStored] = useState<{ endpoint: string | null; model: string | null }>({ endpoint: null, model: null });
  const generation = useRef(0);
  const mounted = useRef(true);

  const reread = useCallback(() => setStored({ endpoint: readStoredEndpoint(), model: readStoredModel() }), []);

  const refresh = useCallback(() => {
    if (!enabled) return;
    const mine = ++generation.current;
    setServers(undefined);
    invoke("ostrel_local_models", { endpoint: readStoredEndpoint() }).then(
      (answer) => {
        if (mounted.current && mine === generation.current) setServers(readServers(answer));
      },
      () => {
        if (mounted.current && mine === generation.current) setServers("error");
      },
    );
  }, [enabled]);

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
  };
}
