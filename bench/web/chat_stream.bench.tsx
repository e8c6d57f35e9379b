// The chat pane streaming a long answer: 2,000 `text` events building a
// 128,000-character answer, each flushed on its own, in a pane that already
// shows 40 saved turns, beside one render of the final conversation. Finished
// turns and the answer's finished blocks are not drawn again per event, so
// the whole stream should cost at most about twenty renders of the result:
// the summary line gives the ratio. Both sides mount the pane and load the
// saved turns. Run from web/: npm run bench

import { bench, describe } from "vitest";
import { act, cleanup, render, screen } from "@testing-library/react";
import { fakeBridge } from "@/test/fake_bridge";
import { ChatPane } from "@/components/chat/chat_pane";
import { answerOf } from "./answer_text";

const kOwner = "owner-bench";
const kEvents = 2000;
const kAnswerChars = 128_000;
const kSavedTurns = 40;

const kAnswer = answerOf(kAnswerChars);
const kChunk = kAnswerChars / kEvents;

function savedTurns(final: string | null) {
  const turns: object[] = Array.from({ length: kSavedTurns }, (_, index) => ({
    runId: `saved-${index}`,
    question: `Question ${index}: what is on my plate?`,
    state: "done",
    mode: "ask",
    auto: true,
    answer: answerOf(1500 + (index % 5) * 300),
    createdAt: "2025-01-01T10:00:00Z",
  }));
  turns.push({ runId: "live", question: "Summarise my month", state: final === null ? "running" : "done", mode: "ask", auto: true, ...(final === null ? {} : { answer: final }) });
  return { turns, activeRun: final === null ? "live" : null, agentStopped: false, hasMore: false };
}

async function mountPane(final: string | null): Promise<void> {
  fakeBridge.reset();
  window.localStorage.clear();
  fakeBridge.handle("discover_agent_runtimes", () => [{ id: "codex", connectionInstalled: true, auth: "signed_in" }]);
  fakeBridge.handle("ostrel_agent_models", () => ({ models: [], current: null }));
  fakeBridge.handle("ostrel_web_tools_status", () => ({ ready: true, message: "" }));
  fakeBridge.handle("ostrel_chat_preferences", () => ({ status: "ok", preferences: {} }));
  fakeBridge.handle("ostrel_agent_history", () => savedTurns(final));
  fakeBridge.handle("ostrel_artifacts", () => ({ turns: {} }));
  fakeBridge.handle("cancel_ostrel_turn", () => null);
  render(
    <ChatPane owner={kOwner} desktop pageContext={null} shown focusToken={0} onHide={() => undefined} onShow={() => undefined} onActivity={() => undefined} />,
  );
  await screen.findByText(final === null ? "Your saved turn is still running…" : "Conversation saved privately on this computer.", undefined, { timeout: 60_000 });
}

async function streamAnswer(): Promise<void> {
  await mountPane(null);
  for (let at = 0; at < kAnswerChars; at += kChunk) {
    const text = kAnswer.slice(at, at + kChunk);
    act(() => fakeBridge.emit("ostrel-agent-turn", { owner: kOwner, runId: "live", phase: "text", text }));
  }
  const drawn = document.querySelector('[data-ostrel-run="live"]')?.textContent?.length ?? 0;
  if (drawn < kAnswerChars / 2) throw new Error(`the streamed answer was not drawn (${drawn} characters)`);
  cleanup();
}

async function renderFinal(): Promise<void> {
  await mountPane(kAnswer);
  cleanup();
}

describe(`chat pane, ${kSavedTurns} saved turns, ${kAnswerChars.toLocaleString("en")}-character answer`, () => {
  bench(`stream ${kEvents.toLocaleString("en")} text events, each flushed`, streamAnswer, { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 });
  bench("render the final conversation once", renderFinal, { iterations: 3, time: 0, warmupIterations: 1, warmupTime: 0 });
});
