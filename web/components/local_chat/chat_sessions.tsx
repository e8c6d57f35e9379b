"use client";

// The chat-session state of a window: the saved sessions of the local
// assistant, the open one and its messages, the running answer's streamed
// text, and the model chosen for the local model server (kept in the
// workspace settings as `defaultChatModel`).

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { untitledChatTitle } from "@/components/local_chat/chat_rules";
import {
  onLocalSettingsChanged,
  readLocalSettings,
  settingText,
  writeLocalSettings,
} from "@/components/workspace/local_settings";

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
  timestamp?: string;
}

export interface ChatSession {
  id: string;
  title: string;
  updated_at: string;
}

export interface ChatSessionsState {
  messages: ChatMessage[];
  sessions: ChatSession[];
  currentSessionId: string | null;
  scrollPosition: number;
  streamingMessage: string;
  isStreaming: boolean;
  isLoading: boolean;
  selectedModel: string;
  availableModels: string[];
}

type Update<T> = T | ((now: T) => T);

export interface ChatSessionsValue extends ChatSessionsState {
  loadSession(id: string): Promise<void>;
  fetchSessions(): Promise<void>;
  startNewChat(title?: string): Promise<string | null>;
  deleteSession(id: string): Promise<void>;
  renameSession(id: string, title: string): Promise<void>;
  chooseModel(name: string): void;
  setMessages(update: Update<ChatMessage[]>): void;
  setStreamingMessage(update: Update<string>): void;
  setFlags(flags: Partial<Pick<ChatSessionsState, "isStreaming" | "isLoading">>): void;
  setScrollPosition(offset: number): void;
  setAvailableModels(models: string[]): void;
}

export function asMessages(value: unknown): ChatMessage[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((m): m is Record<string, unknown> => m !== null && typeof m === "object")
    .map((m) => ({
      role: m.role === "user" ? "user" : "assistant",
      content: typeof m.content === "string" ? m.content : "",
      ...(typeof m.timestamp === "string" ? { timestamp: m.timestamp } : {}),
    }));
}

function asSessions(value: unknown): ChatSession[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((s): s is Record<string, unknown> => s !== null && typeof s === "object" && typeof s.id === "string")
    .map((s) => ({ id: s.id as string, title: String(s.title ?? ""), updated_at: String(s.updated_at ?? "") }));
}

const kStart: ChatSessionsState = {
  messages: [],
  sessions: [],
  currentSessionId: null,
  scrollPosition: 0,
  streamingMessage: "",
  isStreaming: false,
  isLoading: false,
  selectedModel: "",
  availableModels: [],
};

const ChatSessionsContext = createContext<ChatSessionsValue | null>(null);

export function ChatSessionsProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<ChatSessionsState>(kStart);
  const current = useRef<string | null>(null);
  const patch = useCallback((change: Partial<ChatSessionsState>) => setState((now) => ({ ...now, ...change })), []);

  useEffect(() => {
    const take = () => {
      const model = settingText(readLocalSettings(), "defaultChatModel");
      if (model !== "") patch({ selectedModel: model });
    };
    take();
    return onLocalSettingsChanged(take);
  }, [patch]);

  const setCurrent = useCallback(
    (id: string | null, messages: ChatMessage[]) => {
      current.current = id;
      patch({ currentSessionId: id, messages });
    },
    [patch],
  );

  const loadSession = useCallback(
    async (id: string) => {
      try {
        setCurrent(id, asMessages(await invoke("get_chat_messages", { sessionId: id })));
      } catch (error) {
        console.error("Failed to load session messages:", error);
      }
    },
    [setCurrent],
  );

  const fetchSessions = useCallback(async () => {
    try {
      const sessions = asSessions(await invoke("list_chat_sessions"));
      patch({ sessions });
      if (sessions.length > 0 && current.current === null) await loadSession(sessions[0].id);
    } catch (error) {
      console.error("Failed to fetch sessions:", error);
    }
  }, [patch, loadSession]);

  const startNewChat = useCallback(
    async (title?: string) => {
      const id = crypto.randomUUID();
      const named = title?.trim() ? title.trim() : untitledChatTitle(new Date());
      try {
        await invoke("create_chat_session", { id, title: named });
        setCurrent(id, []);
        await fetchSessions();
        return id;
      } catch (error) {
        console.error("Failed to create new chat:", error);
        return null;
      }
    },
    [setCurrent, fetchSessions],
  );

  const deleteSession = useCallback(
    async (id: string) => {
      try {
        await invoke("delete_chat_session", { sessionId: id });
        if (current.current === id) setCurrent(null, []);
        await fetchSessions();
      } catch (error) {
        console.error("Failed to delete session:", error);
      }
    },
    [setCurrent, fetchSessions],
  );

  const renameSession = useCallback(
    async (id: string, title: string) => {
      try {
        await invoke("update_chat_title", { sessionId: id, title });
        await fetchSessions();
      } catch (error) {
        console.error("Failed to update session title:", error);
      }
    },
    [fetchSessions],
  );

  const chooseModel = useCallback(
    (name: string) => {
      patch({ selectedModel: name });
      writeLocalSettings({ ...readLocalSettings(), defaultChatModel: name });
    },
    [patch],
  );

  const setMessages = useCallback(
    (update: Update<ChatMessage[]>) =>
      setState((now) => ({ ...now, messages: typeof update === "function" ? update(now.messages) : update })),
    [],
  );
  const setStreamingMessage = useCallback(
    (update: Update<string>) =>
      setState((now) => ({
        ...now,
        streamingMessage: typeof update === "function" ? update(now.streamingMessage) : update,
      })),
    [],
  );
  const setFlags = useCallback((flags: Partial<Pick<ChatSessionsState, "isStreaming" | "isLoading">>) => patch(flags), [patch]);
  const setScrollPosition = useCallback((offset: number) => patch({ scrollPosition: offset }), [patch]);
  const setAvailableModels = useCallback((models: string[]) => patch({ availableModels: models }), [patch]);

  const value = useMemo(
    () => ({
      ...state,
      loadSession,
      fetchSessions,
      startNewChat,
      deleteSession,
      renameSession,
      chooseModel,
      setMessages,
      setStreamingMessage,
      setFlags,
      setScrollPosition,
      setAvailableModels,
    }),
    [state, loadSession, fetchSessions, startNewChat, deleteSession, renameSession, chooseModel, setMessages, setStreamingMessage, setFlags, setScrollPosition, setAvailableModels],
  );
  return <ChatSessionsContext.Provider value={value}>{children}</ChatSessionsContext.Provider>;
}

export function useChatSessions(): ChatSessionsValue {
  const value = useContext(ChatSessionsContext);
  if (!value) throw new Error("useChatSessions must be used within a ChatSessionsProvider");
  return value;
}
