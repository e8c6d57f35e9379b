// The React preview compiler of ostrel-desktop.
//
// Reads one JSON object {"source": text} on standard input: the source of
// one React artifact, a module whose default export is the component
// (JSX and TypeScript allowed). Writes one JSON object on standard output:
// {"script": text}, a self-contained browser script that renders that
// component into the element with id "root" (made when the page has none),
// or {"error": text} when the source cannot be built.
//
// The only imports an artifact may name are React's own: react,
// react/jsx-runtime, react-dom and react-dom/client. Every other import
// (relative paths, files, other packages, URLs) is refused, so a source can
// never reach the file system through the bundler.
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import * as esbuild from 'esbuild';

const here = path.dirname(fileURLToPath(import.meta.url));
const ENTRY = 'ostrel:preview';
const ARTIFACT = 'ostrel:artifact';
const ALLOWED = new Set(['react', 'react/jsx-runtime', 'react/jsx-dev-runtime', 'react-dom', 'react-dom/client']);

const MOUNT = `
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import Component from '${ARTIFACT}';

let host = document.getElementById('root');
if (!host) {
  host = document.createElement('div');
  host.id = 'root';
  document.body.appendChild(host);
}
createRoot(host).render(createElement(Component));
`;

async function readInput() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

// Resolves the two virtual modules and React's entry points; refuses the rest
// for imports made by the artifact or the mount code. React's own files
// resolve as usual from this folder's packages.
const onlyReact = {
  name: 'only-react',
  setup(build) {
    build.onResolve({ filter: /.*/ }, (args) => {
      if (args.kind === 'entry-point' && args.path === ENTRY) return { path: ENTRY, namespace: 'ostrel' };
      if (args.namespace !== 'ostrel') return undefined;
      if (args.path === ARTIFACT) return { path: ARTIFACT, namespace: 'ostrel' };
      if (ALLOWED.has(args.path)) return undefined;
      return { errors: [{ text: `Only React imports are supported: ${args.path}` }] };
    });
    build.onLoad({ filter: /.*/, namespace: 'ostrel' }, (args) => ({
      contents: args.path === ENTRY ? MOUNT : source,
      loader: args.path === ENTRY ? 'js' : 'tsx',
      resolveDir: here,
    }));
  },
};

let source = '';

async function compile() {
  const input = JSON.parse(await readInput());
  if (input === null || typeof input !== 'object' || typeof input.source !== 'string') {
    throw new Error('The input needs a source text');
  }
  source = input.source;
  const result = await esbuild.build({
    entryPoints: [ENTRY],
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    jsx: 'automatic',
    minify: true,
    legalComments: 'none',
    logLevel: 'silent',
    define: { 'process.env.NODE_ENV': '"production"' },
    absWorkingDir: here,
    plugins: [onlyReact],
  });
  return result.outputFiles[0].text;
}

try {
  process.stdout.write(JSON.stringify({ script: await compile() }));
} catch (error) {
  const first = error?.errors?.[0]?.text ?? error?.message ?? String(error);
  process.stdout.write(JSON.stringify({ error: first }));
  process.exitCode = 1;
}
