"use client";

// The local chat panel at the right of the workspace pages: the saved chats,
// the folders used as context, the model of the local model server, the
// messages of the open chat and the composer.

import { memo, useEffect, useRef, useState, type KeyboardEvent } from "react";
import {
  Check,
  ChevronDown,
  Folder,
  History,
  LoaderCircle,
  MessageSquare,
  Pencil,
  Plus,
  Send,
  Shield,
  Trash2,
  X,
} from "lucide-react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, useBackendEvent } from "@/lib/events";
import { Markdown, MarkdownBlocks } from "@/lib/markdown";
import { lastPathPiece } from "@/components/workspace/frame_rules";
import {
  asHits,
  chipFinished,
  chipStarted,
  isForSession,
  panelContext,
  panelPrompt,
  panelSessionTitle,
  type ToolChip,
} from "@/components/local_chat/chat_rules";
import { asMessages, useChatSessions, type ChatMessage } from "@/components/local_chat/chat_sessions";
import { useIndexing } from "@/components/local_chat/indexing_state";
import "@/components/local_chat/local_chat.css";

function timeOf(message: ChatMessage): string {
  if (!message.timestamp) return "";
  const date = new Date(message.timestamp);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

function dateOf(text: string): string {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString();
}

// The session's messages; drawn again only when the list changes, not for
// each piece of a streaming answer.
const SavedMessages = memo(function SavedMessages({ messages }: { messages: readonly ChatMessage[] }) {
  return (
    <>
      {messages.map((message, index) => (
        <article key={index} className="os-lc-message" data-role={message.role}>
          <div className="os-lc-author">
            {message.role === "user" ? "Client" : "Ostrel"}
            <span className="os-lc-time">{timeOf(message)}</span>
          </div>
          <Markdown text={message.content} source={message.role === "user" ? "owner" : "answer"} />
        </article>
      ))}
    </>
  );
});

export function ToolChips({ chips }: { chips: readonly ToolChip[] }) {
  if (chips.length === 0) return null;
  return (
    <ul className="os-lc-chips" aria-label="Tools">
      {chips.map((chip, index) => (
        <li key={index} className={`os-lc-chip os-lc-chip-${chip.status}`} data-status={chip.status}>
          {chip.status === "running" && <LoaderCircle size={12} className="os-spin" aria-hidden />}
          {chip.name}
        </li>
      ))}
    </ul>
  );
}

function SessionRow({ id, title, updated, onOpen }: { id: string; title: string; updated: string; onOpen(id: string): void }) {
  const chat = useChatSessions();
  const [editing, setEditing] = useState<string | null>(null);
  const save = () => {
    const named = editing?.trim() ?? "";
    setEditing(null);
    if (named !== "") void chat.renameSession(id, named);
  };
  if (editing !== null) {
    return (
      <li className="os-lc-session">
        <input
          aria-label="Chat title"
          value={editing}
          autoFocus
          onChange={(event) => setEditing(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") save();
            if (event.key === "Escape") setEditing(null);
          }}
        />
        <button type="button" className="os-icon-button" aria-label="Save title" onClick={save}>
          <Check size={14} aria-hidden />
        </button>
        <button type="button" className="os-icon-button" aria-label="Cancel" onClick={() => setEditing(null)}>
          <X size={14} aria-hidden />
        </button>
      </li>
    );
  }
  return (
    <li className="os-lc-session">
      <button type="button" className="os-lc-session-open" onClick={() => onOpen(id)}>
        <MessageSquare size={14} aria-hidden />
        <span className="os-grow">{title}</span>
        <span className="os-note">{dateOf(updated)}</span>
      </button>
      <button type="button" className="os-icon-button os-lc-hover" aria-label={`Rename ${title}`} onClick={() => setEditing(title)}>
        <Pencil size={14} aria-hidden />
      </button>
      <button type="button" className="os-icon-button os-lc-hover" aria-label={`Delete ${title}`} onClick={() => void chat.deleteSession(id)}>
        <Trash2 size={14} aria-hidden />
      </button>
    </li>
  );
}

export function LocalChatPanel() {
  const chat = useChatSessions();
  const indexing = useIndexing();
  const [input, setInput] = useState("");
  const [historyOpen, setHistoryOpen] = useState(false);
  const [contextOpen, setContextOpen] = useState(false);
  const [chips, setChips] = useState<ToolChip[]>([]);
  const list = useRef<HTMLDivElement>(null);
  const session = useRef<string | null>(chat.currentSessionId);
  session.current = chat.currentSessionId;
  const chatRef = useRef(chat);
  chatRef.current = chat;
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  // The models and the sessions, again whenever the model or the session changes.
  useEffect(() => {
    let live = true;
    const now = chatRef.current;
    invoke<unknown>("list_ollama_models").then(
      (value) => {
        if (!live) return;
        const models = Array.isArray(value) ? value.filter((name): name is string => typeof name === "string") : [];
        chatRef.current.setAvailableModels(models);
        if (models.length > 0 && !models.includes(chatRef.current.selectedModel)) chatRef.current.chooseModel(models[0]);
      },
      (error) => console.error("Failed to fetch models:", error),
    );
    void now.fetchSessions();
    return () => {
      live = false;
    };
  }, [chat.selectedModel, chat.currentSessionId]);

  // Back to the stored offset when the panel is shown again.
  useEffect(() => {
    const offset = chatRef.current.scrollPosition;
    if (offset <= 0) return;
    const frame = requestAnimationFrame(() => {
      if (list.current) list.current.scrollTop = offset;
    });
    return () => cancelAnimationFrame(frame);
  }, []);

  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [chat.messages, chat.streamingMessage]);

  const mine = (payload: unknown) => shown.current && isForSession(payload, session.current);
  useBackendEvent(BackendEvents.aiStreamChunk, (payload) => {
    if (!mine(payload)) return;
    const content = (payload as { content?: unknown }).content;
    if (typeof content === "string") chatRef.current.setStreamingMessage((text) => text + content);
  });
  useBackendEvent(BackendEvents.agentToolCall, (payload) => {
    if (mine(payload)) setChips((now) => chipStarted(now, (payload as { name?: unknown }).name));
  });
  useBackendEvent(BackendEvents.agentToolResult, (payload) => {
    if (mine(payload)) setChips((now) => chipFinished(now, payload as object));
  });
  useBackendEvent(BackendEvents.aiStreamDone, (payload) => {
    if (!mine(payload)) return;
    const id = session.current as string;
    const finish = () => {
      chatRef.current.setStreamingMessage("");
      chatRef.current.setFlags({ isStreaming: false, isLoading: false });
    };
    invoke<unknown>("get_chat_messages", { sessionId: id }).then(
      (messages) => {
        if (shown.current && session.current === id) chatRef.current.setMessages(asMessages(messages));
        finish();
      },
      (error) => {
        console.error("Failed to re-fetch messages:", error);
        finish();
      },
    );
  });

  const send = async () => {
    const question = input;
    const now = chatRef.current;
    if (question.trim() === "" || now.isLoading) return;
    let id = now.currentSessionId;
    if (id === null) {
      id = await now.startNewChat(panelSessionTitle(question));
      if (id === null) {
        console.error("Failed to create session");
        return;
      }
      session.current = id;
    }
    setInput("");
    now.setMessages((messages) => [...messages, { role: "user", content: question, timestamp: new Date().toISOString() }]);
    now.setFlags({ isLoading: true, isStreaming: true });
    now.setStreamingMessage("");
    try {
      await invoke("save_chat_message", { sessionId: id, role: "user", content: question });
    } catch (error) {
      console.error("Failed to persist user message:", error);
    }
    let context = "";
    try {
      const args: Record<string, unknown> = { query: question };
      if (indexing.activeFolders.length > 0) args.filterPaths = indexing.activeFolders;
      context = panelContext(asHits(await invoke("search_codebase", args)));
    } catch (error) {
      console.warn("Context search failed", error);
    }
    setChips([]);
    try {
      const args: Record<string, unknown> = {
        prompt: panelPrompt(question, context, new Date()),
        sessionId: id,
        workspaceRoot: indexing.projectPath ?? "",
      };
      if (chatRef.current.selectedModel !== "") args.model = chatRef.current.selectedModel;
      await invoke("ask_ai", args);
    } catch (error) {
      console.error("AI Error:", error);
      const text = error instanceof Error ? error.message : String(error);
      chatRef.current.setMessages((messages) => [...messages, { role: "assistant", content: `Error: ${text}` }]);
    }
    chatRef.current.setFlags({ isLoading: false, isStreaming: false });
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void send();
    }
  };

  const openSession = (id: string) => {
    const offset = chat.scrollPosition;
    if (list.current) chat.setScrollPosition(list.current.scrollTop);
    void chat.loadSession(id).then(() => {
      setHistoryOpen(false);
      setTimeout(() => {
        if (list.current) list.current.scrollTop = offset;
      }, 50);
    });
  };

  const currentTitle =
    chat.currentSessionId === null
      ? "New Chat"
      : (chat.sessions.find((s) => s.id === chat.currentSessionId)?.title ?? "Chat History");

  return (
    <section className="os-lc-panel" aria-label="Local chat panel">
      <div className="os-lc-head">
        <div className="os-lc-row">
          <button type="button" className="os-lc-history-toggle" aria-expanded={historyOpen} onClick={() => setHistoryOpen((open) => !open)}>
            <History size={14} aria-hidden />
            <span className="os-grow">{currentTitle}</span>
            <ChevronDown size={14} aria-hidden />
          </button>
          <button
            type="button"
            className="os-icon-button"
            title="New Chat"
            aria-label="New Chat"
            onClick={() => {
              void chat.startNewChat();
              setHistoryOpen(false);
            }}
          >
            <Plus size={16} aria-hidden />
          </button>
        </div>
        {historyOpen && (
          <ul className="os-lc-history" aria-label="Saved chats">
            {chat.sessions.length === 0 && <li className="os-note">No saved chats found</li>}
            {chat.sessions.map((s) => (
              <SessionRow key={s.id} id={s.id} title={s.title} updated={s.updated_at} onOpen={openSession} />
            ))}
          </ul>
        )}
        <div className="os-lc-row">
          <button
            type="button"
            className="os-lc-context-toggle"
            data-has-folders={indexing.indexedFolders.length > 0 ? "" : undefined}
            aria-expanded={contextOpen}
            onClick={() => setContextOpen((open) => !open)}
          >
            <Folder size={14} aria-hidden />
            Context ({indexing.activeFolders.length})
          </button>
          <button type="button" className="os-icon-button" title="Add Folder to Context" aria-label="Add Folder to Context" onClick={() => void indexing.startIndexing()}>
            <Plus size={14} aria-hidden />
          </button>
          <select aria-label="Model" className="os-lc-model" value={chat.selectedModel} onChange={(event) => chat.chooseModel(event.target.value)}>
            {chat.availableModels.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </div>
        {contextOpen && (
          <ul className="os-lc-folders" aria-label="Context folders">
            {indexing.indexedFolders.length === 0 && <li className="os-note">No folders indexed.</li>}
            {indexing.indexedFolders.map((path) => {
              const active = indexing.activeFolders.includes(path);
              return (
                <li key={path} className="os-lc-folder">
                  <button type="button" className="os-lc-folder-toggle" aria-pressed={active} onClick={() => indexing.toggleContextFolder(path)}>
                    <span className="os-lc-check" data-on={active ? "" : undefined} aria-hidden>
                      {active && <Check size={12} />}
                    </span>
                    {lastPathPiece(path)}
                  </button>
                  <button type="button" className="os-icon-button" title="Remove from Context" aria-label="Remove from Context" onClick={() => void indexing.removeFolder(path)}>
                    <Trash2 size={14} aria-hidden />
                  </button>
                </li>
              );
            })}
          </ul>
        )}
        {indexing.isIndexing && (
          <div className="os-lc-indexing" role="status">
            <LoaderCircle size={14} className="os-spin" aria-hidden />
            Indexing Codebase...
          </div>
        )}
      </div>
      <div className="os-lc-messages" ref={list} onScroll={(event) => chat.setScrollPosition(event.currentTarget.scrollTop)}>
        {chat.messages.length === 0 && !(chat.isStreaming && chat.streamingMessage !== "") && (
          <div className="os-lc-empty">
            <Shield size={28} aria-hidden />
            <h3>Sovereign Asset Assistant</h3>
            <p className="os-muted">Your queries remain local. Ask me anything about your project.</p>
          </div>
        )}
        <SavedMessages messages={chat.messages} />
        {chat.isStreaming && chat.streamingMessage !== "" && (
          <article className="os-lc-message" data-role="assistant" data-streaming="">
            <div className="os-lc-author">Ostrel</div>
            <MarkdownBlocks text={chat.streamingMessage} source="answer" />
            <span className="os-lc-cursor" aria-hidden />
          </article>
        )}
      </div>
      <div className="os-lc-composer">
        <ToolChips chips={chips} />
        <div className="os-lc-row">
          <textarea
            aria-label="Ask anything"
            placeholder="Ask anything..."
            value={input}
            disabled={chat.isLoading}
            rows={2}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={onKey}
          />
          <button type="button" className="os-icon-button os-lc-send" aria-label="Send" disabled={chat.isLoading || input.trim() === ""} onClick={() => void send()}>
            {chat.isLoading ? <LoaderCircle size={16} className="os-spin" aria-hidden /> : <Send size={16} aria-hidden />}
          </button>
        </div>
      </div>
    </section>
  );
}
