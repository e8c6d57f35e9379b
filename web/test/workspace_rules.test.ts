// The workspace pages' pure rules: local settings, the frame's name and
// initials, prompts and chips of the local assistant, file types and the
// explorer's order, agent figures and governance figures.
import { describe, expect, it } from "vitest";

import {
  kEarlierSettingsKey,
  kLocalSettingsKey,
  parseLocalSettings,
  readLocalSettings,
  writeLocalSettings,
} from "@/components/workspace/local_settings";
import { activeEntry, initials, lastPathPiece, userName } from "@/components/workspace/frame_rules";
import {
  chipFinished,
  chipStarted,
  cursorPrompt,
  cursorSessionTitle,
  elapsedText,
  indexedText,
  panelContext,
  panelPrompt,
  panelSessionTitle,
  readyText,
  timeAnchor,
} from "@/components/local_chat/chat_rules";
import { imageType, stepFile, visibleFiles, withChildren, type FileNode } from "@/components/workspace/file_rules";
import { activeSwarm, asAgents, startModel, taskRow } from "@/components/workspace/agent_rules";
import {
  complianceCost,
  complianceScore,
  filterLedger,
  ledgerAmount,
  mercuryRow,
  mergedLedger,
  netPosition,
  nextFiling,
  type ComplianceItem,
  type LedgerRow,
} from "@/components/workspace/governance_rules";
import { databasePath } from "@/components/workspace/domains_page";

describe("local settings", () => {
  it("reads the earlier key only while the new one is absent, and writes only the new one", () => {
    window.localStorage.setItem(kEarlierSettingsKey, JSON.stringify({ displayName: "Ada Lovelace" }));
    expect(readLocalSettings().displayName).toBe("Ada Lovelace");
    expect(writeLocalSettings({ ...readLocalSettings(), defaultChatModel: "llama3" })).toBe(true);
    expect(JSON.parse(window.localStorage.getItem(kLocalSettingsKey) ?? "{}")).toEqual({ displayName: "Ada Lovelace", defaultChatModel: "llama3" });
    expect(JSON.parse(window.localStorage.getItem(kEarlierSettingsKey) ?? "{}")).toEqual({ displayName: "Ada Lovelace" });
    window.localStorage.setItem(kLocalSettingsKey, "{}");
    expect(readLocalSettings()).toEqual({});
  });

  it.each([
    [null, {}],
    ["not json", {}],
    ["[1,2]", {}],
    ["7", {}],
    ['{"accountLabel":"Work"}', { accountLabel: "Work" }],
  ])("%s reads as %j", (text, settings) => {
    expect(parseLocalSettings(text)).toEqual(settings);
  });
});

describe("frame", () => {
  it.each([
    ["Ada Lovelace", "AL"],
    ["ada byron lovelace", "AB"],
    ["   ", "U"],
    ["", "U"],
    ["émile", "É"],
  ])("%j has the initials %s", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });

  it.each([
    ["Ada", "/home/x", "Ada"],
    ["   ", "/home/x", "   "],
    ["", "/home/ada/", "ada"],
    ["", "C:\\Users\\ada", "ada"],
    ["", "/", "User"],
    ["", null, "User"],
  ])("display name %j with home %j gives %j", (display, home, expected) => {
    expect(userName(display, home)).toBe(expected);
  });

  it.each([
    ["/finance", "Governance"],
    ["/agents", "Agents"],
    ["/", "Dashboard"],
    ["/projects.html", "Projects"],
    ["/cursor", undefined],
    ["/workspace", undefined],
  ])("%s highlights %s", (path, label) => {
    expect(activeEntry(path)?.label).toBe(label);
  });

  it("takes the last piece of a folder path", () => {
    expect(lastPathPiece("/work/app/")).toBe("app");
  });
});

describe("local assistant texts", () => {
  it.each([
    [0, "0s"],
    [59, "59s"],
    [60, "1m 0s"],
    [125, "2m 5s"],
  ])("%i seconds read %s", (seconds, text) => {
    expect(elapsedText(seconds)).toBe(text);
  });

  it.each([
    ["a".repeat(40), `${"a".repeat(30)}...`],
    ["a".repeat(30), "a".repeat(30)],
    [`  ${"b".repeat(29)}`, `${"b".repeat(29)}...`],
  ])("a first question names its session", (question, title) => {
    expect(panelSessionTitle(question)).toBe(title);
  });

  it("names a coding session by its first 60 characters", () => {
    expect(cursorSessionTitle(` ${"q".repeat(80)} `)).toBe("q".repeat(60));
  });

  it("writes indexing outcomes", () => {
    expect(indexedText("/work/app", 2345, "Indexed 3 files.")).toBe('✅ Indexed "app" in 2.3s. Indexed 3 files.');
    expect(indexedText("/work/app/", 100, "x")).toBe('✅ Indexed "/work/app/" in 0.1s. x');
    expect(readyText(0)).toBeNull();
    expect(readyText(12)).toBe("✅ **Ready**\nDatabase connected with 12 vectors.");
  });

  it("anchors a question in today's date, with or without code context", () => {
    const now = new Date(2026, 11, 16, 9, 5);
    const anchor = timeAnchor(now);
    expect(anchor).toBe(
      "### REAL-TIME TEMPORAL ANCHOR\nTODAY: Wednesday, December 16, 2026\nCLOCK: 09:05\n" +
        "RULE: Ignore all dates in code snippets. They are historical. Today is definitely Wednesday, December 16, 2026.\n\n",
    );
    expect(panelPrompt("Why?", "", now)).toBe(`${anchor}Why?`);
    const context = panelContext([
      { path: "a.ts", content: "A" },
      { path: "b.ts", content: "B" },
    ]);
    expect(context).toBe("[File: a.ts]\nA\n\n---\n\n[File: b.ts]\nB");
    expect(panelPrompt("Why?", context, now)).toBe(`${anchor}# CODE CONTEXT\n${context}\n\n# USER QUESTION\nWhy?`);
  });

  it("gives the coding chat its context or the bare question", () => {
    expect(cursorPrompt("Q", [])).toBe("Q");
    expect(cursorPrompt("Q", [{ path: "a.ts", content: "A" }])).toBe(
      "Here is some relevant code context from your project:\n\nFile: a.ts\nContent:\n```\nA\n```\n\nBased on this context, please answer: Q",
    );
  });

  it.each([
    [{ success: true, result: "ok" }, "success", "ok"],
    [{ success: false, error: "denied" }, "error", "denied"],
    [{ success: false, result: "partial", error: "denied" }, "error", "partial"],
    [{}, "error", undefined],
  ])("a tool result %j marks the last chip", (payload, status, result) => {
    const chips = chipStarted(chipStarted([], "read_file"), "search");
    const done = chipFinished(chips, payload);
    expect(done[0]).toEqual({ name: "read_file", status: "running" });
    expect(done[1]).toEqual({ name: "search", status, result });
  });
});

describe("file workspace", () => {
  it.each([
    ["/p/photo.JPG", "jpeg"],
    ["/p/logo.svg", "svg+xml"],
    ["/p/a.webp", "webp"],
    ["/p/a.ico", "ico"],
    ["/p/notes.txt", null],
    ["/p/Makefile", null],
    ["/p.png/readme", null],
  ])("%s opens as %s", (path, type) => {
    expect(imageType(path)).toBe(type);
  });

  const tree: FileNode = {
    name: "home",
    path: "/h",
    is_dir: true,
    children: [
      { name: "src", path: "/h/src", is_dir: true, children: [{ name: "a.ts", path: "/h/src/a.ts", is_dir: false }] },
      { name: "lib", path: "/h/lib", is_dir: true },
      { name: "b.ts", path: "/h/b.ts", is_dir: false },
    ],
  };

  it("lists the files in view, depth first, inside expanded folders only", () => {
    expect(visibleFiles(tree, new Set(["/h"]))).toEqual(["/h/b.ts"]);
    expect(visibleFiles(tree, new Set(["/h", "/h/src"]))).toEqual(["/h/src/a.ts", "/h/b.ts"]);
  });

  it.each([
    [null, 1, "/x"],
    [null, -1, null],
    ["/x", 1, "/y"],
    ["/y", 1, null],
    ["/x", -1, null],
  ] as const)("from %s a step of %i opens %s", (open, step, next) => {
    expect(stepFile(["/x", "/y"], open, step)).toBe(next);
  });

  it("puts a folder's loaded children into the tree", () => {
    const grown = withChildren(tree, "/h/lib", [{ name: "c.ts", path: "/h/lib/c.ts", is_dir: false }]);
    expect(visibleFiles(grown, new Set(["/h", "/h/lib"]))).toEqual(["/h/lib/c.ts", "/h/b.ts"]);
  });
});

describe("agents", () => {
  it("counts the agents at work", () => {
    const agents = asAgents([
      { id: "1", status: "idle" },
      { id: "2", status: "running" },
      { id: "3", status: "idle" },
    ]);
    expect(activeSwarm(agents)).toBe("1 / 3");
  });

  it.each([
    [{ event_type: "AGENT_TOOL_RESULT", metadata: {} }, "Ostrel Agent", "AGENT_TOOL_RESULT", "Failed", "error"],
    [{ event_type: "AGENT_TOOL_RESULT", metadata: { success: true, tool: "grep", agent: "Scout" } }, "Scout", "grep", "Success", "success"],
    [{ event_type: "AGENT_TOOL_RESULT", metadata: { success: false, error: "denied" } }, "Ostrel Agent", "AGENT_TOOL_RESULT", "denied", "error"],
    [{ event_type: "AGENT_TOOL_CALL", metadata: { tool: "grep" } }, "Ostrel Agent", "grep", "Executing...", "thinking"],
  ])("a telemetry event %j becomes a ledger row", (event, agent, action, result, status) => {
    const row = taskRow({ id: "e", timestamp: "2026-12-16T10:00:00Z", ...event });
    expect(row).toMatchObject({ agent, action, result, status });
  });

  it.each([
    [[], "m", ""],
    [["a", "b"], "b", "b"],
    [["a", "b"], "gone", "a"],
  ])("models %j with default %s start with %j", (models, saved, model) => {
    expect(startModel(models, saved)).toBe(model);
  });
});

describe("governance", () => {
  const item = (id: number, status: string, deadline = ""): ComplianceItem => ({
    id,
    name: `Item ${id}`,
    status,
    priority: "normal",
    deadline,
    fee: "$60",
    authority: "State",
  });

  it("figures the cost, the score and the next filing", () => {
    const items = [item(1, "pending", "2027-03-01"), item(2, "active"), item(3, "pending", "2027-04-01"), item(4, "completed")];
    expect(complianceCost(items)).toBe(180);
    expect(complianceScore(items)).toBe(50);
    expect(complianceScore([item(1, "pending"), item(2, "pending"), item(3, "pending"), item(4, "completed")])).toBe(25);
    expect(complianceScore([])).toBe(0);
    expect(nextFiling(items)).toBe("2027-03-01");
    expect(nextFiling([item(1, "completed")])).toBe("N/A");
  });

  const local: LedgerRow[] = [
    { id: "t1", date: "2026-01-02", vendor: "Old", category: "Ops", amount: -10, status: "posted" },
    { id: "l2", date: "2026-03-01", vendor: "Registered Agent", category: "Legal", amount: -50, status: "posted" },
  ];

  it("lets a Mercury transaction replace the local row of its id, newest first", () => {
    const mercury = [mercuryRow({ id: "t1", createdAt: "2026-02-01T10:00:00Z", amount: 100, status: "failed" })];
    const ledger = mergedLedger(mercury, local);
    expect(ledger.map((row) => row.id)).toEqual(["l2", "t1"]);
    expect(ledger[1]).toEqual({ id: "t1", date: "2026-02-01", vendor: "Unknown Transaction", category: "Mercury", amount: 100, status: "declined" });
    expect(netPosition(null, ledger)).toBe(50);
    expect(netPosition(1234.5, ledger)).toBe(1234.5);
  });

  it.each([
    [{ postedAt: "2026-05-01T00:00:00Z", counterpartyName: "", bankDescription: "ACH", kind: "wire", status: "pending" }, "2026-05-01", "ACH", "wire", "pending"],
    [{ createdAt: "2026-05-02", note: "Lunch", status: "sent" }, "2026-05-02", "Lunch", "Mercury", "posted"],
  ])("a Mercury transaction %j becomes a ledger row", (raw, date, vendor, category, status) => {
    expect(mercuryRow({ id: "m", amount: 1, ...raw })).toMatchObject({ date, vendor, category, status });
  });

  it("filters by vendor or category in any case and writes money with its sign", () => {
    expect(filterLedger(local, "LEGAL").map((row) => row.id)).toEqual(["l2"]);
    expect(filterLedger(local, "old").map((row) => row.id)).toEqual(["t1"]);
    expect(ledgerAmount(1234.5)).toBe("+$1,234.50");
    expect(ledgerAmount(-50)).toBe("-$50.00");
  });

  it("puts the database in the data folder with one slash", () => {
    expect(databasePath("/data/")).toBe("/data/ostrel.db");
    expect(databasePath("/data")).toBe("/data/ostrel.db");
  });
});
