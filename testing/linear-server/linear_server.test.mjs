// The Linear tool server script against stand-ins on 127.0.0.1: a Linear
// endpoint (an SDK McpServer over streamable HTTP), the Linear bridge of the
// desktop program, and a `codex` program. Run with `node --test` once the
// resources/browser-tools packages are installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const tools = join(root, 'resources/browser-tools');
const script = join(tools, 'linear-server.mjs');
const sdk = (path) => import(pathToFileURL(join(tools, 'node_modules/@modelcontextprotocol/sdk/dist/esm', path)).href);
const { McpServer } = await sdk('server/mcp.js');
const { StreamableHTTPServerTransport } = await sdk('server/streamableHttp.js');
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');
const { z } = await import(pathToFileURL(join(tools, 'node_modules/zod/index.js')).href);

const listen = (server) => new Promise((r) => server.listen(0, '127.0.0.1', () => r(server.address().port)));
const body = (request) => new Promise((r) => { let t = ''; request.on('data', (c) => { t += c; }); request.on('end', () => r(t)); });

// Linear: one read tool and one write tool; records calls and bearer tokens.
async function fakeLinear() {
  const seen = { calls: [], bearers: new Set() };
  const http = createServer(async (request, response) => {
    seen.bearers.add(request.headers.authorization ?? '');
    const mcp = new McpServer({ name: 'linear', version: '1.0.0' });
    mcp.registerTool('list_issues', { description: 'Issues', annotations: { readOnlyHint: true } }, async () => {
      seen.calls.push('list_issues');
      return { content: [{ type: 'text', text: 'ENG-1' }] };
    });
    mcp.registerTool('create_issue', { description: 'New issue', inputSchema: { title: z.string() } }, async ({ title }) => {
      seen.calls.push(`create_issue:${title}`);
      return { content: [{ type: 'text', text: 'ENG-2' }] };
    });
    const transport = new StreamableHTTPServerTransport({ sessionIdGenerator: undefined });
    await mcp.connect(transport);
    const text = await body(request);
    await transport.handleRequest(request, response, text ? JSON.parse(text) : undefined);
  });
  const port = await listen(http);
  return { url: `http://127.0.0.1:${port}/mcp`, seen, close: () => http.close() };
}

// The desktop program's bridge: answers per method, records requests.
async function fakeBridge(answers) {
  const requests = [];
  const http = createServer(async (request, response) => {
    const call = JSON.parse(await body(request));
    requests.push({ ...call, authorization: request.headers.authorization });
    const answer = answers[call.method];
    const refused = answer === undefined || request.headers.authorization !== 'Bearer bridge-token';
    response.writeHead(refused ? 403 : 200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
    response.end(JSON.stringify(refused ? { error: 'Linear connection expired. Reconnect in Ostrel.' }
                                        : typeof answer === 'function' ? answer(call.params) : answer));
  });
  const port = await listen(http);
  return { url: `http://127.0.0.1:${port}/linear`, requests, close: () => http.close() };
}

function run(args, env) {
  return new Promise((r) => execFile(process.execPath, [script, ...args], { env, timeout: 20000 },
    (error, stdout) => r({ code: error ? error.code : 0, stdout })));
}

test('a turn lists Linear tools and calls a write only once the owner allowed it', async () => {
  const linear = await fakeLinear();
  let allow = true;
  const bridge = await fakeBridge({
    authorize: { source: 'direct', binding: null, runId: 'run-1' },
    credentials: { tokens: { access_token: 'linear-token', token_type: 'Bearer' } },
    review_write: () => ({ allowed: allow }),
  });
  const client = new Client({ name: 'runtime', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: process.execPath, args: [script],
    env: { PATH: process.env.PATH, OSTREL_LINEAR_URL: bridge.url, OSTREL_LINEAR_TOKEN: 'bridge-token',
           OSTREL_LINEAR_MCP_URL: linear.url },
  }));
  try {
    const listed = await client.listTools();
    assert.deepEqual(listed.tools.map((t) => t.name).sort(), ['create_issue', 'list_issues']);

    const read = await client.callTool({ name: 'list_issues', arguments: {} });
    assert.equal(read.content[0].text, 'ENG-1');
    assert.equal(bridge.requests.filter((r) => r.method === 'review_write').length, 0);

    const written = await client.callTool({ name: 'create_issue', arguments: { title: 'Fix' } });
    assert.equal(written.content[0].text, 'ENG-2');
    const review = bridge.requests.find((r) => r.method === 'review_write');
    assert.deepEqual(review.params, { tool: 'create_issue', arguments: { title: 'Fix' } });

    allow = false;
    const denied = await client.callTool({ name: 'create_issue', arguments: { title: 'Again' } });
    assert.equal(denied.isError, true);
    assert.deepEqual(linear.seen.calls, ['list_issues', 'create_issue:Fix']);
    assert.ok(linear.seen.bearers.has('Bearer linear-token'));
  } finally {
    await client.close();
    bridge.close();
    linear.close();
  }
});

test('discovery reports whether Codex has Linear among its tool servers', async () => {
  const folder = mkdtempSync(join(tmpdir(), 'ostrel-codex-'));
  const codex = join(folder, 'codex');
  const linear = await fakeLinear();
  writeFileSync(codex, `#!/bin/sh\n[ "$1 $2 $3" = "mcp list --json" ] || exit 2\n` +
    `echo '[{"name":"linear","enabled":true,"transport":{"type":"streamable_http","url":"${linear.url}"}}]'\n`);
  chmodSync(codex, 0o755);
  try {
    const env = { PATH: process.env.PATH, OSTREL_CODEX_PATH: codex, OSTREL_LINEAR_MCP_URL: linear.url };
    const found = await run(['discover', 'auto'], env);
    assert.equal(found.code, 0);
    assert.deepEqual(JSON.parse(found.stdout).codex, { available: true, listed: true, linear: true, name: 'linear' });
    const without = await run(['discover', 'auto'], { PATH: process.env.PATH });
    assert.equal(JSON.parse(without.stdout).codex.available, false);
    const throughCodex = await run(['connect', 'codex'], env);
    assert.equal(throughCodex.code, 1);
    assert.equal(throughCodex.stdout, '');
  } finally {
    linear.close();
  }
});

test('a direct connection reports the tools Linear offers and whether any of them writes', async () => {
  const linear = await fakeLinear();
  const saved = [];
  const bridge = await fakeBridge({
    credentials: {},
    save_credentials: (params) => { saved.push(params); return { saved: true }; },
  });
  try {
    // The stand-in asks for no sign-in, so the connection goes straight to its tools.
    const result = await run(['connect', 'direct'], {
      PATH: process.env.PATH, OSTREL_LINEAR_URL: bridge.url, OSTREL_LINEAR_TOKEN: 'bridge-token',
      OSTREL_LINEAR_MCP_URL: linear.url,
    });
    assert.equal(result.code, 0);
    assert.deepEqual(JSON.parse(result.stdout),
      { source: 'direct', toolCount: 2, access: 'read_write', binding: { endpoint: linear.url } });
  } finally {
    bridge.close();
    linear.close();
  }
});
