// The data tool server of ostrel-desktop: the owner's tools for one agent
// runtime session, served on stdio.
//
// Every tools/list and tools/call of the runtime becomes one POST of
// {method, params} to the data tool bridge named by OSTREL_DATA_URL, with
// the bearer token OSTREL_DATA_TOKEN. The bridge's answer goes back as it
// is. A refusal of the bridge (a 4xx answer {error}) becomes a failed tool
// call for tools/call, so the model sees the sentence, and a JSON-RPC error
// for tools/list. The server keeps nothing between requests.
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { CallToolRequestSchema, ErrorCode, ListToolsRequestSchema, McpError } from '@modelcontextprotocol/sdk/types.js';

const UNAVAILABLE = 'Ostrel tools are unavailable';

class Refusal extends Error {}

// One request to the bridge: its JSON answer, a Refusal with the bridge's
// sentence, or an Error when there was no usable answer.
async function bridge(method, params) {
  const url = process.env.OSTREL_DATA_URL;
  const token = process.env.OSTREL_DATA_TOKEN;
  if (!url || !token) throw new Error(UNAVAILABLE);
  let answer;
  try {
    answer = await fetch(url, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ method, params }),
    });
  } catch {
    throw new Error(UNAVAILABLE);
  }
  const body = await answer.json().catch(() => null);
  if (answer.status >= 400 && answer.status < 500) {
    throw new Refusal(typeof body?.error === 'string' ? body.error : UNAVAILABLE);
  }
  if (!answer.ok || body === null || typeof body !== 'object') throw new Error(UNAVAILABLE);
  return body;
}

const server = new Server({ name: 'ostrel_data', version: '1.0.0' }, { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async (request) => {
  try {
    return await bridge('tools/list', request.params ?? {});
  } catch (error) {
    throw new McpError(ErrorCode.InternalError, error.message);
  }
});

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name, arguments: args } = request.params;
  try {
    return await bridge('tools/call', { name, arguments: args ?? null });
  } catch (error) {
    if (error instanceof Refusal) return { content: [{ type: 'text', text: error.message }], isError: true };
    throw new McpError(ErrorCode.InternalError, error.message);
  }
});

await server.connect(new StdioServerTransport());
