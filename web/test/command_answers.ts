// The back end's answers for the tests' stand-in bridge: what the real
// handlers of the commands whose shapes the views read answer on fixture
// homes. A test answers such a command with `recordedAnswer`, and may change
// values its case needs; an answer a test writes by hand is held to the
// recorded shapes, so that a view reading a key where the handler does not
// put it fails its test instead of passing on an invented shape.
//
// `command_answers.json` is written by `ostrel-command-answers`, and the
// desktop tests hold it equal to what the handlers answer now.

// A missing file fails every test at this import; write it with
// build/bin/ostrel-command-answers > web/test/command_answers.json
import commandAnswers from "./command_answers.json";

interface Recording {
  command: string;
  args: Record<string, unknown>;
  answer: unknown;
}

const recordings = (commandAnswers as unknown as { answers: Record<string, Recording> }).answers;

// A recorded answer, with its `owner` set to `owner` when given: the
// recordings are made for "owner-1". The copy is the test's own to change.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function recordedAnswer<T = any>(name: string, owner?: string): T {
  const recording = recordings[name];
  if (!recording) throw new Error(`No answer is recorded as ${name}; add it to testing/command_answers.cpp`);
  const answer = structuredClone(recording.answer) as Record<string, unknown>;
  if (owner !== undefined && answer !== null && typeof answer === "object" && "owner" in answer) answer.owner = owner;
  return answer as T;
}

// ---- the shapes the handlers answer ----

type Kind = "null" | "boolean" | "number" | "string" | "array" | "object";

interface Shape {
  kinds: Set<Kind>;
  fields: Map<string, Shape>;
  items: Shape | null;
}

const emptyShape = (): Shape => ({ kinds: new Set(), fields: new Map(), items: null });

function kindOf(v: unknown): Kind {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  return typeof v as Kind;
}

// Adds `v` to `shape`: the union of every recorded answer of a command.
function widen(shape: Shape, v: unknown): Shape {
  const kind = kindOf(v);
  shape.kinds.add(kind);
  if (kind === "array") {
    for (const item of v as unknown[]) shape.items = widen(shape.items ?? emptyShape(), item);
  } else if (kind === "object") {
    for (const [key, value] of Object.entries(v as Record<string, unknown>)) shape.fields.set(key, widen(shape.fields.get(key) ?? emptyShape(), value));
  }
  return shape;
}

// A command that reads one of several sources answers each in a shape of
// its own: the shape of a call is that of the recordings of its command made
// for the call's `source`, or of all of them when they name none.
const shapes = new Map<string, Shape | null>();
function shapeFor(command: string, args: unknown): Shape | null {
  const source = (args as { source?: unknown } | null | undefined)?.source;
  const key = `${command}\n${typeof source === "string" ? source : ""}`;
  if (!shapes.has(key)) {
    const mine = Object.values(recordings).filter(
      (r) => r.command === command && (typeof r.args.source !== "string" || r.args.source === source),
    );
    shapes.set(key, mine.length === 0 ? null : mine.reduce((shape, r) => widen(shape, r.answer), emptyShape()));
  }
  return shapes.get(key) ?? null;
}

// Why `v` at `path` is not of `shape`, or null. A null stands for any value
// (tests answer null to see a view cope), and a value the recordings only
// ever hold as null, or a list they only hold empty, is not looked into.
function fault(v: unknown, shape: Shape, path: string): string | null {
  const kind = kindOf(v);
  if (kind === "null") return null;
  const given = [...shape.kinds].filter((k) => k !== "null");
  if (given.length === 0) return null;
  if (!shape.kinds.has(kind)) return `${path} is ${kind === "array" || kind === "object" ? `an ${kind}` : `a ${kind}`}, where the handler gives ${given.join(" or ")}`;
  if (kind === "array" && shape.items) {
    const items = v as unknown[];
    for (let i = 0; i < items.length; i += 1) {
      const wrong = fault(items[i], shape.items, `${path}[${i}]`);
      if (wrong) return wrong;
    }
  }
  if (kind === "object") {
    for (const [key, value] of Object.entries(v as Record<string, unknown>)) {
      const field = shape.fields.get(key);
      if (!field) return `${path}.${key} is a key the handler never gives (it gives ${[...shape.fields.keys()].join(", ")})`;
      const wrong = fault(value, field, `${path}.${key}`);
      if (wrong) return wrong;
    }
  }
  return null;
}

// Why a test's answer for `command` called with `args` is not one its
// handler gives, or null; null also for a call without recordings. The
// answer is read as the web view receives it: as JSON.
export function answerShapeFault(command: string, answer: unknown, args?: unknown): string | null {
  const shape = shapeFor(command, args);
  if (!shape || answer === undefined) return null;
  return fault(JSON.parse(JSON.stringify(answer)), shape, "answer");
}
