import { describe, expect, it } from "vitest";
import { renderHook, waitFor } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { resetBirthdayCaches, useBirthdays } from "@/components/today/birthday_store";

describe("automatic birthday drafts", () => {
  it("writes at most three per page load, one at a time", async () => {
    resetBirthdayCaches();
    const nowMs = new Date(2026, 11, 18, 12).getTime();
    const people = ["A", "B", "C", "D", "E"].map((name, i) => ({ id: `p${i}`, name, birthday: `1990-12-${18 + i}`, precision: "full" }));
    fakeBridge.handle("birthday_contacts", () => ({ owner: "o", people }));
    fakeBridge.handle("birthday_drafts", () => ({ owner: "o", drafts: {} }));
    fakeBridge.handle("birthday_channels", () => ({ owner: "o", channels: { p0: { source: "messages", peer: "+1" } } }));
    fakeBridge.handle("birthday_draft_save", () => ({}));
    let running = 0;
    let most = 0;
    fakeBridge.handle("draft_birthday_message", async (args) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 5));
      running -= 1;
      return { owner: "o", draft: `Happy birthday ${args.personId}`, channel: Boolean(args.source) };
    });
    const { result } = renderHook(() => useBirthdays({ owner: "o", desktop: true, nowMs, events: [], digest: null, autoDraft: true }));
    await waitFor(() => expect(Object.keys(result.current.drafts)).toHaveLength(3));
    await new Promise((r) => setTimeout(r, 50));
    const drafted = calls.filter((c) => c.command === "draft_birthday_message");
    expect(drafted).toHaveLength(3);
    expect(most).toBe(1);
    expect(drafted[0].args).toMatchObject({ personId: "p0", days: 0, age: 36, background: true, source: "messages", peer: "+1" });
    expect(calls.filter((c) => c.command === "birthday_draft_save")).toHaveLength(3);
  });
});
