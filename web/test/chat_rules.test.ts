import { describe, expect, it } from "vitest";
import { classifyMessage, nextMode } from "@/components/chat/chat_modes";
import { historyText, withFileBlocks } from "@/components/chat/file_blocks";
import { mergeRemote, normalisePreferences } from "@/components/chat/preferences_sync";
import { readSections } from "@/components/chat/chat_settings";
import { buildTurnRequest, prepareMessage, turnHistory, type TurnRequest, type TurnSettings } from "@/components/chat/turn_request";
import { canStartNewChat, initialPaneState, isUsageLimitText, paneReducer, switchedRequest, type PaneState } from "@/components/chat/turn_reducer";

describe("Auto mode", () => {
  it.each([
    ["Can you add dinner with Sam on Friday at 7?", "agent"],
    ["Make a chart of my runs this month", "build"],
    ["Who do I owe a reply?", "inbox"],
    ["Help me plan my week", "plan"],
    ["What did I do yesterday?", "ask"],
    ["", "ask"],
    ["  PLEASE   delete the old reminder ", "agent"],
    ["What's new in Linear?", "agent"],
    ["plot the trend of my sleep", "build"],
    ["draft a reply to Maria", "inbox"],
    ["Tell me about my schedule", "ask"],
  ])("classifies %j as %s", (words, mode) => {
    expect(classifyMessage(words)).toBe(mode);
  });

  it("cycles the menu from Build back to Auto", () => {
    expect(nextMode("build")).toBe("auto");
    expect(nextMode("auto")).toBe("ask");
  });
});

describe("cross-device preferences", () => {
  it("keeps only what may travel", () => {
    const normal = normalisePreferences({
      mode: "nonsense",
      runtime: "cursor",
      models: { codex: "gpt-5.5", claude: "bad model!", local: "llama" },
      efforts: { "codex:gpt-5.5": "high", "local:llama": "low", "claude:opus": "UPPER" },
      updatedAt: 12.5,
    });
    expect(normal).toEqual({ mode: "auto", runtime: "", models: { codex: "gpt-5.5" }, efforts: { "codex:gpt-5.5": "high" }, updatedAt: 0 });
  });

  it("merges a newer remote copy without touching the local runtime's own parts", () => {
    const merged = mergeRemote(
      { mode: "ask", runtime: "cursor", models: { codex: "a", cursor: "c" }, efforts: { "local:llama": "low", "codex:a": "low" } },
      normalisePreferences({ mode: "plan", runtime: "claude", models: { codex: "b" }, efforts: { "codex:b": "high" }, updatedAt: 5 }),
    );
    expect(merged).toEqual({ mode: "plan", runtime: "cursor", models: { codex: "b", cursor: "c" }, efforts: { "local:llama": "low", "codex:b": "high" } });
  });

  it("falls back to the default sections when one stored id is unknown", () => {
    expect(readSections(["calendar", "secrets"])).toEqual(["calendar", "goals", "recent_interactions"]);
    expect(readSections(["mood"])).toEqual(["mood"]);
  });
});

const settings: TurnSettings = {
  runtime: "local",
  model: null,
  effort: null,
  sections: ["calendar"],
  computer: true,
  projectDirectory: "/work",
  approvals: "project",
  webResearch: true,
  webReady: true,
  dataTools: true,
  linearInChat: true,
  linearConnected: true,
  hostedConnectors: ["gmail"],
  pageSharing: true,
  pageContext: { schemaVersion: 1, pageId: "today", title: "Today" },
  agentName: null,
  localModel: "llama3",
  localEndpoint: "http://127.0.0.1:11434/v1",
};

function request(words: string, mode: TurnRequest["mode"], overrides: Partial<TurnSettings> = {}): TurnRequest {
  return buildTurnRequest({ text: words, words, images: [], files: [], mode, auto: false, capturedAt: 7 }, { ...settings, ...overrides });
}

describe("turn requests", () => {
  it("runs Agent as Ask on a local model with every tool off", () => {
    const local = request("Add lunch to Linear", "agent");
    expect(local).toMatchObject({
      mode: "ask",
      runtime: "local",
      model: "llama3",
      computer: false,
      web: false,
      dataTools: false,
      linearTools: false,
      hostedConnectors: [],
      needsLinear: false,
      note: "Local models have no tools, so this ran in Ask instead of Agent. Choose a Codex or Claude model to make changes.",
    });
    expect(local.pageContext).toEqual({ schemaVersion: 1, pageId: "today", title: "Today", capturedAt: 7 });
  });

  it("asks for the Linear and Gmail cards only when needed", () => {
    expect(request("Move the Linear issue", "agent", { runtime: "codex" }).needsLinear).toBe(true);
    expect(request("Move the Linear issue", "ask", { runtime: "codex" }).needsLinear).toBe(false);
    expect(request("check my e-mails", "ask", { runtime: "codex" }).needsGmail).toBe(false);
    expect(request("check my e-mails", "ask", { runtime: "codex", hostedConnectors: [] }).needsGmail).toBe(true);
    expect(request("check my e-mails", "build", { runtime: "codex" })).toMatchObject({ hostedConnectors: [], needsGmail: true });
  });

  it("moves a failed-over request to the local model the same way", () => {
    const cloud = request("Reply to Ana", "inbox", { runtime: "codex" });
    const moved = switchedRequest(cloud, { action: "switch", from: "codex", to: "local", reason: "exhausted" }, true, "http://127.0.0.1:1234/v1");
    expect(moved).toMatchObject({ runtime: "local", mode: "ask", web: false, dataTools: false, computer: false, hostedConnectors: [], model: null });
    expect(moved.note).toBe("Codex hit its usage limit, using your local model.");
    expect(moved.failover).toEqual({ decided: true, retried: true });
  });

  it("refuses messages over the limits and fills in words for bare attachments", () => {
    expect(prepareMessage("x".repeat(20_000), [], [], "")).toEqual({ error: "Shorten your question (8 KB limit)." });
    expect(prepareMessage("x".repeat(8_000), [], [], "")).toMatchObject({ words: "x".repeat(8_000) });
    expect(prepareMessage("x".repeat(4_000), [], [], "y".repeat(4_000))).toEqual({
      error: "Shorten your question or remove the Instagram selection (8 KB total limit).",
    });
    expect(prepareMessage("", [], [{ name: "a.md", size: 1, text: "a" }, { name: "b.md", size: 1, text: "b" }], "")).toMatchObject({
      words: "",
      text: expect.stringMatching(/^Please read the attached files\.\n\nAttached file "a\.md"/),
    });
  });

  it("tells usage limits from context limits", () => {
    expect(isUsageLimitText("You've hit your weekly limit")).toBe(true);
    expect(isUsageLimitText("Error 429: too many requests")).toBe(true);
    expect(isUsageLimitText("maximum context length exceeded (rate limit)")).toBe(false);
  });

  it("sends files of earlier turns as a short line and trims long items", () => {
    const text = withFileBlocks("See this", [{ name: "a.txt", size: 2000, text: "y".repeat(2000) }]);
    expect(historyText(text)).toBe('See this\n\n[Attached file "a.txt", 2 KB: sent with this message earlier and not repeated here]');
    const history = turnHistory([
      { role: "user", text },
      { role: "assistant", text: "", steers: [{ text: "faster", state: "steered" }] },
      { role: "assistant", text: "" },
      { role: "user", text: "é".repeat(8000) },
    ]);
    expect(history[1]).toEqual(["assistant", "\n\n[Added while you were working] faster"]);
    expect(history).toHaveLength(3);
    expect(history[2][1].endsWith("\n[Earlier message trimmed for this turn; full text remains saved.]")).toBe(true);
    expect(new TextEncoder().encode(history[2][1].split("\n")[0]).length).toBe(15_000);
  });
});

function loaded(): PaneState {
  let state = initialPaneState("o");
  [state] = paneReducer(state, { type: "listening" });
  [state] = paneReducer(state, { type: "historyLoaded", history: { turns: [] }, chatStart: null });
  return state;
}

describe("pane rules", () => {
  it("refuses a steer when queued follow-ups and pending steers reach ten", () => {
    let state = loaded();
    const base = request("q", "ask", { runtime: "codex" });
    [state] = paneReducer(state, { type: "send", request: base });
    [state] = paneReducer(state, { type: "dequeue", now: 1 });
    [state] = paneReducer(state, { type: "startResolved", runId: "r", generation: 0 });
    for (let i = 0; i < 9; i++) [state] = paneReducer(state, { type: "send", request: base });
    let effects;
    [state, effects] = paneReducer(state, { type: "steer", steerId: "s1", request: base });
    expect(effects.map((effect) => effect.type)).toContain("steer");
    [state, effects] = paneReducer(state, { type: "steer", steerId: "s2", request: base });
    expect(state.error).toBe("Ten follow-ups are waiting. Send another after one finishes.");
    expect(effects).toEqual([]);
  });

  it("refuses New chat while a turn runs or when nothing would be cleared", () => {
    let state = loaded();
    expect(canStartNewChat(state, false)).toBe(false);
    expect(canStartNewChat(state, true)).toBe(true);
    [state] = paneReducer(state, { type: "send", request: request("q", "ask", { runtime: "codex" }) });
    [state] = paneReducer(state, { type: "dequeue", now: 1 });
    expect(canStartNewChat(state, true)).toBe(false);
  });

  it("treats a done after Cancel as cancelled and keeps only accepted steers", () => {
    let state = loaded();
    [state] = paneReducer(state, { type: "send", request: request("q", "ask", { runtime: "codex" }) });
    [state] = paneReducer(state, { type: "dequeue", now: 1 });
    [state] = paneReducer(state, { type: "startResolved", runId: "r", generation: 0 });
    [state] = paneReducer(state, { type: "turnEvent", payload: { owner: "o", runId: "r", phase: "text", text: "partial" } });
    [state] = paneReducer(state, { type: "cancel" });
    [state] = paneReducer(state, { type: "turnEvent", payload: { owner: "o", runId: "r", phase: "text", text: "more" } });
    [state] = paneReducer(state, { type: "turnEvent", payload: { owner: "o", runId: "r", phase: "done", text: "partial" } });
    expect(state.phase).toBe("Cancelled");
    expect(state.entries.map((entry) => entry.role)).toEqual(["user"]);
    expect(state.error).toBe("");
  });
});
