"use client";

// The local group of the chat's model menu: the models of the local server in
// use, read through the shared local model choice, in the shape the menu
// gives every runtime's list.

import { useMemo } from "react";
import type { ModelList } from "@/components/chat/chat_controls";
import { readStoredModel, saveLocalModelChoice } from "@/components/runtimes/local_models";
import { useLocalModels } from "@/components/runtimes/use_local_models";

export interface LocalModelList {
  list: ModelList;
  // The model the owner chose, when the server in use has it; null runs the server's first.
  chosen: string | null;
  endpoint: string;
  // The server at the address in use, once the check answered: its label
  // when it answered there, else null.
  server?: { endpoint: string; label: string | null };
  // True once the server in use answered with models: a local turn can run.
  ready: boolean;
  refresh(): void;
  // Asks the servers again without forgetting what is known of the address
  // in use meanwhile (the agent settings dialog, when it opens).
  recheck(): void;
  choose(model: string | null): void;
}

export function useLocalModelList(desktop: boolean): LocalModelList {
  const local = useLocalModels(desktop);
  const { models, endpoint, refresh, recheck, servers, server, ready } = local;
  const stored = readStoredModel();
  const list = useMemo<ModelList>(() => {
    if (models === undefined) return { state: "loading", models: [], current: null };
    if (models === "error") return { state: "failed", models: [], current: null };
    return {
      state: "ready",
      models: models.models.map((model) => ({ id: model.id, name: model.name, description: model.description || undefined })),
      current: models.models[0]?.name ?? null,
    };
  }, [models]);
  const chosen = list.state === "ready" && stored !== null && list.models.some((model) => model.id === stored) ? stored : null;
  const answered = servers === undefined ? undefined : { endpoint, label: server?.running ? server.label : null };
  return { list, chosen, endpoint, server: answered, ready, refresh, recheck, choose: (model) => saveLocalModelChoice({ model: model ?? "" }) };
}
