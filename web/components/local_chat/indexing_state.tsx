"use client";

// The indexing state of a window: the folders of the folder index, the
// indexing that runs now, its last outcome and the folders chosen as context
// for questions (kept in memory only).

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { failureText, indexedText, readyText } from "@/components/local_chat/chat_rules";

export const kPickerTitle = "Select Project to Index";
export const kConnectFailed = "Failed to connect to vector database.";

export interface IndexingState {
  isIndexing: boolean;
  status: string;
  elapsedTime: number;
  projectPath: string | null;
  indexedFolders: string[];
  error: string | null;
  lastResult: string | null;
  activeFolders: string[];
}

export interface IndexingValue extends IndexingState {
  startIndexing(): Promise<void>;
  refreshFolders(): Promise<void>;
  removeFolder(path: string): Promise<void>;
  toggleContextFolder(path: string): void;
}

const kStart: IndexingState = {
  isIndexing: false,
  status: "",
  elapsedTime: 0,
  projectPath: null,
  indexedFolders: [],
  error: null,
  lastResult: null,
  activeFolders: [],
};

interface VectorDb {
  connected?: unknown;
  num_vectors?: unknown;
  indexed_folders?: unknown;
}

function folders(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((path): path is string => typeof path === "string") : [];
}

const IndexingContext = createContext<IndexingValue | null>(null);

export function IndexingProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<IndexingState>(kStart);
  const indexing = useRef(false);
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null);
  const patch = useCallback((change: Partial<IndexingState>) => setState((now) => ({ ...now, ...change })), []);

  const refreshFolders = useCallback(async () => {
    try {
      const db = await invoke<VectorDb>("init_vector_db");
      patch({ indexedFolders: folders(db?.indexed_folders) });
    } catch (error) {
      console.error("Failed to fetch indexed folders:", error);
    }
  }, [patch]);

  useEffect(() => {
    let shown = true;
    invoke<VectorDb>("init_vector_db").then(
      (db) => {
        if (!shown || db?.connected !== true) return;
        const vectors = typeof db.num_vectors === "number" ? db.num_vectors : 0;
        patch({ lastResult: readyText(vectors), status: "Ready", indexedFolders: folders(db.indexed_folders) });
      },
      (error) => {
        console.error("Failed to init DB:", error);
        if (shown) patch({ error: kConnectFailed });
      },
    );
    return () => {
      shown = false;
      if (ticker.current) clearInterval(ticker.current);
    };
  }, [patch]);

  const stopTicker = () => {
    if (ticker.current) clearInterval(ticker.current);
    ticker.current = null;
  };

  const startIndexing = useCallback(async () => {
    if (indexing.current) return;
    indexing.current = true;
    try {
      let path: unknown;
      try {
        path = await invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title: kPickerTitle } });
      } catch (error) {
        console.error("Failed to open the folder picker:", error);
        return;
      }
      if (typeof path !== "string" || path === "") return;
      patch({ isIndexing: true, status: "Scanning files...", elapsedTime: 0, projectPath: path, error: null, lastResult: null });
      const began = performance.now();
      ticker.current = setInterval(() => setState((now) => ({ ...now, elapsedTime: now.elapsedTime + 1 })), 1000);
      try {
        const result = await invoke<unknown>("index_project", { path });
        stopTicker();
        const text = typeof result === "string" ? result : JSON.stringify(result);
        patch({ isIndexing: false, status: "", lastResult: indexedText(path, performance.now() - began, text) });
        await refreshFolders();
      } catch (error) {
        stopTicker();
        patch({ isIndexing: false, status: "", error: failureText(error) });
      }
    } finally {
      indexing.current = false;
    }
  }, [patch, refreshFolders]);

  const removeFolder = useCallback(
    async (path: string) => {
      try {
        await invoke("remove_indexed_folder", { path });
        await refreshFolders();
        setState((now) => ({ ...now, activeFolders: now.activeFolders.filter((folder) => folder !== path) }));
      } catch (error) {
        console.error("Failed to remove folder:", error);
      }
    },
    [refreshFolders],
  );

  const toggleContextFolder = useCallback((path: string) => {
    setState((now) => ({
      ...now,
      activeFolders: now.activeFolders.includes(path)
        ? now.activeFolders.filter((folder) => folder !== path)
        : [...now.activeFolders, path],
    }));
  }, []);

  const value = useMemo(
    () => ({ ...state, startIndexing, refreshFolders, removeFolder, toggleContextFolder }),
    [state, startIndexing, refreshFolders, removeFolder, toggleContextFolder],
  );
  return <IndexingContext.Provider value={value}>{children}</IndexingContext.Provider>;
}

export function useIndexing(): IndexingValue {
  const value = useContext(IndexingContext);
  if (!value) throw new Error("useIndexing must be used within an IndexingProvider");
  return value;
}
