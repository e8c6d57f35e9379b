// The local chat panel streaming a long answer: 2,000 `ai-stream-chunk`
// events building a 128,000-character answer, each applied on its own, in a
// panel that already shows 40 saved Markdown messages, beside one render of
// the final list (the 40 messages and the answer). Saved messages and the
// answer's finished blocks are not drawn again per event, so the whole
// stream should cost at most about twenty renders of the result: the summary
// line gives the ratio. Both sides mount the panel and load the session.
// Run from web/: npm run bench

import { bench, describe } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "@/test/fake_bridge";
import { IndexingProvider } from "@/components/local_chat/indexing_state";
import { ChatSessionsProvider } from "@/components/local_chat/chat_sessions";
import { LocalChatPanel } from "@/components/local_chat/local_chat_panel";
import { answerOf } from "./answer_text";

const kEvents = 2000;
const kAnswerChars = 128_000;
const kSavedMessages = 40;
const kSession = "bench-session";

const kAnswer = answerOf(kAnswerChars);
const kChunk = kAnswerChars / kEvents;

function saved(final: string | null) {
  const messages = Array.from({ length: kSavedMessages }, (_, index) => ({
    role: index % 2 === 0 ? "user" : "assistant",
    content: index % 2 === 0 ? `Question ${index}: where is the loader?` : answerOf(1500 + (index % 5) * 300),
    timestamp: "2026-12-16T10:00:00Z",
  }));
  if (final !== null) messages.push({ role: "assistant", content: final, timestamp: "2026-12-16T10:05:00Z" });
  return messages;
}

async function mountPanel(final: string | null): Promise<void> {
  fakeBridge.reset();
  window.localStorage.clear();
  fakeBridge.handle("init_vector_db", () => ({ connected: true, num_vectors: 0, indexed_folders: [] }));
  fakeBridge.handle("list_ollama_models", () => ["llama3"]);
  fakeBridge.handle("list_chat_sessions", () => [{ id: kSession, title: "Bench", updated_at: "2026-12-16T10:00:00Z" }]);
  fakeBridge.handle("get_chat_messages", () => saved(final));
  fakeBridge.handle("save_chat_message", () => null);
  fakeBridge.handle("search_codebase", () => []);
  fakeBridge.handle("ask_ai", () => new Promise(() => undefined));
  render(
    <IndexingProvider>
      <ChatSessionsProvider>
        <LocalChatPanel />
      </ChatSessionsProvider>
    </IndexingProvider>,
  );
  const shown = kSavedMessages + (final === null ? 0 : 1);
  await waitFor(
    () => {
      if (document.querySelectorAll(".os-lc-message").length !== shown) throw new Error("the session is not shown yet");
    },
    { timeout: 60_000 },
  );
}

async function streamAnswer(): Promise<void> {
  await mountPanel(null);
  const box = screen.getByRole("textbox", { name: "Ask anything" });
  fireEvent.change(box, { target: { value: "Summarise the loader" } });
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => {
    if (fakeBridge.callsOf("ask_ai").length === 0) throw new Error("not asked yet");
  });
  for (let at = 0; at < kAnswerChars; at += kChunk) {
    const content = kAnswer.slice(at, at + kChunk);
    act(() => fakeBridge.emit("ai-stream-chunk", { session_id: kSession, content }));
  }
  const drawn = document.querySelector("[data-streaming]")?.textContent?.length ?? 0;
  if (drawn < kAnswerChars / 2) throw new Error(`the streamed answer was not drawn (${drawn} characters)`);
  cleanup();
}

async function renderFinal(): Promise<void> {
  await mountPanel(kAnswer);
  cleanup();
}

describe(`local chat panel, ${kSavedMessages} saved messages, ${kAnswerChars.toLocaleString("en")}-character answer`, () => {
  bench(`stream ${kEvents.toLocaleString("en")} ai-stream-chunk events, each applied`, streamAnswer, { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 });
  bench("render the final list once", renderFinal, { iterations: 3, time: 0, warmupIterations: 1, warmupTime: 0 });
});
