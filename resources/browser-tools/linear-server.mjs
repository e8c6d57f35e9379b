// The Linear tool server of ostrel-desktop.
//
//   node linear-server.mjs                     a tool server on stdio for one agent turn
//   node linear-server.mjs discover auto       prints how Linear can be reached here
//   node linear-server.mjs connect <source>    connects ("auto", "direct" or "codex") and
//                                              prints {source, toolCount, access, binding}
//
// It reaches the desktop program only through the Linear bridge named by
// OSTREL_LINEAR_URL and OSTREL_LINEAR_TOKEN: "authorize" and "credentials"
// give the saved connection, "save_credentials" keeps what Linear's sign-in
// gave, "open_authorization" opens Linear's sign-in page in the owner's
// browser, and "review_write" asks the owner before any tool that does not
// declare itself read-only is called. A refused review is answered to the
// model as a failed tool call; nothing is sent to Linear.
import { createServer } from 'node:http';
import { execFile } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';

const LINEAR_ENDPOINT = process.env.OSTREL_LINEAR_MCP_URL ?? 'https://mcp.linear.app/mcp';
const EXPIRED = 'Linear connection expired. Reconnect in Ostrel.';
const SIGN_IN_LIMIT_MS = 280_000;
const CODEX_LIMIT_MS = 20_000;
const TOOL_NAME = /^[A-Za-z0-9_]{0,69}$/;

// One call of the Linear bridge; any refusal ends as the bridge's sentence.
async function bridge(method, params = null) {
  const url = process.env.OSTREL_LINEAR_URL;
  const token = process.env.OSTREL_LINEAR_TOKEN;
  if (!url || !token) throw new Error(EXPIRED);
  const answer = await fetch(url, {
    method: 'POST',
    headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ method, params }),
  });
  const body = await answer.json().catch(() => null);
  if (!answer.ok) throw new Error(body?.error ?? EXPIRED);
  return body;
}

// The sign-in state of a direct connection, kept as one credentials object
// {client, tokens} that the bridge stores for the desktop program.
class BridgeAuth {
  constructor(credentials, redirectUrl) {
    this.credentials = credentials && typeof credentials === 'object' ? { ...credentials } : {};
    this.redirect = redirectUrl;
    this.verifier = undefined;
  }
  get redirectUrl() { return this.redirect; }
  get clientMetadata() {
    return {
      client_name: 'Ostrel',
      redirect_uris: this.redirect ? [this.redirect] : [],
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      token_endpoint_auth_method: 'none',
    };
  }
  clientInformation() { return this.credentials.client; }
  async saveClientInformation(client) { this.credentials.client = client; await this.save(); }
  tokens() { return this.credentials.tokens; }
  async saveTokens(tokens) { this.credentials.tokens = tokens; await this.save(); }
  async redirectToAuthorization(url) { await bridge('open_authorization', { url: url.href }); }
  saveCodeVerifier(verifier) { this.verifier = verifier; }
  codeVerifier() {
    if (!this.verifier) throw new Error('No sign-in in progress');
    return this.verifier;
  }
  async save() { await bridge('save_credentials', this.credentials); }
}

async function linearClient(auth) {
  const client = new Client({ name: 'ostrel-linear', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(LINEAR_ENDPOINT), { authProvider: auth });
  await client.connect(transport);
  return { client, transport };
}

async function allTools(client) {
  const tools = [];
  let cursor;
  do {
    const page = await client.listTools(cursor ? { cursor } : {});
    tools.push(...page.tools);
    cursor = page.nextCursor;
  } while (cursor);
  return tools;
}

const writes = (tools) => tools.filter((tool) => tool.annotations?.readOnlyHint !== true);

// The loopback page Linear's sign-in returns to, answering the code it brings.
function callbackListener() {
  return new Promise((resolve, reject) => {
    let deliver;
    const code = new Promise((r) => { deliver = r; });
    const server = createServer((request, response) => {
      const url = new URL(request.url, 'http://127.0.0.1');
      const found = url.pathname === '/callback' ? url.searchParams.get('code') : null;
      response.writeHead(found ? 200 : 400, { 'content-type': 'text/plain; charset=utf-8' });
      response.end(found ? 'Linear is connected. You can close this page.' : 'This page expects Linear\'s answer.');
      if (found) deliver(found);
    });
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/callback`, code, close: () => server.close() });
    });
  });
}

function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(what)), ms); });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Codex's own list of tool servers, when the program is there.
function codexServers() {
  const codex = process.env.OSTREL_CODEX_PATH;
  if (!codex) return Promise.resolve(null);
  return new Promise((resolve) => {
    execFile(codex, ['mcp', 'list', '--json'], { timeout: CODEX_LIMIT_MS, maxBuffer: 1 << 20 }, (error, stdout) => {
      if (error) return resolve(null);
      try {
        const listed = JSON.parse(stdout);
        resolve(Array.isArray(listed) ? listed : null);
      } catch {
        resolve(null);
      }
    });
  });
}

function linearInCodex(servers) {
  const host = new URL(LINEAR_ENDPOINT).host;
  return (servers ?? []).find((server) => {
    const url = server?.transport?.url ?? server?.url;
    try { return typeof url === 'string' && new URL(url).host === host; } catch { return false; }
  });
}

async function discover() {
  const servers = await codexServers();
  const codexLinear = linearInCodex(servers);
  return {
    node: process.version,
    codex: { available: Boolean(process.env.OSTREL_CODEX_PATH), listed: servers !== null, linear: Boolean(codexLinear),
             name: codexLinear?.name ?? null },
    direct: { available: true, endpoint: LINEAR_ENDPOINT },
  };
}

async function connectDirect() {
  const callback = await callbackListener();
  try {
    const auth = new BridgeAuth(await bridge('credentials'), callback.url);
    let session;
    try {
      session = await linearClient(auth);
    } catch (error) {
      if (!(error instanceof UnauthorizedError)) throw error;
      const code = await within(callback.code, SIGN_IN_LIMIT_MS, 'Linear sign-in did not finish');
      const transport = new StreamableHTTPClientTransport(new URL(LINEAR_ENDPOINT), { authProvider: auth });
      await transport.finishAuth(code);
      session = await linearClient(auth);
    }
    const tools = await allTools(session.client);
    await session.client.close();
    return { source: 'direct', toolCount: tools.length, access: writes(tools).length > 0 ? 'read_write' : 'read',
             binding: { endpoint: LINEAR_ENDPOINT } };
  } finally {
    callback.close();
  }
}

async function connect(source) {
  if (source === 'codex') {
    // Codex keeps its own Linear sign-in, which this server cannot relay.
    throw new Error('Connecting through Codex is not available; connect Linear directly.');
  }
  if (source !== 'auto' && source !== 'direct') throw new Error(`Unknown source ${source}`);
  return connectDirect();
}

// The tool server of a turn: Linear's tools, writes only after review.
async function serve() {
  const authorized = await bridge('authorize');
  if (authorized?.source !== 'direct') throw new Error('This Linear connection cannot be used here; connect Linear directly.');
  const auth = new BridgeAuth(await bridge('credentials'), undefined);
  const { client } = await linearClient(auth);
  let known = new Map();

  const server = new Server({ name: 'linear', version: '1.0.0' }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => {
    const tools = await allTools(client);
    known = new Map(tools.map((tool) => [tool.name, tool]));
    return { tools };
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const { name, arguments: args } = request.params;
    if (!known.has(name)) known = new Map((await allTools(client)).map((tool) => [tool.name, tool]));
    const tool = known.get(name);
    if (!tool) return failed(`Unknown Linear tool ${name}`);
    if (tool.annotations?.readOnlyHint !== true) {
      if (!TOOL_NAME.test(name)) return failed('This Linear tool cannot be reviewed, so it was not called.');
      let review;
      try {
        review = await bridge('review_write', { tool: name, arguments: args ?? null });
      } catch (error) {
        return failed(error.message);
      }
      if (review?.allowed !== true) return { ...failed('The owner did not allow this Linear change.'), denied: true };
    }
    return client.callTool({ name, arguments: args ?? {} });
  });
  await server.connect(new StdioServerTransport());
}

function failed(text) {
  return { content: [{ type: 'text', text }], isError: true };
}

async function main() {
  const [operation, source] = process.argv.slice(2);
  if (operation === undefined) return serve();
  let output;
  if (operation === 'discover') output = await discover();
  else if (operation === 'connect') output = await connect(source ?? 'auto');
  else throw new Error(`Unknown operation ${operation}`);
  process.stdout.write(JSON.stringify(output), () => process.exit(0));
}

main().catch((error) => {
  process.stderr.write(`${error?.message ?? error}\n`);
  process.exit(1);
});
