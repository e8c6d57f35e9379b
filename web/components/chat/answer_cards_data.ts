// The cards an answer carries, read from its blocks: the proposed plan,
// receipts of trusted edits, artifact blocks and record-change proposals.
// Anything that does not have the expected shape is left out.

import { blocksOf, answerBlocks } from "@/lib/answer_blocks";

export type PlanItemKind = "event" | "task" | "reminder";

export interface PlanItem {
  kind: PlanItemKind;
  title: string;
  start?: string;
  end?: string;
  due?: string;
  notes?: string;
}

export interface Plan {
  title: string;
  items: PlanItem[];
}

const kMaxPlanItems = 24;

function text(value: unknown, max: number): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  if (trimmed === "" || Array.from(trimmed).length > max) return undefined;
  return trimmed;
}

function parseJson(body: string): unknown {
  try {
    return JSON.parse(body);
  } catch {
    return undefined;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// The plan of the first plan block; none without a usable item.
export function parsePlan(answer: string): Plan | null {
  const block = blocksOf(answer, "ostrel-plan")[0];
  if (!block) return null;
  const data = parseJson(block.body);
  if (!isObject(data) || !Array.isArray(data.items)) return null;
  const items: PlanItem[] = [];
  for (const raw of data.items) {
    if (items.length >= kMaxPlanItems) break;
    if (!isObject(raw)) continue;
    const kind = raw.kind;
    const title = text(raw.title, 160);
    if ((kind !== "event" && kind !== "task" && kind !== "reminder") || !title) continue;
    const item: PlanItem = { kind, title };
    const start = text(raw.start, 40);
    const end = text(raw.end, 40);
    const due = text(raw.due, 20);
    const notes = text(raw.notes, 400);
    if (start) item.start = start;
    if (end) item.end = end;
    if (due) item.due = due;
    if (notes) item.notes = notes;
    items.push(item);
  }
  if (items.length === 0) return null;
  return { title: text(data.title, 120) ?? "Plan", items };
}

export interface EditReceipt {
  operation: string;
  tool: string;
  status: "saved" | "failed";
  fields: { name: string; value: string }[];
  undo: "contact_change" | null;
}

const kMaxEditBlocks = 24;
const kMaxEditBlockChars = 8000;
export const kUuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const kToolId = /^[a-z0-9_]{1,80}$/;

export function parseEditReceipts(answer: string): EditReceipt[] {
  const receipts: EditReceipt[] = [];
  for (const block of blocksOf(answer, "ostrel-edit").slice(0, kMaxEditBlocks)) {
    if (block.body.length > kMaxEditBlockChars) continue;
    const data = parseJson(block.body);
    if (!isObject(data) || data.kind !== "edit" || data.trusted !== true) continue;
    const { operation, tool, status } = data;
    if (typeof operation !== "string" || !kUuid.test(operation)) continue;
    if (typeof tool !== "string" || !kToolId.test(tool)) continue;
    if (status !== "saved" && status !== "failed") continue;
    const fields = (Array.isArray(data.fields) ? data.fields : [])
      .filter((field): field is { name: string; value: string } => isObject(field) && typeof field.name === "string" && typeof field.value === "string")
      .slice(0, 6)
      .map(({ name, value }) => ({ name, value }));
    receipts.push({ operation, tool, status, fields, undo: data.undo === "contact_change" ? "contact_change" : null });
  }
  return receipts;
}

const kVerbs: Record<string, string> = {
  create: "Created",
  update: "Updated",
  log: "Logged",
  add: "Added",
  record: "Recorded",
  set: "Set",
  link: "Linked",
  attach: "Attached",
  upload: "Uploaded",
};

// "update_contact_note" → "Updated contact note".
export function actionName(tool: string): string {
  const words = tool.split("_").filter((word) => word !== "");
  if (words.length === 0) return tool;
  const [first, ...rest] = words;
  const lead = kVerbs[first] ?? first.charAt(0).toUpperCase() + first.slice(1);
  return [lead, ...rest].join(" ");
}

export type ArtifactKind = "react" | "html";

export interface ArtifactBlock {
  index: number; // position among the answer's artifact blocks
  kind: ArtifactKind;
  source: string;
}

// The closed artifact blocks of an answer, in order.
export function artifactBlocks(answer: string): ArtifactBlock[] {
  const blocks: ArtifactBlock[] = [];
  let index = 0;
  for (const block of answerBlocks(answer)) {
    if (block.info !== "ostrel-canvas" && block.info !== "ostrel-html") continue;
    if (block.closed) blocks.push({ index, kind: block.info === "ostrel-canvas" ? "react" : "html", source: block.body });
    index++;
  }
  return blocks;
}

export interface ActionProposal {
  tool: string;
  args: Record<string, unknown>;
}

const kProposalTools = new Set(["create_goal", "update_goal", "log_event", "update_event", "create_person", "update_person"]);
const kMaxProposals = 24;
const kMaxProposalChars = 12000;

function sortedKeys(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortedKeys);
  if (!isObject(value)) return value;
  return Object.fromEntries(Object.keys(value).sort().map((key) => [key, sortedKeys(value[key])]));
}

// The record changes an answer proposes, at most 24; repeats of an earlier
// one and blocks that are no proposal are skipped and not counted.
export function parseActionProposals(answer: string): ActionProposal[] {
  const proposals: ActionProposal[] = [];
  const seen = new Set<string>();
  for (const block of blocksOf(answer, "ostrel-action")) {
    if (proposals.length >= kMaxProposals) break;
    if (block.body.length > kMaxProposalChars) continue;
    const data = parseJson(block.body);
    if (!isObject(data) || typeof data.tool !== "string" || !kProposalTools.has(data.tool) || !isObject(data.args)) continue;
    const key = JSON.stringify([data.tool, sortedKeys(data.args)]);
    if (seen.has(key)) continue;
    seen.add(key);
    proposals.push({ tool: data.tool, args: data.args });
  }
  return proposals;
}
