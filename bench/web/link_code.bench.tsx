// The WhatsApp link code at its largest (177 × 177 modules) drawn by the
// card's picture, beside building its path text alone in the same run. The
// picture is one path, so drawing it should cost within about three times
// the path text: the summary line gives the ratio. Run from web/: npm run bench

import { afterAll, bench, describe } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { LinkCode } from "@/components/devices/link_code";
import { linkCodePath } from "@/components/devices/link_rules";

const kSize = 177;

// A fixed pattern with about half the modules set, like a real code.
const kModules = Array.from({ length: kSize * kSize }, (_, i) => ((i * 2_654_435_761) >>> 16) & 1 ? "1" : "0").join("");

const figures: Record<string, number[]> = {};
const note = (name: string, ms: number) => (figures[name] ??= []).push(ms);

describe("link code 177 × 177", () => {
  bench(
    "card picture",
    () => {
      const start = performance.now();
      const view = render(<LinkCode size={kSize} modules={kModules} label="WhatsApp link code" />);
      note("picture", performance.now() - start);
      view.unmount();
      cleanup();
    },
    { iterations: 20, time: 0, warmupIterations: 3, warmupTime: 0 },
  );
  bench(
    "path text alone",
    () => {
      const start = performance.now();
      linkCodePath(kSize, kModules);
      note("path", performance.now() - start);
    },
    { iterations: 20, time: 0, warmupIterations: 3, warmupTime: 0 },
  );
});

afterAll(() => {
  const mean = (name: string) => {
    const list = figures[name] ?? [];
    return list.reduce((a, b) => a + b, 0) / Math.max(1, list.length);
  };
  const picture = mean("picture");
  const path = mean("path");
  console.log(`link code 177×177: picture ${picture.toFixed(2)} ms, path text ${path.toFixed(2)} ms, ratio ${(picture / Math.max(path, 0.001)).toFixed(1)}× (goal ≤ 3×)`);
});
