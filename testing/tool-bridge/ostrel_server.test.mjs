// The data tool server script against a real data tool bridge of the
// desktop program (ostrel-tool-bridge-peer), started from the bridge's own
// tool server entry, as an agent runtime would: an SDK Client over stdio.
// Run with `node --test` once the resources/browser-tools packages are
// installed; OSTREL_BIN_DIR names the build's bin folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { connect } from 'node:net';
import { createInterface } from 'node:readline';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bin = process.env.OSTREL_BIN_DIR ?? join(root, 'build/bin');
const tools = join(root, 'resources/browser-tools');
const sdk = (path) => import(pathToFileURL(join(tools, 'node_modules/@modelcontextprotocol/sdk/dist/esm', path)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const SCOPE = { inbox: 0, inboxCloud: 1, agentLocal: 2, agent: 3, reader: 4 };

// A bridge held by the peer program, and an MCP client on the data tool
// server its entry describes.
async function session(scope) {
  const peer = spawn(join(bin, 'ostrel-tool-bridge-peer'), [bin, String(scope)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: peer.stdout })[Symbol.asyncIterator]();
  const entry = JSON.parse((await lines.next()).value);
  const env = Object.fromEntries(entry.env.map(({ name, value }) => [name, value]));
  const client = new Client({ name: 'runtime', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: entry.command, args: entry.args, env }));
  return {
    entry,
    env,
    client,
    async say(line) {
      peer.stdin.write(`${line}\n`);
      assert.equal((await lines.next()).value, 'ok');
    },
    async close() {
      await client.close();
      peer.stdin.end();
      await new Promise((r) => peer.once('exit', r));
    },
  };
}

const names = (listed) => listed.tools.map((t) => t.name);
const post = (url, token, body, headers = {}) =>
  fetch(url, { method: 'POST', headers: { authorization: `Bearer ${token}`, ...headers }, body });

test('the entry names node, the script and exactly the two variables, URL first', async () => {
  const s = await session(SCOPE.reader);
  try {
    assert.equal(s.entry.name, 'ostrel_data');
    assert.match(s.entry.command, /\/node$/);
    assert.deepEqual(s.entry.args, [join(bin, 'resources/browser-tools/ostrel-server.mjs')]);
    assert.deepEqual(s.entry.env.map((e) => e.name), ['OSTREL_DATA_URL', 'OSTREL_DATA_TOKEN']);
    assert.match(s.env.OSTREL_DATA_URL, /^http:\/\/127\.0\.0\.1:\d+\/ostrel$/);
    assert.match(s.env.OSTREL_DATA_TOKEN, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  } finally {
    await s.close();
  }
});

test('tools/list keeps the order of each scope', async () => {
  const cases = [
    [SCOPE.reader, ['get_events', 'local_list_artifacts', 'get_selected_life_context']],
    [SCOPE.agentLocal, ['get_events', 'log_event', 'update_event', 'local_list_artifacts', 'get_selected_life_context']],
    [SCOPE.inbox, ['get_events', 'local_list_artifacts', 'get_selected_life_context']],
    [SCOPE.inboxCloud, ['search_people', 'get_events', 'local_list_artifacts', 'get_selected_life_context']],
    [SCOPE.agent, ['search_people', 'update_person', 'get_events', 'log_event', 'update_event', 'local_list_artifacts',
      'get_selected_life_context']],
  ];
  for (const [scope, expected] of cases) {
    const s = await session(scope);
    try {
      assert.deepEqual(names(await s.client.listTools()), expected, `scope ${scope}`);
    } finally {
      await s.close();
    }
  }
});

test('calls reach their family; refusals come back as failed tool calls', async () => {
  const s = await session(SCOPE.reader);
  try {
    const served = await s.client.callTool({ name: 'get_events', arguments: { from: '2026-01-01' } });
    assert.deepEqual(served.structuredContent, { arguments: { from: '2026-01-01' }, family: 'calendar', name: 'get_events' });
    assert.equal(served.isError, undefined);
    const cases = [
      ['log_event', 'This chat mode can read your calendar but not change it. Switch to Agent to save calendar changes.'],
      ['search_people', 'Only calendar tools are enabled for this connection'],
      ['get_ai_usage', 'AI usage is not available yet'],
    ];
    for (const [name, text] of cases) {
      const refused = await s.client.callTool({ name, arguments: {} });
      assert.equal(refused.isError, true, name);
      assert.deepEqual(refused.content, [{ type: 'text', text }], name);
    }
  } finally {
    await s.close();
  }
});

test('the guard: query, bearer, body bytes, a stalled body and HTTP/2 by curl', async () => {
  const s = await session(SCOPE.reader);
  const url = s.env.OSTREL_DATA_URL;
  const token = s.env.OSTREL_DATA_TOKEN;
  const list = JSON.stringify({ method: 'tools/list' });
  try {
    assert.equal((await post(`${url}?x=1`, token, list)).status, 200);
    assert.equal((await post(`${url}/`, token, list)).status, 403);
    assert.equal((await post(url, token.toUpperCase(), list)).status, 403);
    const refused = await fetch(url, { method: 'POST', headers: { authorization: `bearer ${token}` }, body: list });
    assert.equal(refused.status, 403);
    assert.deepEqual(await refused.json(), { error: 'Ostrel connection expired' });
    assert.equal(refused.headers.get('cache-control'), 'no-store');

    const padded = (size) => {
      const head = '{"method":"tools/call","params":{"name":"get_events","arguments":"';
      return head + 'a'.repeat(size - head.length - 3) + '"}}';
    };
    const fits = await post(url, token, padded(2_000_000));
    assert.equal(fits.status, 200);
    assert.equal((await fits.json()).structuredContent.arguments.length, 2_000_000 - 69);
    const over = await post(url, token, padded(2_000_001));
    assert.equal(over.status, 400);
    assert.deepEqual(await over.json(), { error: 'Invalid Ostrel request' });

    const port = new URL(url).port;
    const started = Date.now();
    const stalled = await new Promise((done) => {
      const socket = connect(Number(port), '127.0.0.1', () => {
        socket.write(`POST /ostrel HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer ${token}\r\nContent-Length: 20\r\n\r\n{"method"`);
      });
      let got = '';
      socket.on('data', (chunk) => { got += chunk; });
      socket.on('close', () => done(got));
    });
    assert.ok(Date.now() - started >= 4900, `answered after ${Date.now() - started} ms`);
    assert.match(stalled, /^HTTP\/1\.1 400/);
    assert.match(stalled, /\{"error":"Invalid Ostrel request"\}$/);

    const curl = await new Promise((done, fail) => execFile('curl', ['-s', '--http2-prior-knowledge', '-w', '\n%{http_version} %{http_code}',
      '-H', `authorization: Bearer ${token}`, '--data-binary', list, url], (error, out) => (error ? fail(error) : done(out))));
    const [body, status] = curl.split('\n');
    assert.equal(status, '2 200');
    assert.ok(JSON.parse(body).tools.some((t) => t.name === 'get_selected_life_context'));
  } finally {
    await s.close();
  }
});

test('after cancel, end-turn or bump-generation the bridge answers 403', async () => {
  const cases = [
    ['cancel', 'No active Ostrel turn'],
    ['end-turn', 'No active Ostrel turn'],
    ['bump-generation', 'Ostrel connection expired'],
  ];
  for (const [line, text] of cases) {
    const s = await session(SCOPE.reader);
    try {
      await s.say(line);
      const refused = await s.client.callTool({ name: 'get_events', arguments: {} });
      assert.equal(refused.isError, true, line);
      assert.deepEqual(refused.content, [{ type: 'text', text }], line);
      await assert.rejects(s.client.listTools(), (error) => error.message.includes(text), line);
      const direct = await post(s.env.OSTREL_DATA_URL, s.env.OSTREL_DATA_TOKEN, JSON.stringify({ method: 'tools/list' }));
      assert.equal(direct.status, 403, line);
    } finally {
      await s.close();
    }
  }
});
