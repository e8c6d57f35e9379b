// The browser tool server script with Playwright MCP on Debian's Chromium
// (headless, without its sandbox), against stand-ins on 127.0.0.1: the
// review endpoint of the desktop program and a web page. An SDK Client runs
// the script over stdio, as an agent runtime would. Run with `node --test`
// once the resources/browser-tools packages are installed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const tools = join(root, 'resources/browser-tools');
const sdk = (path) => import(pathToFileURL(join(tools, 'node_modules/@modelcontextprotocol/sdk/dist/esm', path)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const TOKEN = '6f9d2a1c-3b4e-4d5f-8a6b-7c8d9e0f1a2b';
const listen = (server) => new Promise((r) => server.listen(0, '127.0.0.1', () => r(server.address().port)));
const readBody = (request) => new Promise((r) => { let t = ''; request.on('data', (c) => { t += c; }); request.on('end', () => r(t)); });

// Everything the stand-ins saw, in the order they saw it.
function journal() {
  const seen = [];
  return { seen, note: (entry) => seen.push(entry) };
}

// The review endpoint: answers each review with `answer(body)` = [status, body].
async function reviewEndpoint(log, answer) {
  const http = createServer(async (request, response) => {
    const body = JSON.parse(await readBody(request));
    log.note({ at: 'review', tool: body.tool, arguments: body.arguments, notice: body.notice,
               authorization: request.headers.authorization, path: request.url });
    const [status, reply] = answer(body);
    response.writeHead(status, { 'content-type': 'application/json', 'cache-control': 'no-store' });
    response.end(JSON.stringify(reply));
  });
  const port = await listen(http);
  return { url: `http://127.0.0.1:${port}/review`, close: () => http.close() };
}

// A page that records each load (the browser's own favicon requests aside).
async function page(log) {
  const http = createServer((request, response) => {
    if (request.url !== '/favicon.ico') log.note({ at: 'page', path: request.url });
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end('<title>Stand-in</title><h1>Loaded</h1>');
  });
  const port = await listen(http);
  return { url: `http://127.0.0.1:${port}/page`, close: () => http.close() };
}

async function session(reviewUrl) {
  const client = new Client({ name: 'runtime', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: process.execPath,
    args: [join(tools, 'server.mjs')],
    env: { PATH: process.env.PATH, HOME: process.env.HOME ?? '/tmp', OSTREL_BROWSER_REVIEW_URL: reviewUrl,
           OSTREL_BROWSER_REVIEW_TOKEN: TOKEN, OSTREL_BROWSER_NO_SANDBOX: '1' },
  }));
  return client;
}

const text = (result) => result.content.map((c) => c.text ?? '').join('\n');

test('the browser tools are Playwright MCP\'s, reads run unasked, a navigation waits for the review', async () => {
  const log = journal();
  const site = await page(log);
  const review = await reviewEndpoint(log, () => [200, { allowed: true }]);
  const client = await session(review.url);
  try {
    const names = (await client.listTools()).tools.map((t) => t.name);
    for (const name of ['browser_navigate', 'browser_click', 'browser_snapshot', 'browser_type']) {
      assert.ok(names.includes(name), name);
    }
    const navigated = await client.callTool({ name: 'browser_navigate', arguments: { url: site.url } });
    assert.notEqual(navigated.isError, true, text(navigated));
    assert.deepEqual(log.seen.map((e) => e.at), ['review', 'page']);
    assert.deepEqual(log.seen[0], { at: 'review', tool: 'browser_navigate', arguments: { url: site.url },
      notice: 'Review this browser action before allowing.', authorization: `Bearer ${TOKEN}`, path: '/review' });

    const snapshot = await client.callTool({ name: 'browser_snapshot', arguments: {} });
    assert.notEqual(snapshot.isError, true, text(snapshot));
    assert.match(text(snapshot), /Stand-in/);
    assert.equal(log.seen.filter((e) => e.at === 'review').length, 1, 'a read asks nobody');
  } finally {
    await client.close();
    review.close();
    site.close();
  }
});

test('a navigation the review does not allow leaves the page unloaded', async () => {
  // [what the review endpoint answers, whether the owner decided]
  const cases = [
    ['denied', () => [200, { allowed: false }], true],
    ['allowed as text', () => [200, { allowed: 'true' }], true],
    ['refused', () => [403, { allowed: false }], false],
    ['too many reviews', () => [429, { allowed: false }], false],
    ['broken answer', () => [500, { allowed: true }], false],
  ];
  const log = journal();
  const site = await page(log);
  let current;
  const review = await reviewEndpoint(log, (body) => current(body));
  const client = await session(review.url);
  try {
    for (const [label, answer, decided] of cases) {
      current = answer;
      const result = await client.callTool({ name: 'browser_navigate', arguments: { url: site.url } });
      assert.equal(result.isError, true, label);
      assert.match(text(result), decided ? /did not allow/ : /unavailable/, label);
      assert.equal(result.denied === true, decided, label);
    }
    assert.equal(log.seen.filter((e) => e.at === 'page').length, 0);
    assert.equal(log.seen.filter((e) => e.at === 'review').length, cases.length);
    const snapshot = await client.callTool({ name: 'browser_snapshot', arguments: {} });
    assert.doesNotMatch(text(snapshot), /Stand-in/);
  } finally {
    await client.close();
    review.close();
    site.close();
  }
});

test('without a reachable review endpoint nothing is navigated', async () => {
  const log = journal();
  const site = await page(log);
  const gone = await reviewEndpoint(log, () => [200, { allowed: true }]);
  gone.close();
  const client = await session(gone.url);
  try {
    const result = await client.callTool({ name: 'browser_navigate', arguments: { url: site.url } });
    assert.equal(result.isError, true);
    assert.match(text(result), /unavailable/);
    assert.equal(log.seen.length, 0);
  } finally {
    await client.close();
    site.close();
  }
});
