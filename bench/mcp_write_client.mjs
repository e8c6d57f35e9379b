// The runtime's side of trusted_write_bench: an SDK Client on the data tool
// server of the bridge's entry, as an agent runtime starts it. Each input
// line {"tool", "person", "bytes"} is one tools/call whose `notes` argument
// holds that many bytes; the answer line is {"ms": the call's time, "isError", "error": its text}.
//
//   node mcp_write_client.mjs SDK_FOLDER ENTRY_JSON
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';

const [sdkFolder, entryText] = process.argv.slice(2);
const sdk = (path) => import(pathToFileURL(join(sdkFolder, 'dist/esm', path)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const entry = JSON.parse(entryText);
const env = Object.fromEntries(entry.env.map(({ name, value }) => [name, value]));
const client = new Client({ name: 'bench-runtime', version: '1.0.0' });
await client.connect(new StdioClientTransport({ command: entry.command, args: entry.args, env }));
process.stdout.write(JSON.stringify({ ready: true }) + '\n');

for await (const line of createInterface({ input: process.stdin })) {
  const { tool, person, bytes } = JSON.parse(line);
  const args = { person_id: person, notes: 'n'.repeat(bytes) };
  const started = performance.now();
  const result = await client.callTool({ name: tool, arguments: args });
  const ms = performance.now() - started;
  const error = result.isError === true ? result.content?.map((item) => item.text).join(' ') : undefined;
  process.stdout.write(JSON.stringify({ ms, isError: result.isError === true, error }) + '\n');
}
await client.close();
