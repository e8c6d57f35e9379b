import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// The web benchmarks live in the repository's bench/web/ and run here, in
// jsdom with the fake bridge, resolving their packages from web/node_modules.
const web = fileURLToPath(new URL(".", import.meta.url));
const modules = fileURLToPath(new URL("./node_modules/", import.meta.url));

export default defineConfig({
  resolve: {
    alias: [
      { find: "@", replacement: web },
      { find: /^(react|react-dom|@testing-library\/react|vitest)(\/.*)?$/, replacement: `${modules}$1$2` },
    ],
  },
  server: { fs: { allow: [fileURLToPath(new URL("..", import.meta.url))] } },
  test: {
    root: fileURLToPath(new URL("..", import.meta.url)),
    environment: "jsdom",
    setupFiles: [`${web}test/setup.ts`],
    benchmark: { include: ["bench/web/**/*.bench.{ts,tsx}"] },
  },
});
