// The back end's argument rules for the tests' stand-in bridge: a call the
// desktop router would refuse (an unknown command, a missing required key, a
// value of the wrong kind) is refused here with the router's own text.
//
// The stand-in is stricter in one way: the router drops a key its command
// does not take without a word, so a misspelt optional key (`modelId` for
// `model`) would lose the owner's choice unseen. The stand-in refuses such a
// key, at the top and inside the fields of an object argument.
//
// The rules come from the command list itself: `command_rules.json` is
// written by `ostrel-command-rules` and the desktop tests hold it equal to
// the list. Shell commands ("plugin:<module>|<command>") are not in the list
// and pass unchecked.

// A missing file fails every test at this import; write it with
// build/bin/ostrel-command-rules > web/test/command_rules.json
import commandRules from "./command_rules.json";

type Kind = string | { word: string[] } | { array: Kind } | { tuple: Kind[] } | { object: Param[] };

interface Param {
  key: string;
  kind: Kind;
  optional: boolean;
}

interface CommandRules {
  execution: "sync" | "async";
  params: Param[];
}

const rules = (commandRules as unknown as { commands: Record<string, CommandRules> }).commands;

export function knownCommand(command: string): boolean {
  return Object.hasOwn(rules, command);
}

// ---- the router's texts ----

const kUint64Max = 18446744073709551615n;
const kInt64Min = -9223372036854775808n;

// JSON.stringify writes an integral number below 1e21 without a point or an
// exponent, and the back end reads such a number as an integer.
function isInteger(v: unknown): v is number {
  return typeof v === "number" && Number.isInteger(v) && Math.abs(v) < 1e21 &&
    BigInt(v) <= kUint64Max && BigInt(v) >= kInt64Min;
}

function floatText(v: number): string {
  if (Number.isInteger(v) && Math.abs(v) < 1e16) return v.toFixed(1);
  return String(v);
}

function found(v: unknown): string {
  if (v === null) return "null";
  if (typeof v === "boolean") return `boolean \`${v}\``;
  if (typeof v === "number") return isInteger(v) ? `integer \`${BigInt(v)}\`` : `floating point \`${floatText(v)}\``;
  if (typeof v === "string") return `string ${JSON.stringify(v)}`;
  if (Array.isArray(v)) return "sequence";
  return "map";
}

const kScalarWanted: Record<string, string> = {
  text: "a string",
  flag: "a boolean",
  uint32: "u32",
  int32: "i32",
  uint64: "u64",
  int64: "i64",
  number: "f64",
  json: "any valid JSON value",
  uuid: "a UUID",
};

function wanted(k: Kind): string {
  if (typeof k === "string") return kScalarWanted[k] ?? "a value";
  if ("word" in k) return "one of " + k.word.map((w) => `\`${w}\``).join(", ");
  if ("array" in k) return "a sequence";
  if ("tuple" in k) return `a tuple of size ${k.tuple.length}`;
  return "struct with fields " + k.object.map((f) => `\`${f.key}\``).join(", ");
}

const invalidType = (v: unknown, k: Kind) => `invalid type: ${found(v)}, expected ${wanted(k)}`;
const invalidValue = (v: unknown, k: Kind) => `invalid value: ${found(v)}, expected ${wanted(k)}`;

const kIntegerRanges: Record<string, [bigint, bigint]> = {
  uint32: [0n, 4294967295n],
  int32: [-2147483648n, 2147483647n],
  uint64: [0n, kUint64Max],
  int64: [kInt64Min, 9223372036854775807n],
};

const kUuid = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

// The reason a value does not convert to its kind, as the router words it; null when it converts.
function check(v: unknown, k: Kind): string | null {
  if (typeof k === "string") {
    switch (k) {
      case "text":
        return typeof v === "string" ? null : invalidType(v, k);
      case "flag":
        return typeof v === "boolean" ? null : invalidType(v, k);
      case "number":
        return typeof v === "number" ? null : invalidType(v, k);
      case "json":
        return null;
      case "uuid":
        if (typeof v !== "string") return invalidType(v, k);
        return kUuid.test(v) ? null : invalidValue(v, k);
      default: {
        const range = kIntegerRanges[k];
        if (!range) throw new Error(`The command rules name an unknown kind ${k}`);
        if (!isInteger(v)) return invalidType(v, k);
        const n = BigInt(v);
        return n < range[0] || n > range[1] ? invalidValue(v, k) : null;
      }
    }
  }
  if ("word" in k) {
    if (typeof v !== "string") return invalidType(v, k);
    return k.word.includes(v) ? null : invalidValue(v, k);
  }
  if ("array" in k) {
    if (!Array.isArray(v)) return invalidType(v, k);
    for (const item of v) {
      const wrong = check(item, k.array);
      if (wrong) return wrong;
    }
    return null;
  }
  if ("tuple" in k) {
    if (!Array.isArray(v)) return invalidType(v, k);
    if (v.length !== k.tuple.length) return invalidValue(v, k);
    for (let i = 0; i < v.length; i += 1) {
      const wrong = check(v[i], k.tuple[i]);
      if (wrong) return wrong;
    }
    return null;
  }
  if (v === null || typeof v !== "object" || Array.isArray(v)) return invalidType(v, k);
  const fields = v as Record<string, unknown>;
  for (const field of k.object) {
    const present = Object.hasOwn(fields, field.key);
    if (field.optional && (!present || fields[field.key] === null)) continue;
    if (!present) return invalidValue(v, k);
    const wrong = check(fields[field.key], field.kind);
    if (wrong) return wrong;
  }
  return null;
}

// The arguments as the web view sends them: as JSON, so keys holding
// `undefined` are left out.
function sent(args: unknown): Record<string, unknown> {
  const payload: unknown = JSON.parse(JSON.stringify(args === undefined ? {} : args) ?? "null");
  return payload !== null && typeof payload === "object" && !Array.isArray(payload)
    ? (payload as Record<string, unknown>)
    : {};
}

// The text with which the desktop router refuses `command` called with
// `args`, or null when it takes the call.
export function routerRefusal(command: string, args: unknown): string | null {
  if (command.startsWith("plugin:")) return null;
  const entry = rules[command];
  if (!entry) return `Command ${command} not found`;
  const values = sent(args);
  for (const param of entry.params) {
    const wrap = (detail: string) => `invalid args \`${param.key}\` for command \`${command}\`: ${detail}`;
    if (!Object.hasOwn(values, param.key)) {
      if (param.optional) continue;
      return wrap(`command ${command} missing required key ${param.key}`);
    }
    const value = values[param.key];
    if (value === null && (param.optional || param.kind !== "json")) {
      if (param.optional) continue;
      return wrap(invalidType(value, param.kind));
    }
    const wrong = check(value, param.kind);
    if (wrong) return wrap(wrong);
  }
  return null;
}

// The path of the first key in `v` that kind `k` does not take, or null.
function unknownIn(v: unknown, k: Kind, path: string): string | null {
  if (typeof k === "string" || "word" in k) return null;
  if ("array" in k) {
    if (!Array.isArray(v)) return null;
    for (let i = 0; i < v.length; i += 1) {
      const wrong = unknownIn(v[i], k.array, `${path}[${i}]`);
      if (wrong) return wrong;
    }
    return null;
  }
  if ("tuple" in k) {
    if (!Array.isArray(v)) return null;
    for (let i = 0; i < v.length && i < k.tuple.length; i += 1) {
      const wrong = unknownIn(v[i], k.tuple[i], `${path}[${i}]`);
      if (wrong) return wrong;
    }
    return null;
  }
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  for (const [key, value] of Object.entries(v as Record<string, unknown>)) {
    const field = k.object.find((f) => f.key === key);
    if (!field) return `${path}.${key}`;
    const wrong = unknownIn(value, field.kind, `${path}.${key}`);
    if (wrong) return wrong;
  }
  return null;
}

// The stand-in's refusal of a key that `command` does not take, which the
// router would drop; null when every key is one the command reads.
export function unknownKeyRefusal(command: string, args: unknown): string | null {
  if (command.startsWith("plugin:")) return null;
  const entry = rules[command];
  if (!entry) return null;
  const takes = entry.params.map((p) => p.key);
  for (const [key, value] of Object.entries(sent(args))) {
    const param = entry.params.find((p) => p.key === key);
    const wrong = param ? unknownIn(value, param.kind, key) : key;
    if (wrong) {
      const list = takes.length > 0 ? takes.map((t) => `\`${t}\``).join(", ") : "no arguments";
      return `unknown key \`${wrong}\` for command \`${command}\`: the back end drops it without a word; the command takes ${list}`;
    }
  }
  return null;
}

// What the stand-in refuses: what the router refuses, and a key the command does not take.
export function refusal(command: string, args: unknown): string | null {
  return routerRefusal(command, args) ?? unknownKeyRefusal(command, args);
}
