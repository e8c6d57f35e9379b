import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { QuickAskPanel } from "@/components/quick_ask/quick_ask_panel";
import type { QuickAskClock } from "@/components/quick_ask/quick_ask_parts";
import { ownAgentName } from "@/components/quick_ask/quick_ask_parts";
import {
  activityLabel,
  elapsedLabel,
  quickAskExpression,
  quickAskWindowSize,
  shownAnswer,
} from "@/components/quick_ask/quick_ask_rules";
import { initialQuickAsk, quickAskStep, QuickAskTexts, type QuickAskAction, type QuickAskState } from "@/components/quick_ask/quick_ask_state";

const fence = "```";

describe("the answer Quick Ask shows", () => {
  it.each([
    ["plain text, trimmed", "  Hello there \n", "Hello there", 0],
    ["the switch marker removed", "Sure.[[ostrel:switch-to-agent]]", "Sure.", 0],
    ["blank-line runs reduced", "one\n\n\n\n\ntwo", "one\n\ntwo", 0],
    ["only an action block", `${fence}ostrel-action\n{"kind":"send"}\n${fence}`, "", 1],
    ["blocks around text", `Plan:\n${fence}ostrel-plan\nsteps\n${fence}\nThen\n~~~ostrel-canvas\nx\n~~~\n${fence}ostrel-html\n<p>`, "Plan:\nThen", 3],
    ["an ordinary fence kept", `${fence}ts\nconst a = 1;\n${fence}\n${fence}ostrel-artifact {}\nx\n${fence}`, `${fence}ts\nconst a = 1;\n${fence}`, 1],
    ["a block kind inside code kept", `${fence}md\n${fence}ostrel-plan\n${fence}`, `${fence}md\n${fence}ostrel-plan\n${fence}`, 0],
    ["other ostrel blocks kept", `${fence}ostrel-event\nx\n${fence}`, `${fence}ostrel-event\nx\n${fence}`, 0],
  ])("%s", (_name, answer, text, proposals) => {
    expect(shownAnswer(answer)).toEqual({ text, proposals });
  });

  it("cuts 7,000 characters to the first 6,000 and an ellipsis", () => {
    const answer = "abcdefghij".repeat(700);
    const shown = shownAnswer(answer);
    expect(shown.text).toBe(`${answer.slice(0, 6000)}…`);
    expect(shownAnswer("x".repeat(6000)).text).toBe("x".repeat(6000));
  });

  it("cuts at whole characters", () => {
    expect(shownAnswer("😀".repeat(6001)).text).toBe(`${"😀".repeat(6000)}…`);
  });
});

describe("panel rules", () => {
  it.each([
    [0, 64],
    [40.2, 64],
    [64, 64],
    [120.01, 121],
    [520, 520],
    [1800, 520],
  ])("height %d sets the window to %d", (height, expected) => {
    expect(quickAskWindowSize(height)).toEqual({ width: 620, height: expected });
  });

  it.each([
    ["error", false, "", false, "sad"],
    ["done", false, "", false, "happy"],
    ["running", true, "Reading mail", false, "waiting"],
    ["running", false, "Reading mail", false, "focused"],
    ["running", false, "", false, "thinking"],
    ["sending", false, "", false, "thinking"],
    ["idle", false, "", true, "typing"],
    ["idle", false, "", false, "neutral"],
  ] as const)("%s, permission %s, label %j, typing %s: %s", (phase, permission, label, typing, expression) => {
    expect(quickAskExpression(phase, permission, label, typing)).toBe(expression);
  });

  it.each([
    ["running", true, "Reading mail", "Waiting for your approval"],
    ["running", false, "Reading mail", "Reading mail"],
    ["sending", false, "", "Preparing"],
    ["running", false, "", "Thinking"],
  ] as const)("%s with permission %s and label %j shows %s", (phase, permission, label, shown) => {
    expect(activityLabel(phase, permission, label)).toBe(shown);
  });

  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 00s"],
    [125_400, "2m 05s"],
  ])("%d ms reads %s", (ms, text) => {
    expect(elapsedLabel(ms)).toBe(text);
  });

  it.each([
    [null, null],
    ["Ostrel Bot", null],
    ["  Juno  ", "Juno"],
  ])("stored name %j is shown as %j", (stored, name) => {
    expect(ownAgentName(stored)).toBe(name);
  });
});

function run(state: QuickAskState, ...actions: QuickAskAction[]) {
  const effects = [];
  for (const action of actions) {
    const [next, produced] = quickAskStep(state, action);
    state = next;
    effects.push(...produced);
  }
  return { state, effects };
}

const turn = (runId: string, phase: string, text = "") => ({ type: "turn" as const, event: { runId, phase, text } });

describe("the question's steps", () => {
  const sent = run(initialQuickAsk, { type: "send", text: " When is lunch? ", now: 1000 }, { type: "submitted", submit: 1, requestId: "q1" });

  it("submits the trimmed question and starts the pick-up timer", () => {
    expect(sent.effects).toEqual([
      { type: "submit", text: "When is lunch?", submit: 1 },
      { type: "clearQuestion" },
      { type: "startTimer", requestId: "q1" },
    ]);
    expect(run(sent.state, { type: "send", text: "again", now: 2000 }).effects).toEqual([]);
  });

  it("replays early events of the accepted run in order and drops the 41st", () => {
    const early: QuickAskAction[] = [turn("other", "status", "main window")];
    for (let i = 1; i <= 38; i++) early.push(turn("r1", "status", `step ${i}`));
    early.push(turn("r1", "permission"));
    early.push(turn("r1", "text", "dropped: the 41st"));
    const { state } = run(sent.state, ...early, { type: "status", requestId: "q1", state: "accepted", runId: "r1" });
    expect(state.phase).toBe("running");
    expect(state.label).toBe("step 38");
    expect(state.permission).toBe(true);
    expect(state.early).toEqual([]);
  });

  it("ends on a replayed final event", () => {
    const { state, effects } = run(sent.state, turn("r1", "done", "Noon."), { type: "status", requestId: "q1", state: "accepted", runId: "r1" });
    expect(state.phase).toBe("done");
    expect(state.answer).toEqual({ text: "Noon.", proposals: 0 });
    expect(effects).toContainEqual({ type: "stopTimer" });
  });

  it.each([
    ["error", "x".repeat(500), "x".repeat(400)],
    ["storage_error", "", QuickAskTexts.turnFailed],
  ])("shows a %s of the run as the error, cut", (phase, text, shown) => {
    const { state } = run(sent.state, { type: "status", requestId: "q1", state: "accepted", runId: "r1" }, turn("r1", phase, text));
    expect(state).toMatchObject({ phase: "error", error: shown, requestId: null, runId: null });
  });

  it("cuts the status label to 80 characters and ignores other runs", () => {
    const { state } = run(
      sent.state,
      { type: "status", requestId: "q1", state: "accepted", runId: "r1" },
      turn("r1", "status", "s".repeat(90)),
      turn("r2", "done", "not ours"),
    );
    expect(state.label).toBe("s".repeat(80));
    expect(state.phase).toBe("running");
  });

  it("returns to idle on a cancelled run", () => {
    const { state } = run(sent.state, { type: "status", requestId: "q1", state: "accepted", runId: "r1" }, turn("r1", "cancelled"));
    expect(state.phase).toBe("idle");
  });

  it("cancels a question stopped before its id came back", () => {
    const { state, effects } = run(
      initialQuickAsk,
      { type: "send", text: "hi", now: 0 },
      { type: "stop" },
      { type: "submitted", submit: 1, requestId: "late" },
    );
    expect(state.phase).toBe("idle");
    expect(effects).toEqual([{ type: "submit", text: "hi", submit: 1 }, { type: "stopTimer" }, { type: "cancel", requestId: "late" }]);
  });

  // The main window can answer before `quick_ask_submit`'s own answer is back.
  const rejectedQ1 = { type: "status" as const, requestId: "q1", state: "rejected", message: "Not ready." };
  const acceptedQ1 = { type: "status" as const, requestId: "q1", state: "accepted", runId: "r1" };
  it.each([
    ["a rejection", [rejectedQ1], { phase: "error", error: "Not ready.", requestId: null }, true],
    ["an acceptance and the run's end", [acceptedQ1, turn("r1", "done", "Noon.")], { phase: "done", answer: { text: "Noon.", proposals: 0 } }, true],
    ["another request's rejection", [{ ...rejectedQ1, requestId: "q0" }], { phase: "sending", requestId: "q1" }, false],
  ] as const)("applies %s heard before the request id once the id is back", (_name, heard, shown, stopped) => {
    const { state, effects } = run(
      initialQuickAsk,
      { type: "send", text: "When is lunch?", now: 0 },
      ...(heard as readonly QuickAskAction[]),
      { type: "submitted", submit: 1, requestId: "q1" },
    );
    expect(state).toMatchObject({ ...shown, earlyStatus: [] });
    expect(effects.slice(0, 3)).toEqual([
      { type: "submit", text: "When is lunch?", submit: 1 },
      { type: "clearQuestion" },
      { type: "startTimer", requestId: "q1" },
    ]);
    expect(effects.some((e) => e.type === "stopTimer")).toBe(stopped);
  });

  it("drops statuses heard before the id when the submit fails or is stopped", () => {
    for (const end of [{ type: "submitFailed", submit: 1, message: "" }, { type: "stop" }] as const) {
      const { state } = run(initialQuickAsk, { type: "send", text: "hi", now: 0 }, rejectedQ1, end);
      expect(state.earlyStatus).toEqual([]);
    }
  });

  it("ignores the status of another request and a late pick-up timer", () => {
    const accepted = run(sent.state, { type: "status", requestId: "q0", state: "rejected", message: "no" });
    expect(accepted.state.phase).toBe("sending");
    const late = run(sent.state, { type: "status", requestId: "q1", state: "accepted", runId: "r1" }, { type: "pickUpTimeout", requestId: "q1" });
    expect(late.state.phase).toBe("running");
    expect(late.effects).not.toContainEqual({ type: "cancel", requestId: "q1" });
  });
});

class FakeClock implements QuickAskClock {
  time = 0;
  private timers = new Map<number, { at: number; run: () => void; every: number | null }>();
  private next = 1;
  now = () => this.time;
  setTimeout = (run: () => void, ms: number) => this.add(run, ms, null);
  setInterval = (run: () => void, ms: number) => this.add(run, ms, ms);
  clearTimeout = (handle: unknown) => void this.timers.delete(handle as number);
  clearInterval = (handle: unknown) => void this.timers.delete(handle as number);
  private add(run: () => void, ms: number, every: number | null) {
    const id = this.next++;
    this.timers.set(id, { at: this.time + ms, run, every });
    return id;
  }
  advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      const [id, t] = due;
      this.time = t.at;
      if (t.every === null) this.timers.delete(id);
      else t.at += t.every;
      act(() => t.run());
    }
    this.time = end;
  }
}

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

// Reports the heights the test sets, as the web view does when the panel grows.
class FakeResizeObserver {
  static last: FakeResizeObserver | null = null;
  constructor(private readonly report: ResizeObserverCallback) {
    FakeResizeObserver.last = this;
  }
  target: Element | null = null;
  observe(target: Element) {
    this.target = target;
  }
  disconnect() {}
  unobserve() {}
  grow(height: number) {
    const target = this.target!;
    target.getBoundingClientRect = () => ({ height }) as DOMRect;
    act(() => this.report([{ target } as ResizeObserverEntry], this as unknown as ResizeObserver));
  }
}

describe("QuickAskPanel", () => {
  let clock: FakeClock;
  const original = globalThis.ResizeObserver;
  beforeEach(() => {
    clock = new FakeClock();
    globalThis.ResizeObserver = FakeResizeObserver as unknown as typeof ResizeObserver;
    fakeBridge.handle("quick_ask_cancel", () => null);
    fakeBridge.handle("plugin:window|set_size", () => null);
  });
  afterEach(() => {
    globalThis.ResizeObserver = original;
  });

  async function ask(question: string) {
    const field = screen.getByRole("textbox", { name: "Ask Ostrel" });
    fireEvent.change(field, { target: { value: question } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
  }

  it("starts idle with the parts shown before its scripts run", () => {
    render(<QuickAskPanel clock={clock} />);
    const field = screen.getByRole("textbox", { name: "Ask Ostrel" }) as HTMLInputElement;
    expect(field.placeholder).toBe("Ask Ostrel anything…");
    expect(screen.getByRole("button", { name: /Ostrel it/ })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Send" }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("img", { name: "Ostrel" }).getAttribute("data-expression")).toBe("neutral");
  });

  it("runs an accepted question with its early events and shows the answer", async () => {
    fakeBridge.handle("quick_ask_submit", () => "q1");
    render(<QuickAskPanel clock={clock} />);
    await ask("What is on today?");
    expect(fakeBridge.callsOf("quick_ask_submit")).toEqual([{ text: "What is on today?" }]);
    expect((screen.getByRole("textbox", { name: "Ask Ostrel" }) as HTMLInputElement).value).toBe("");
    expect(screen.getByRole("status").textContent).toContain("Preparing");

    act(() => fakeBridge.emit("ostrel-agent-turn", { runId: "r1", phase: "status", text: "Reading your calendar" }));
    clock.advance(3000);
    act(() => fakeBridge.emit("ostrel-quick-ask-status", { requestId: "q1", state: "accepted", runId: "r1" }));
    expect(screen.getByRole("status").textContent).toBe("Reading your calendar3s");
    expect(screen.getByRole("img", { name: "Ostrel" }).getAttribute("data-expression")).toBe("focused");

    act(() => fakeBridge.emit("ostrel-agent-turn", { runId: "r1", phase: "permission", text: "" }));
    expect(screen.getByRole("status").textContent).toContain("Waiting for your approval");
    fakeBridge.handle("quick_ask_open_ostrel", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Review in Ostrel" }));
    expect(fakeBridge.callsOf("quick_ask_open_ostrel")).toHaveLength(1);

    clock.advance(10_000);
    expect(fakeBridge.callsOf("quick_ask_cancel")).toEqual([]);
    act(() =>
      fakeBridge.emit("ostrel-agent-turn", {
        runId: "r1",
        phase: "done",
        text: `Two meetings. <img src="http://127.0.0.1:9/x.png">\n${fence}ostrel-action\n{}\n${fence}\n${fence}ostrel-plan\n-\n${fence}`,
      }),
    );
    const answer = screen.getByLabelText("Answer");
    // Raw markup in an answer is skipped, never rendered or fetched.
    expect(answer.textContent?.trim()).toBe("Two meetings.");
    expect(answer.querySelector("img")).toBeNull();
    expect(screen.getByText("2 proposed changes are waiting for your review in Ostrel.")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Ostrel" }).getAttribute("data-expression")).toBe("happy");
  });

  it("shows the rejection's message", async () => {
    fakeBridge.handle("quick_ask_submit", () => ({ requestId: "q1" }));
    render(<QuickAskPanel clock={clock} />);
    await ask("Hello");
    act(() =>
      fakeBridge.emit("ostrel-quick-ask-status", {
        requestId: "q1",
        state: "rejected",
        message: "Ostrel is still working on your last question. Stop it or wait for it to finish.",
      }),
    );
    expect(screen.getByRole("alert").textContent).toBe("Ostrel is still working on your last question. Stop it or wait for it to finish.");
    clock.advance(7000);
    expect(fakeBridge.callsOf("quick_ask_cancel")).toEqual([]);
  });

  it("shows a rejection the main window sent before the request id came back", async () => {
    fakeBridge.handle("quick_ask_submit", () => {
      fakeBridge.emit("ostrel-quick-ask-status", { requestId: "q1", state: "rejected", message: "Ostrel Agent is not ready yet." });
      return "q1";
    });
    render(<QuickAskPanel clock={clock} />);
    await ask("Hello");
    expect(screen.getByRole("alert").textContent).toBe("Ostrel Agent is not ready yet.");
    clock.advance(7000);
    expect(screen.getByRole("alert").textContent).toBe("Ostrel Agent is not ready yet.");
    expect(fakeBridge.callsOf("quick_ask_cancel")).toEqual([]);
  });

  it("cancels a question the main window does not pick up within 6 seconds", async () => {
    fakeBridge.handle("quick_ask_submit", () => "q1");
    render(<QuickAskPanel clock={clock} />);
    await ask("Hello");
    clock.advance(5999);
    expect(fakeBridge.callsOf("quick_ask_cancel")).toEqual([]);
    clock.advance(1);
    expect(fakeBridge.callsOf("quick_ask_cancel")).toEqual([{ requestId: "q1" }]);
    expect(screen.getByRole("alert").textContent).toBe(QuickAskTexts.notPickedUp);
    expect(screen.getByRole("img", { name: "Ostrel" }).getAttribute("data-expression")).toBe("sad");
    // A late acceptance changes nothing.
    act(() => fakeBridge.emit("ostrel-quick-ask-status", { requestId: "q1", state: "accepted", runId: "r1" }));
    expect(screen.getByRole("alert").textContent).toBe(QuickAskTexts.notPickedUp);
  });

  it.each([
    ["the back end's text", () => Promise.reject(new Error("Shorten your question (4 KB limit)")), "Shorten your question (4 KB limit)"],
    ["the command's own failure", () => Promise.reject(new Error("Quick Ask is not available yet")), "Quick Ask is not available yet"],
    ["its fixed text for an answer without a request id", () => ({}), QuickAskTexts.submitFailed],
  ])("shows a failed submit with %s", async (_name, handler, text) => {
    fakeBridge.handle("quick_ask_submit", handler);
    render(<QuickAskPanel clock={clock} />);
    await ask("Hello");
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.getByRole("textbox", { name: "Ask Ostrel" }).hasAttribute("disabled")).toBe(false);
  });

  it("stops at once and cancels the request", async () => {
    fakeBridge.handle("quick_ask_submit", () => "q1");
    render(<QuickAskPanel clock={clock} />);
    await ask("Hello");
    fireEvent.click(screen.getByRole("button", { name: "Stop" }));
    expect(fakeBridge.callsOf("quick_ask_cancel")).toEqual([{ requestId: "q1" }]);
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.getByRole("textbox", { name: "Ask Ostrel" }).hasAttribute("disabled")).toBe(false);
    clock.advance(7000);
    expect(fakeBridge.callsOf("quick_ask_cancel")).toHaveLength(1);
  });

  it("hides the window on Escape while the question goes on", async () => {
    const submit = deferred();
    fakeBridge.handle("quick_ask_submit", () => submit.promise);
    fakeBridge.handle("quick_ask_hide", () => null);
    render(<QuickAskPanel clock={clock} />);
    await ask("Hello");
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(fakeBridge.callsOf("quick_ask_hide")).toEqual([{}]);
    expect(fakeBridge.callsOf("quick_ask_cancel")).toEqual([]);
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
  });

  it("shows Ostrel it's failure", async () => {
    render(<QuickAskPanel clock={clock} />);
    fireEvent.click(screen.getByRole("button", { name: /Ostrel it/ }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("quick_ask_ostrel_it is not available yet");
  });

  it("sizes its window between 64 and 520 pixels as it grows", async () => {
    fakeBridge.handle("quick_ask_submit", () => "q1");
    render(<QuickAskPanel clock={clock} />);
    const observer = FakeResizeObserver.last!;
    observer.grow(58.5);
    observer.grow(58.9);
    observer.grow(301.2);
    observer.grow(2400);
    expect(fakeBridge.callsOf("plugin:window|set_size")).toEqual([
      { width: 620, height: 64 },
      { width: 620, height: 302 },
      { width: 620, height: 520 },
    ]);

    await ask("A long one");
    act(() => fakeBridge.emit("ostrel-quick-ask-status", { requestId: "q1", state: "accepted", runId: "r1" }));
    act(() => fakeBridge.emit("ostrel-agent-turn", { runId: "r1", phase: "done", text: "word ".repeat(1400) }));
    const answer = screen.getByLabelText("Answer");
    expect(answer.textContent).toHaveLength(6001);
    expect(answer.textContent?.endsWith("…")).toBe(true);
    expect(answer.className).toBe("os-qa-answer");
  });

  it("takes the focus when the back end asks", () => {
    render(<QuickAskPanel clock={clock} />);
    const field = screen.getByRole("textbox", { name: "Ask Ostrel" });
    (document.activeElement as HTMLElement | null)?.blur();
    act(() => fakeBridge.emit("ostrel-quick-ask-focus", null));
    expect(document.activeElement).toBe(field);
  });
});
