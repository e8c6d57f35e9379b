import { describe, expect, it } from "vitest";
import { answerBlocks, hasOpenArtifactBlock, hasSwitchToAgentMarker, visibleAnswerText } from "@/lib/answer_blocks";
import { placeSteers, steerPosition } from "@/components/chat/answer_steers";
import {
  actionName,
  artifactBlocks,
  parseActionProposals,
  parseEditReceipts,
  parsePlan,
} from "@/components/chat/answer_cards_data";

const kOp = "0b7c2d1e-3f4a-4b5c-8d6e-7f8091a2b3c4";

describe("visible answer text", () => {
  it.each([
    ["a closed block", "Before\n```ostrel-plan\n{}\n```\nAfter", "Before\nAfter"],
    ["an unclosed canvas block while streaming", "Chart:\n\n```ostrel-canvas\nexport default function A() {", "Chart:"],
    ["a partial opening fence", "Chart:\n\n```ostrel-ca", "Chart:"],
    ["a tilde block", "A\n~~~ostrel-html\n<p>x</p>\n~~~\nB", "A\nB"],
    ["the marker", "I can't change that here.\n\n[[ostrel:switch-to-agent]]", "I can't change that here."],
    ["a partial marker", "Text [[ostrel:swi", "Text"],
    ["blank runs left behind", "A\n\n```ostrel-edit\n{}\n```\n\n\nB", "A\n\nB"],
    ["an example inside an ordinary fence", "````md\n```ostrel-plan\nx\n```\n````", "````md\n```ostrel-plan\nx\n```\n````"],
    ["an unknown ostrel info string", "```ostrel-other\nx\n```", "```ostrel-other\nx\n```"],
    ["a fence still arriving", "Before\n```ostre", "Before"],
    ["an ordinary code block", "```py\nprint(1)\n```", "```py\nprint(1)\n```"],
    ["the marker with blank lines and spaces after it", "Only Agent can do that.\n\n\n[[ostrel:switch-to-agent]]  ", "Only Agent can do that."],
    ["an unclosed html block with a script", "Before\n```ostrel-html\n<script>x</script>", "Before"],
  ])("cuts %s", (_name, text, visible) => {
    expect(visibleAnswerText(text)).toBe(visible);
  });

  it("hands the blocks and the marker to the cards", () => {
    const text = "x\n~~~ostrel-event\n{}\n~~~\n[[ostrel:switch-to-agent]]";
    expect(answerBlocks(text).map(({ info, body, closed }) => ({ info, body, closed }))).toEqual([{ info: "ostrel-event", body: "{}", closed: true }]);
    expect(hasSwitchToAgentMarker(text)).toBe(true);
  });

  it("knows while an artifact block is open", () => {
    expect(hasOpenArtifactBlock("```ostrel-html\n<p>")).toBe(true);
    expect(hasOpenArtifactBlock("```ostrel-html\n<p>\n```")).toBe(false);
    expect(answerBlocks("```ostrel-html\n<p>a</p>\n<p>b</p>\n```")[0].body).toBe("<p>a</p>\n<p>b</p>");
  });
});

describe("steer placement", () => {
  const text = "First line of the answer here\nSecond line\n```js\nconst a = 1;\nconst b = 2;\n```\nAfter code\n";

  it("a steer in the middle of a line goes after that line", () => {
    expect(text.slice(0, steerPosition(text, 10))).toBe("First line of the answer here\n");
  });

  it("a steer inside an open fence goes after the fence closes", () => {
    const inside = text.indexOf("const b");
    expect(text.slice(0, steerPosition(text, inside))).toBe(text.slice(0, text.indexOf("After code")));
  });

  it.each([
    ["start", 0, 0],
    ["end", text.length, text.length],
    ["past the end", 10_000, text.length],
  ])("a steer at the %s stays there", (_name, offset, expected) => {
    expect(steerPosition(text, offset)).toBe(expected);
  });

  it("offsets count whole characters", () => {
    const emoji = "😀😀 ab\ncd";
    expect(steerPosition(emoji, 2)).toBe(emoji.indexOf("\n") + 1);
  });

  it("steers with one offset keep their order, and none moves backwards", () => {
    const pieces = placeSteers("one\ntwo\nthree", [
      { offset: 5, steer: "a" },
      { offset: 5, steer: "b" },
      { offset: 1, steer: "c" },
    ]);
    expect(pieces).toEqual([
      { kind: "text", text: "one\n" },
      { kind: "steer", steer: "c" },
      { kind: "text", text: "two\n" },
      { kind: "steer", steer: "a" },
      { kind: "steer", steer: "b" },
      { kind: "text", text: "three" },
    ]);
  });

  it("whitespace-only pieces are dropped", () => {
    expect(placeSteers("   ", [{ offset: 1, steer: "s" }])).toEqual([{ kind: "steer", steer: "s" }]);
  });
});

function plan(items: unknown[], title?: string) {
  return "```ostrel-plan\n" + JSON.stringify({ title, items }) + "\n```";
}

describe("plan", () => {
  it("keeps at most 24 items", () => {
    const items = Array.from({ length: 30 }, (_, i) => ({ kind: "task", title: `T${i}` }));
    expect(parsePlan(plan(items))!.items).toHaveLength(24);
  });

  it.each([
    ["all items without titles", plan([{ kind: "task" }, { kind: "event", title: "  " }])],
    ["no items list", "```ostrel-plan\n{\"title\":\"x\"}\n```"],
    ["not JSON", "```ostrel-plan\n{oops\n```"],
    ["an unknown kind only", plan([{ kind: "meeting", title: "x" }])],
  ])("yields no card for %s", (_name, text) => {
    expect(parsePlan(text)).toBeNull();
  });

  it("trims texts, drops over-long ones and names an untitled plan", () => {
    const parsed = parsePlan(plan([{ kind: "event", title: " Gym ", start: "x".repeat(41), notes: " n " }]))!;
    expect(parsed).toEqual({ title: "Plan", items: [{ kind: "event", title: "Gym", notes: "n" }] });
  });
});

function edit(data: Record<string, unknown>, pad = 0) {
  const body = JSON.stringify({ kind: "edit", trusted: true, operation: kOp, tool: "update_person", status: "saved", ...data });
  return "```ostrel-edit\n" + body + " ".repeat(pad) + "\n```";
}

describe("trusted-edit receipts", () => {
  it("reads a receipt with its first six fields and undo", () => {
    const fields = Array.from({ length: 8 }, (_, i) => ({ name: `f_${i}`, value: `${i}` }));
    const [receipt] = parseEditReceipts(edit({ fields: [{ name: 1 }, ...fields], undo: "contact_change" }));
    expect(receipt.fields.map((f) => f.name)).toEqual(["f_0", "f_1", "f_2", "f_3", "f_4", "f_5"]);
    expect(receipt.undo).toBe("contact_change");
  });

  it.each([
    ["trusted false", edit({ trusted: false })],
    ["a non-UUID operation", edit({ operation: "op-1" })],
    ["a tool with capitals", edit({ tool: "Update" })],
    ["an unknown status", edit({ status: "pending" })],
    ["8,001 characters", edit({}, 8001 - edit({}).length + "```ostrel-edit\n\n```".length)],
  ])("ignores a block with %s", (_name, text) => {
    expect(parseEditReceipts(text)).toEqual([]);
  });

  it("a block of exactly 8,000 characters is read", () => {
    const base = edit({});
    const padded = edit({}, 8000 - (base.length - "```ostrel-edit\n\n```".length));
    expect(parseEditReceipts(padded)).toHaveLength(1);
  });

  it.each([
    ["update_person", "Updated person"],
    ["link_contact_profile", "Linked contact profile"],
    ["archive_note", "Archive note"],
  ])("names %s as %s", (tool, name) => {
    expect(actionName(tool)).toBe(name);
  });
});

describe("artifact blocks and proposals", () => {
  it("indexes artifact blocks in order and skips an unclosed one", () => {
    const text = "```ostrel-html\n<p>1</p>\n```\n```ostrel-canvas\nA\n```\n```ostrel-html\n<p>";
    expect(artifactBlocks(text)).toEqual([
      { index: 0, kind: "html", source: "<p>1</p>" },
      { index: 1, kind: "react", source: "A" },
    ]);
  });

  it("skips a repeated proposal with keys in another order", () => {
    const a = '```ostrel-action\n{"tool":"log_event","args":{"title":"x","date":"d"}}\n```';
    const b = '```ostrel-action\n{"tool":"log_event","args":{"date":"d","title":"x"}}\n```';
    const c = '```ostrel-action\n{"tool":"drop_table","args":{}}\n```';
    expect(parseActionProposals([a, b, c].join("\n"))).toHaveLength(1);
  });
});
