// A scripted agent runtime for the client's tests, built on the Agent Client
// Protocol SDK. It speaks the protocol on its standard input and output and
// does what `scenario.json` in its folder asks (the folder is ACP_PEER_DIR,
// else the working folder: the launch clears the environment, so the test
// support's launcher sets it). Every message it receives is appended to
// `received.jsonl` there, one JSON value per line, before it is handled;
// its environment, arguments and working folder go to `started.json`.
//
// scenario.json (every member optional):
//   protocolVersion   the initialize answer's version (default 1)
//   initialize        members laid over the initialize answer
//   authMethods       the initialize answer's auth methods
//   images, steering  capabilities announced by initialize
//   authenticateError answer authenticate with an error
//   session           the session/new answer (default {"sessionId": "peer-session"})
//   sessionError      answer session/new with an error
//   setMode           "error" to refuse session/set_mode
//   setModel          the session/set_model answer, or "error"
//   setConfigOption   answers of session/set_config_option by "configId=value", configId
//                     or "*" (the first found), or "error"
//   steering          {"ack": "injected"|"startedNewTurn"|"refused"|"error"|"never", "delayMs": n,
//                      "extra": {...} more members of the answer}
//   grandchild        start a `sleep` that writes its pid to grandchild.pid
//   onTerm            on the terminate signal, append "terminated" to notes.txt and exit
//   finishOnTerm      on the terminate signal, finish the steps begun by "later", then
//                     close the output once all of it is written, and exit
//   turns             a list of step lists, one per prompt (the last repeats)
//   during            {method: [steps]}: steps run before the answer to "initialize",
//                     "session/new", "session/set_mode" or "session/set_model"
// A step is one of:
//   {"chunk": text}  {"thought": text}  {"plan": true}
//   {"tool": {...tool call}}  {"toolUpdate": {...}}
//   {"update": {...}, "sessionId": id}       a raw session update
//   {"permission": {"toolCall": {...}, "options": [...]}, "sessionId": id, "noteAnswer": true}
//       (with noteAnswer: once answered, append "answered <toolCallId> <optionId
//       or outcome>" to notes.txt)
//   {"note": text}                           append the text and a line break to notes.txt
//   {"waitNote": text}                       wait until a line of notes.txt begins with the text
//       (another runtime sharing the folder may write it)
//   {"link": {"path": p, "target": t}}       replace the file p with a symbolic link to t
//   {"write": {"path": p, "text": t}}        write the file p anew with the text t
//   {"raw": value, "awaitAnswer": true, "noteAnswer": true}
//       a message written as it is (with awaitAnswer: a request, the next step
//       waiting until the client answers its id once more; with noteAnswer
//       the answer is noted as a permission step's is)
//   {"lineInTwo": value, "cut": n, "pauseMs": n}
//       a message written as it is, its line's first n bytes, the rest n ms
//       later (only where nothing else is written meanwhile)
//   {"rawTogether": [value, ...]}
//       messages written as they are, in one write, so that the client reads
//       them all at once (only as a turn's first steps, before anything else
//       is written in it)
//   {"holdInputMs": n}                       read none of the input for n ms from now
//   {"sleepMs": n}  {"waitSteers": n}  {"waitCancel": true, "cleanupMs": n}
//       (with cleanupMs: after the cancel, wait n ms and append "cleaned up"
//       to notes.txt before answering "cancelled")
//   {"exit": code}  {"hang": true}
//   {"later": [steps], "ms": n}  the steps, begun n ms (default 50) after this
//       one whatever the turn does meanwhile (so they may come after its answer)
//   {"stop": reason, "usage": {...}}  {"error": {"code", "message"}}
//   {"mcp": {"server": name, "tool": name, "arguments": {...}, "say": true}}
//       calls a tool of the tool server of that name among the last
//       session/new's `mcpServers`, started once with the Model Context
//       Protocol SDK's stdio client as a runtime starts it (without "tool":
//       lists its tools). What came back, or the client's error, is appended
//       to `mcp.jsonl`; with "say" its text items are also sent as a chunk.
import { spawn } from "node:child_process";
import { appendFileSync, existsSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Readable, Writable } from "node:stream";

import * as acp from "@agentclientprotocol/sdk";

const dir = process.env.ACP_PEER_DIR || process.cwd();
let scenario = {};
try {
  scenario = JSON.parse(readFileSync(join(dir, "scenario.json"), "utf8"));
} catch {
  scenario = {};
}
const received = join(dir, "received.jsonl");
writeFileSync(
  join(dir, "started.json"),
  JSON.stringify({ env: process.env, argv: process.argv.slice(2), cwd: process.cwd() }),
);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const forever = () => new Promise(() => {});

// Waiters for conditions on what has arrived.
let steersReceived = 0;
const answers = [];  // the client's answers to requests, in order
let cancelled = false;
const waiters = new Set();
function wake() {
  for (const check of [...waiters]) check();
}
function until(test) {
  return new Promise((resolve) => {
    const check = () => {
      if (test()) {
        waiters.delete(check);
        resolve();
      }
    };
    waiters.add(check);
    check();
  });
}

// Output: the SDK's messages and raw ones go through one queue, in order.
// Input passes a gate that "holdInputMs" closes for a while, as a busy
// runtime leaves its input unread: what the client writes meanwhile waits
// in the pipe.
let inputHeld = null;
const input = Readable.toWeb(process.stdin).pipeThrough(
  new TransformStream({
    async transform(chunk, controller) {
      while (inputHeld) await inputHeld;
      controller.enqueue(chunk);
    },
  }),
);
const ndjson = acp.ndJsonStream(Writable.toWeb(process.stdout), input);
let enqueue;
let closeOutput;
let terminating = false;
const merged = new ReadableStream({
  start(controller) {
    enqueue = (message) => controller.enqueue(message);
    closeOutput = () => controller.close();
  },
});
merged
  .pipeTo(ndjson.writable)
  .catch(() => {})
  .then(() => {
    if (terminating) process.exit(0);
  });
const writable = new WritableStream({
  write(message) {
    enqueue(message);
  },
});

// Input: logged before the SDK sees it.
const readable = ndjson.readable.pipeThrough(
  new TransformStream({
    transform(message, controller) {
      appendFileSync(received, JSON.stringify(message) + "\n");
      if (message && message.method === "session/cancel") cancelled = true;
      if (message && message.method === "_session/steering") steersReceived += 1;
      if (message && !("method" in message) && "id" in message) answers.push(message);
      wake();
      controller.enqueue(message);
    },
  }),
);

const notes = join(dir, "notes.txt");
if (scenario.onTerm) {
  process.on("SIGTERM", () => {
    appendFileSync(notes, "terminated\n");
    process.exit(0);
  });
}

// Steps begun by "later" and not finished yet.
let laterRunning = 0;
if (scenario.finishOnTerm) {
  process.on("SIGTERM", async () => {
    if (terminating) return;
    terminating = true;
    await until(() => laterRunning === 0);
    closeOutput();
  });
}

if (scenario.grandchild) {
  const child = spawn("sleep", ["1000"], { stdio: "ignore" });
  writeFileSync(join(dir, "grandchild.pid"), String(child.pid));
}

const sessionAnswer = scenario.session ?? { sessionId: "peer-session" };
const sessionId = () => (typeof sessionAnswer.sessionId === "string" ? sessionAnswer.sessionId : "peer-session");
let prompts = 0;

// Tool servers of the session, started on their first use. The SDK is the
// one shipped with the program's tool server scripts.
let mcpServers = [];
const mcpClients = new Map();
const mcpSdk = join(dirname(fileURLToPath(import.meta.url)),
  "../../resources/browser-tools/node_modules/@modelcontextprotocol/sdk/dist/esm");

async function mcpClient(name) {
  if (mcpClients.has(name)) return mcpClients.get(name);
  const entry = mcpServers.find((server) => server && server.name === name);
  if (!entry) throw new Error(`no tool server ${name}`);
  const { Client } = await import(pathToFileURL(join(mcpSdk, "client/index.js")).href);
  const { StdioClientTransport } = await import(pathToFileURL(join(mcpSdk, "client/stdio.js")).href);
  const env = Object.fromEntries((entry.env ?? []).map(({ name: key, value }) => [key, value]));
  const client = new Client({ name: "ostrel-acp-peer", version: "1.0.0" });
  await client.connect(new StdioClientTransport({ command: entry.command, args: entry.args ?? [], env }));
  mcpClients.set(name, client);
  return client;
}

async function mcpStep(client, step) {
  let outcome;
  try {
    const tools = await mcpClient(step.server);
    const call = { name: step.tool, arguments: step.arguments ?? {} };
    // A write may wait for the owner's review, which allows 105 seconds.
    outcome = step.tool
      ? { result: await tools.callTool(call, undefined, { timeout: 300000 }) }
      : { result: await tools.listTools() };
  } catch (error) {
    outcome = { error: String(error && error.message ? error.message : error) };
  }
  const line = { server: step.server, tool: step.tool ?? null, ...outcome };
  appendFileSync(join(dir, "mcp.jsonl"), JSON.stringify(line) + "\n");
  if (step.say) {
    const items = outcome.result && Array.isArray(outcome.result.content) ? outcome.result.content : [];
    const text = items.filter((item) => item.type === "text").map((item) => item.text).join("\n");
    const said = text || outcome.error || "";
    await update(client, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: said } });
  }
}

function fail(code = -32603, message = "refused by the scenario") {
  throw new acp.RequestError(code, message);
}

function update(client, body, session = sessionId()) {
  return client.notify("session/update", { sessionId: session, update: body });
}

async function runStep(client, step) {
  if ("chunk" in step) {
    await update(client, { sessionUpdate: "agent_message_chunk", content: { type: "text", text: step.chunk } });
  } else if ("thought" in step) {
    await update(client, { sessionUpdate: "agent_thought_chunk", content: { type: "text", text: step.thought } });
  } else if ("plan" in step) {
    await update(client, { sessionUpdate: "plan", entries: [{ content: "Look", priority: "high", status: "pending" }] });
  } else if ("tool" in step) {
    await update(client, { sessionUpdate: "tool_call", ...step.tool });
  } else if ("toolUpdate" in step) {
    await update(client, { sessionUpdate: "tool_call_update", ...step.toolUpdate });
  } else if ("update" in step) {
    await update(client, step.update, step.sessionId ?? sessionId());
  } else if ("permission" in step) {
    const answer = await client
      .request("session/request_permission", { sessionId: step.sessionId ?? sessionId(), ...step.permission })
      .catch(() => null);
    if (step.noteAnswer) {
      const outcome = answer && answer.outcome ? answer.outcome.optionId ?? answer.outcome.outcome : "none";
      appendFileSync(notes, `answered ${step.permission.toolCall?.toolCallId} ${outcome}\n`);
    }
  } else if ("note" in step) {
    appendFileSync(notes, step.note + "\n");
  } else if ("waitNote" in step) {
    // Nothing this runtime receives tells of another's notes: they are looked at.
    const noted = () =>
      existsSync(notes) && readFileSync(notes, "utf8").split("\n").some((line) => line.startsWith(step.waitNote));
    while (!noted()) await sleep(10);
  } else if ("link" in step) {
    rmSync(step.link.path, { force: true });
    symlinkSync(step.link.target, step.link.path);
  } else if ("write" in step) {
    writeFileSync(step.write.path, step.write.text);
  } else if ("raw" in step) {
    const answered = () => answers.filter((answer) => answer.id === step.raw.id);
    const before = answered().length;
    enqueue(step.raw);
    if (step.awaitAnswer) {
      await until(() => answered().length > before);
      if (step.noteAnswer) {
        const answer = answered()[before].result;
        const outcome = answer && answer.outcome ? answer.outcome.optionId ?? answer.outcome.outcome : "none";
        appendFileSync(notes, `answered ${step.raw.params?.toolCall?.toolCallId} ${outcome}\n`);
      }
    }
  } else if ("lineInTwo" in step) {
    // One message written as a line begun, its first `cut` bytes, and ended
    // `pauseMs` later; nothing else is written meanwhile.
    const line = JSON.stringify(step.lineInTwo) + "\n";
    process.stdout.write(line.slice(0, step.cut));
    await sleep(step.pauseMs);
    process.stdout.write(line.slice(step.cut));
  } else if ("rawTogether" in step) {
    process.stdout.write(step.rawTogether.map((message) => JSON.stringify(message) + "\n").join(""));
  } else if ("holdInputMs" in step) {
    const held = sleep(step.holdInputMs).then(() => {
      if (inputHeld === held) inputHeld = null;
    });
    inputHeld = held;
  } else if ("sleepMs" in step) {
    await sleep(step.sleepMs);
  } else if ("waitSteers" in step) {
    await until(() => steersReceived >= step.waitSteers);
  } else if ("waitCancel" in step) {
    await until(() => cancelled);
    if (step.cleanupMs !== undefined) {
      await sleep(step.cleanupMs);
      appendFileSync(notes, "cleaned up\n");
    }
    return { stopReason: "cancelled" };
  } else if ("later" in step) {
    laterRunning += 1;
    setTimeout(async () => {
      try {
        for (const next of step.later) await runStep(client, next);
      } finally {
        laterRunning -= 1;
        wake();
      }
    }, step.ms ?? 50);
  } else if ("exit" in step) {
    process.exit(step.exit);
  } else if ("hang" in step) {
    await forever();
  } else if ("stop" in step) {
    const answer = { stopReason: step.stop };
    if (step.usage) answer.usage = step.usage;
    return answer;
  } else if ("error" in step) {
    fail(step.error.code, step.error.message);
  } else if ("mcp" in step) {
    await mcpStep(client, step.mcp);
  }
  return null;
}

async function before(method, client) {
  const steps = scenario.during && Array.isArray(scenario.during[method]) ? scenario.during[method] : [];
  for (const step of steps) await runStep(client, step);
}
function configAnswer(params) {
  const answers = scenario.setConfigOption;
  if (answers === "error") fail();
  if (answers && typeof answers === "object") {
    const answer = answers[`${params.configId}=${params.value}`] ?? answers[params.configId] ?? answers["*"];
    if (answer === "error") fail();
    if (answer) return answer;
  }
  return { configOptions: [] };
}

const app = acp
  .agent({ name: "ostrel-acp-peer" })
  .onRequest("initialize", async ({ client }) => {
    await before("initialize", client);
    const answer = {
      protocolVersion: scenario.protocolVersion ?? 1,
      agentCapabilities: { promptCapabilities: { image: scenario.images === true } },
      authMethods: scenario.authMethods ?? [],
    };
    if (scenario.steering) answer._meta = { steering: { supported: true } };
    return { ...answer, ...(scenario.initialize ?? {}) };
  })
  .onRequest("authenticate", () => {
    if (scenario.authenticateError) fail();
    return {};
  })
  .onRequest("session/new", async ({ client, params }) => {
    await before("session/new", client);
    if (scenario.sessionError) fail();
    mcpServers = Array.isArray(params?.mcpServers) ? params.mcpServers : [];
    return sessionAnswer;
  })
  .onRequest("session/set_mode", async ({ client }) => {
    await before("session/set_mode", client);
    if (scenario.setMode === "error") fail();
    return {};
  })
  .onRequest("session/set_config_option", ({ params }) => configAnswer(params))
  .onRequest("session/prompt", async ({ client }) => {
    const turns = scenario.turns ?? [[{ chunk: "Hello" }, { stop: "end_turn" }]];
    const steps = turns[Math.min(prompts, turns.length - 1)] ?? [];
    prompts += 1;
    cancelled = false;
    for (const step of steps) {
      const answer = await runStep(client, step);
      if (answer) return answer;
    }
    return { stopReason: "end_turn" };
  })
  .onNotification("session/cancel", () => {})
  // Methods the SDK does not know: the model switch and steering.
  .onRequest("session/set_model", (params) => params, async ({ client }) => {
    await before("session/set_model", client);
    if (scenario.setModel === "error") fail();
    return scenario.setModel ?? {};
  })
  .onRequest("_session/steering", (params) => params, async () => {
    const steering = scenario.steering ?? {};
    const ack = typeof steering === "object" ? steering.ack ?? "injected" : "injected";
    if (ack === "never") await forever();
    if (steering.delayMs) await sleep(steering.delayMs);
    if (ack === "error") fail();
    return { outcome: ack, ...(steering.extra ?? {}) };
  });

const connection = app.connect({ writable, readable });
const closeTools = () => Promise.allSettled([...mcpClients.values()].map((tools) => tools.close()));
connection.closed.then(
  () => closeTools().then(() => process.exit(0)),
  () => closeTools().then(() => process.exit(0)),
);
