// Runs a block of date tests once per pinned zone: one on UTC, one behind it
// with daylight saving, and one 13¾ hours ahead.

import { afterAll, beforeAll, describe } from "vitest";

export const kPinnedZones = ["UTC", "America/New_York", "Pacific/Chatham"] as const;

export function inEachZone(name: string, body: () => void): void {
  describe.each(kPinnedZones)(`${name} (TZ=%s)`, (zone) => {
    const before = process.env.TZ;
    beforeAll(() => {
      process.env.TZ = zone;
    });
    afterAll(() => {
      process.env.TZ = before;
    });
    body();
  });
}
