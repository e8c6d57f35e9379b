// The local chat panel on the fake bridge: sessions opened by a first
// question, the context folders and the context search, the anchored prompt,
// stream events of other sessions, and deleting the open session.
import { describe, expect, it } from "vitest";
import type { ReactNode } from "react";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { IndexingProvider } from "@/components/local_chat/indexing_state";
import { ChatSessionsProvider } from "@/components/local_chat/chat_sessions";
import { LocalChatPanel } from "@/components/local_chat/local_chat_panel";

interface Session {
  id: string;
  title: string;
  updated_at: string;
}

function backEnd({ folders = [] as string[], sessions = [] as Session[] } = {}) {
  const saved: Session[] = [...sessions];
  const messages = new Map<string, { role: string; content: string }[]>();
  fakeBridge.handle("init_vector_db", () => ({ connected: true, num_vectors: 0, indexed_folders: folders }));
  fakeBridge.handle("list_ollama_models", () => ["llama3", "qwen"]);
  fakeBridge.handle("list_chat_sessions", () => [...saved]);
  fakeBridge.handle("create_chat_session", (args) => {
    saved.unshift({ id: String(args.id), title: String(args.title), updated_at: "2026-12-16T10:00:00Z" });
    return null;
  });
  fakeBridge.handle("get_chat_messages", (args) => messages.get(String(args.sessionId)) ?? []);
  fakeBridge.handle("save_chat_message", (args) => {
    const list = messages.get(String(args.sessionId)) ?? [];
    list.push({ role: String(args.role), content: String(args.content) });
    messages.set(String(args.sessionId), list);
    return null;
  });
  fakeBridge.handle("search_codebase", () => [{ path: "/p/a.ts", content: "const a = 1;" }]);
  fakeBridge.handle("ask_ai", () => "done");
  fakeBridge.handle("delete_chat_session", (args) => {
    const at = saved.findIndex((s) => s.id === args.sessionId);
    if (at >= 0) saved.splice(at, 1);
    return null;
  });
  return { saved, messages };
}

function wrap(children: ReactNode) {
  return (
    <IndexingProvider>
      <ChatSessionsProvider>{children}</ChatSessionsProvider>
    </IndexingProvider>
  );
}

async function ask(text: string) {
  const box = screen.getByRole("textbox", { name: "Ask anything" });
  fireEvent.change(box, { target: { value: text } });
  fireEvent.keyDown(box, { key: "Enter" });
}

describe("local chat panel", () => {
  it("opens a session titled by the first question and searches the active folders", async () => {
    backEnd({ folders: ["/work/alpha", "/work/beta", "/work/gamma"] });
    render(wrap(<LocalChatPanel />));
    await waitFor(() => expect(fakeBridge.callsOf("list_chat_sessions").length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole("button", { name: /Context \(0\)/ }));
    fireEvent.click(await screen.findByRole("button", { name: "alpha" }));
    fireEvent.click(screen.getByRole("button", { name: "gamma" }));
    expect(screen.getByRole("button", { name: /Context \(2\)/ })).toBeTruthy();
    const question = "Where is the configuration file loaded?";
    expect(question).toHaveLength(39);
    await ask(`${question}!`);
    await waitFor(() => expect(fakeBridge.callsOf("ask_ai")).toHaveLength(1));
    expect(fakeBridge.callsOf("create_chat_session")[0].title).toBe(`${question.slice(0, 30)}...`);
    expect(fakeBridge.callsOf("search_codebase")[0]).toEqual({ query: `${question}!`, filterPaths: ["/work/alpha", "/work/gamma"] });
    const sent = fakeBridge.callsOf("ask_ai")[0];
    // No project chosen: the back end picks the assistant's own private folder.
    expect(sent.workspaceRoot).toBe("");
    expect(sent.model).toBe("llama3");
    expect(String(sent.prompt)).toContain("# CODE CONTEXT\n[File: /p/a.ts]\nconst a = 1;\n\n# USER QUESTION\n");
  });

  it("sends a question of exactly 30 characters without filter folders, and without context when the search fails", async () => {
    backEnd();
    fakeBridge.handle("search_codebase", () => {
      throw new Error("table empty");
    });
    render(wrap(<LocalChatPanel />));
    await waitFor(() => expect(fakeBridge.callsOf("list_ollama_models").length).toBeGreaterThan(0));
    await ask("x".repeat(30));
    await waitFor(() => expect(fakeBridge.callsOf("ask_ai")).toHaveLength(1));
    expect(fakeBridge.callsOf("create_chat_session")[0].title).toBe("x".repeat(30));
    expect(fakeBridge.callsOf("search_codebase")[0]).toEqual({ query: "x".repeat(30) });
    const prompt = String(fakeBridge.callsOf("ask_ai")[0].prompt);
    expect(prompt.startsWith("### REAL-TIME TEMPORAL ANCHOR\nTODAY: ")).toBe(true);
    expect(prompt.endsWith(`\n\n${"x".repeat(30)}`)).toBe(true);
    expect(prompt).not.toContain("# CODE CONTEXT");
  });

  it("streams only its own session's answer and shows a failed question as an answer", async () => {
    const { messages } = backEnd();
    const answer = deferred();
    fakeBridge.handle("ask_ai", () => answer.promise);
    render(wrap(<LocalChatPanel />));
    await waitFor(() => expect(fakeBridge.callsOf("list_ollama_models").length).toBeGreaterThan(0));
    await ask("Hello there");
    await waitFor(() => expect(fakeBridge.callsOf("ask_ai")).toHaveLength(1));
    const session = String(fakeBridge.callsOf("ask_ai")[0].sessionId);
    act(() => fakeBridge.emit("ai-stream-chunk", { session_id: "other", content: "NOT MINE" }));
    act(() => fakeBridge.emit("agent-tool-call", { session_id: "other", name: "foreign_tool" }));
    act(() => fakeBridge.emit("ai-stream-chunk", { session_id: session, content: "Partial answer" }));
    act(() => fakeBridge.emit("agent-tool-call", { session_id: session, name: "read_file" }));
    expect(await screen.findByText("Partial answer")).toBeTruthy();
    expect(screen.queryByText("NOT MINE")).toBeNull();
    expect(screen.queryByText("foreign_tool")).toBeNull();
    act(() => fakeBridge.emit("agent-tool-result", { session_id: session, success: true, result: "ok" }));
    expect(screen.getByText("read_file").getAttribute("data-status")).toBe("success");
    messages.get(session)?.push({ role: "assistant", content: "Whole answer" });
    act(() => fakeBridge.emit("ai-stream-done", { session_id: session }));
    expect(await screen.findByText("Whole answer")).toBeTruthy();
    await act(async () => answer.resolve("Whole answer"));

    fakeBridge.handle("ask_ai", () => {
      throw new Error("model server down");
    });
    await ask("Again");
    expect(await screen.findByText("Error: model server down")).toBeTruthy();
  });

  it("empties the list when the open session is deleted and leaves no session open", async () => {
    const { messages } = backEnd({ sessions: [{ id: "s1", title: "Earlier chat", updated_at: "2026-12-15T10:00:00Z" }] });
    messages.set("s1", [{ role: "user", content: "An earlier question" }]);
    render(wrap(<LocalChatPanel />));
    expect(await screen.findByText("An earlier question")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Earlier chat/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Delete Earlier chat" }));
    await waitFor(() => expect(screen.queryByText("An earlier question")).toBeNull());
    expect(fakeBridge.callsOf("delete_chat_session")).toEqual([{ sessionId: "s1" }]);
    expect(screen.getByRole("button", { name: /New Chat/, expanded: true })).toBeTruthy();
    expect(screen.getByText("No saved chats found")).toBeTruthy();
  });
});
