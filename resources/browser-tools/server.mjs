// The browser tool server of ostrel-desktop: a separate browser driven
// through Playwright MCP for one agent runtime session, served on stdio.
//
// It offers Playwright MCP's tools as they are. A tool on the fixed
// read-only list below runs at once; every other tool (navigation, clicks,
// typing, tabs, scripts, uploads, ...) runs only after the owner allowed
// it: the server first POSTs {tool, arguments, notice} to the review
// endpoint named by OSTREL_BROWSER_REVIEW_URL with the bearer token
// OSTREL_BROWSER_REVIEW_TOKEN, and goes ahead only on an answer with status
// 200 and `allowed` true. Anything else (a denial, a refusal, no answer)
// leaves the browser untouched and reaches the model as a failed tool call.
//
// The browser is the one at OSTREL_BROWSER_PATH, else /usr/bin/chromium,
// with a profile kept in memory; it runs headless when there is no display
// to show it on. OSTREL_BROWSER_NO_SANDBOX=1 turns Chromium's sandbox off,
// for test machines that run as root; the desktop program never sets it.
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { InMemoryTransport } from '@modelcontextprotocol/sdk/inMemory.js';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const { createConnection } = createRequire(import.meta.url)('@playwright/mcp');

const DEFAULT_BROWSER = '/usr/bin/chromium';
const NOTICE = 'Review this browser action before allowing.';
const DENIED = 'The owner did not allow this browser action, so it was not taken.';
const UNAVAILABLE = 'Browser review is unavailable, so the action was not taken.';

// Tools that only read the page or wait; they never change what the page
// is or does.
const READ_ONLY = new Set([
  'browser_console_messages',
  'browser_find',
  'browser_network_request',
  'browser_network_requests',
  'browser_snapshot',
  'browser_take_screenshot',
  'browser_wait_for',
]);

// The owner's decision on one call: true only for 200 with `allowed` true.
async function allowed(name, args) {
  const url = process.env.OSTREL_BROWSER_REVIEW_URL;
  const token = process.env.OSTREL_BROWSER_REVIEW_TOKEN;
  if (!url || !token) return null;
  let answer;
  try {
    answer = await fetch(url, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ tool: name, arguments: args ?? null, notice: NOTICE }),
    });
  } catch {
    return null;
  }
  const body = await answer.json().catch(() => null);
  if (answer.status !== 200 || body === null || typeof body !== 'object') return null;
  return body.allowed === true;
}

function failed(text, denied = false) {
  return { content: [{ type: 'text', text }], isError: true, ...(denied ? { denied: true } : {}) };
}

const headless = process.platform === 'linux' && !process.env.DISPLAY && !process.env.WAYLAND_DISPLAY;
const outputDir = mkdtempSync(join(tmpdir(), 'ostrel-browser-'));
const playwright = await createConnection({
  browser: {
    browserName: 'chromium',
    isolated: true,
    launchOptions: {
      executablePath: process.env.OSTREL_BROWSER_PATH || DEFAULT_BROWSER,
      headless,
      chromiumSandbox: process.env.OSTREL_BROWSER_NO_SANDBOX !== '1',
    },
  },
  outputDir,
});
const [inner, outer] = InMemoryTransport.createLinkedPair();
await playwright.connect(inner);
const browser = new Client({ name: 'ostrel_browser', version: '1.0.0' });
await browser.connect(outer);

const server = new Server({ name: 'ostrel_browser', version: '1.0.0' }, { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async (request) => browser.listTools(request.params ?? {}));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name, arguments: args } = request.params;
  if (!READ_ONLY.has(name)) {
    const decision = await allowed(name, args);
    if (decision === null) return failed(UNAVAILABLE);
    if (!decision) return failed(DENIED, true);
  }
  return browser.callTool({ name, arguments: args ?? {} });
});

let closing = false;
async function close() {
  if (closing) return;
  closing = true;
  await browser.close().catch(() => {});
  rmSync(outputDir, { recursive: true, force: true });
  process.exit(0);
}
const stdio = new StdioServerTransport();
stdio.onclose = close;
process.stdin.on('end', close);
process.on('SIGTERM', close);
process.on('SIGINT', close);
await server.connect(stdio);
