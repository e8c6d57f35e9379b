import { describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ContactUpdatesBlock } from "@/components/sync/sync_blocks";
import { BackendEvents } from "@/lib/events";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

describe("a sync block's status", () => {
  it("goes when a later read fails, and comes back with the next read", async () => {
    let fail = false;
    fakeBridge.handle("interaction_sync_status", () => {
      if (fail) throw new Error("worker stopped");
      return { owner: "o1", grant: true, sources: { messages: { saved: { lastSuccessAt: Date.now() / 1000, lastRows: 2 } } } };
    });
    render(<ContactUpdatesBlock owner="o1" source="messages" name="iMessage" readable on setOn={() => undefined} />);
    await flush();
    expect(screen.getByText(/Last synced .* · 2 updates/)).toBeTruthy();
    fail = true;
    act(() => fakeBridge.emit(BackendEvents.interactionSyncChanged, { owner: "o1", source: "messages" }));
    await flush();
    expect(screen.queryByText(/Last synced/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Sync now" })).toBeNull();
    fail = false;
    act(() => fakeBridge.emit(BackendEvents.interactionSyncChanged, { owner: "o1", source: "messages" }));
    await flush();
    expect(screen.getByText(/Last synced/)).toBeTruthy();
  });
});
