// A runtime of canned output for framing tests: once the first line arrives
// it writes the bytes of `raw.txt` in its folder (ACP_PEER_DIR, else the
// working folder) exactly as they are, then, when `raw-hang` exists there,
// keeps running; otherwise it exits.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

const dir = process.env.ACP_PEER_DIR || process.cwd();
let started = false;
process.stdin.on("data", (data) => {
  if (started || !data.includes(10)) return;
  started = true;
  process.stdout.write(readFileSync(join(dir, "raw.txt")), () => {
    if (!existsSync(join(dir, "raw-hang"))) process.exit(0);
  });
});
process.stdin.on("end", () => process.exit(0));
