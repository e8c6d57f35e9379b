"use client";

// The coding chat: questions to the local model server with code context
// from the folder index, in a session of the page's own visit.

import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Bot, LoaderCircle, Send, User } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { listen, type Unlisten } from "@/lib/bridge";
import { BackendEvents } from "@/lib/events";
import {
  asHits,
  chipFinished,
  chipStarted,
  cursorPrompt,
  cursorSessionTitle,
  elapsedText,
  isForSession,
  type CodeHit,
  type ToolChip,
} from "@/components/local_chat/chat_rules";
import { useIndexing } from "@/components/local_chat/indexing_state";
import { WorkspaceShell } from "@/components/workspace/workspace_frame";

export const kCursorGreeting = "Hello! I'm Ostrel. Index a project to enable context-aware chat, or ask me anything!";
export const kCursorFailed = "Unable to complete this request. Please try again.";

interface CursorMessage {
  role: "user" | "assistant";
  content: string;
}

export function indexingFailedText(error: string): string {
  return `❌ **Indexing Failed**\n${error}`;
}

// The indexing outcomes not yet in the list, in order: the result, then the error.
export function newOutcomes(messages: readonly CursorMessage[], lastResult: string | null, error: string | null): string[] {
  const texts = [lastResult, error === null ? null : indexingFailedText(error)].filter((t): t is string => Boolean(t));
  return texts.filter((text, index) => !messages.some((m) => m.content === text) && texts.indexOf(text) === index);
}

function ToolBox({ chips }: { chips: readonly ToolChip[] }) {
  if (chips.length === 0) return null;
  const done = chips.filter((chip) => chip.status === "success").length;
  return (
    <div className="os-cursor-tools">
      <div className="os-note">
        {done}/{chips.length} tools executed
      </div>
      <div className="os-cursor-toolbox">
        <div className="os-card-title">{"\u{1F527}"} Tool Execution</div>
        <ul>
          {chips.map((chip, index) => (
            <li key={index} className="os-cursor-tool" data-status={chip.status}>
              {chip.status === "running" ? <LoaderCircle size={12} className="os-spin" aria-hidden /> : chip.status === "success" ? "✓" : "✗"}
              <span>{chip.name}</span>
              {chip.result !== undefined && <span className="os-cursor-tool-result">{chip.result}</span>}
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}

export function CursorPage() {
  const indexing = useIndexing();
  const [messages, setMessages] = useState<CursorMessage[]>([{ role: "assistant", content: kCursorGreeting }]);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [streaming, setStreaming] = useState(false);
  const [streamed, setStreamed] = useState("");
  const [chips, setChips] = useState<ToolChip[]>([]);
  const session = useRef<string | null>(null);
  const inFlight = useRef(false);
  const shown = useRef(true);
  const subscribed = useRef<Promise<void>>(Promise.resolve());
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    shown.current = true;
    const handles: Unlisten[] = [];
    const during = (payload: unknown) => shown.current && inFlight.current && isForSession(payload, session.current);
    const all = Promise.all([
      listen(BackendEvents.aiStreamChunk, ({ payload }) => {
        const content = (payload as { content?: unknown })?.content;
        if (during(payload) && typeof content === "string") setStreamed((text) => text + content);
      }),
      listen(BackendEvents.agentToolCall, ({ payload }) => {
        if (during(payload)) setChips((now) => chipStarted(now, (payload as { name?: unknown }).name));
      }),
      listen(BackendEvents.agentToolResult, ({ payload }) => {
        if (during(payload)) setChips((now) => chipFinished(now, payload as object));
      }),
    ]);
    subscribed.current = all.then((got) => {
      if (shown.current) handles.push(...got);
      else got.forEach((unlisten) => unlisten());
    });
    subscribed.current.catch(() => undefined);
    return () => {
      shown.current = false;
      handles.forEach((unlisten) => unlisten());
    };
  }, []);

  useEffect(() => {
    const fresh = newOutcomes(messages, indexing.lastResult, indexing.error);
    if (fresh.length > 0) setMessages((now) => [...now, ...newOutcomes(now, indexing.lastResult, indexing.error).map((content) => ({ role: "assistant" as const, content }))]);
    // Only a change of the outcomes adds them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [indexing.lastResult, indexing.error]);

  useEffect(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [messages]);

  const add = (message: CursorMessage) => {
    if (shown.current) setMessages((now) => [...now, message]);
  };

  const ask = async () => {
    const question = input;
    if (question.trim() === "" || inFlight.current) return;
    inFlight.current = true;
    setInput("");
    add({ role: "user", content: question });
    setBusy(true);
    setStreaming(true);
    setStreamed("");
    try {
      await subscribed.current;
      if (session.current === null) {
        const id = crypto.randomUUID();
        await invoke("create_chat_session", { id, title: cursorSessionTitle(question) });
        session.current = id;
      }
      await invoke("save_chat_message", { sessionId: session.current, role: "user", content: question });
      let hits: CodeHit[] = [];
      try {
        hits = asHits(await invoke("search_codebase", { query: question }));
      } catch (error) {
        console.warn("Vector search failed or table empty, falling back to raw prompt", error);
      }
      setChips([]);
      const answer = await invoke<unknown>("ask_ai", {
        prompt: cursorPrompt(question, hits),
        sessionId: session.current,
        workspaceRoot: indexing.projectPath ?? "",
      });
      add({ role: "assistant", content: typeof answer === "string" ? answer : JSON.stringify(answer) });
    } catch (error) {
      console.error("AI Error:", error);
      add({ role: "assistant", content: kCursorFailed });
    } finally {
      inFlight.current = false;
      if (shown.current) {
        setStreamed("");
        setBusy(false);
        setStreaming(false);
      }
    }
  };

  const onKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      void ask();
    }
  };

  const locked = busy || indexing.isIndexing;
  return (
    <WorkspaceShell path="/cursor">
      <div className="os-cursor">
        <div className="os-ws-page-head">
          <div>
            <h1 className="os-ws-title">Ostrel AI</h1>
            <p className="os-muted">Your local autonomous coding partner.</p>
          </div>
          {indexing.isIndexing ? (
            <div className="os-ws-indexing" role="status">
              <LoaderCircle size={14} className="os-spin" aria-hidden />
              {indexing.status || "Indexing..."} {elapsedText(indexing.elapsedTime)}
            </div>
          ) : (
            <button type="button" className="os-button os-button-outline os-button-size-sm" onClick={() => void indexing.startIndexing()}>
              Index Project
            </button>
          )}
        </div>
        <ToolBox chips={chips} />
        <div className="os-cursor-messages" ref={list} aria-label="Messages">
          {messages.length === 0 && <p className="os-muted">Ready to help. Index a project to give me context!</p>}
          {messages.map((message, index) => (
            <div key={index} className="os-cursor-message" data-role={message.role}>
              {message.role === "user" ? <User size={16} aria-hidden /> : <Bot size={16} aria-hidden />}
              <div className="os-cursor-text">{message.content}</div>
            </div>
          ))}
          {streaming && streamed !== "" && (
            <div className="os-cursor-message" data-role="assistant" data-streaming="">
              <Bot size={16} aria-hidden />
              <div className="os-cursor-text">
                {streamed}
                <span className="os-lc-cursor" aria-hidden />
              </div>
            </div>
          )}
          {busy && streamed === "" && (
            <div className="os-cursor-dots" aria-label="Thinking">
              <span />
              <span />
              <span />
            </div>
          )}
        </div>
        <div className="os-cursor-composer">
          <textarea
            aria-label="Ask anything"
            placeholder="Ask anything..."
            value={input}
            disabled={locked}
            rows={2}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={onKey}
          />
          <button type="button" className="os-icon-button os-lc-send" aria-label="Send" disabled={locked || input.trim() === ""} onClick={() => void ask()}>
            <Send size={16} aria-hidden />
          </button>
        </div>
      </div>
    </WorkspaceShell>
  );
}
