import { describe, expect, it } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ContactUpdatesBlock, MessageSyncBlock } from "@/components/sync/sync_blocks";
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

// No Messages or WhatsApp app on Linux: a source that is not there names the
// file read and how a copy gets there, in both sync blocks.
const kMessagesMissing =
  "No copy to read yet. Ostrel reads Messages from ~/Library/Messages/chat.db on this computer. To bring it here, copy chat.db with its chat.db-wal and chat.db-shm files and the Attachments folder from ~/Library/Messages on a macOS computer into that folder. Ostrel checks again automatically.";
const kWhatsAppMissing =
  "No copy to read yet. Ostrel reads the WhatsApp app’s files from the folder ~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared on this computer. To bring them here, copy that folder from a macOS computer with everything in it (ChatStorage.sqlite with its -wal and -shm files, ContactsV2.sqlite and the media folders) to the same place. Ostrel checks again automatically.";

describe("a source's files on Linux", () => {
  it.each([
    ["messages", "iMessage", "source_missing", kMessagesMissing],
    ["whatsapp", "WhatsApp", "source_missing", kWhatsAppMissing],
    [
      "messages",
      "iMessage",
      "source_unavailable",
      "Ostrel could not read ~/Library/Messages/chat.db. Check that the copy is whole, with its -wal and -shm files, and that your user account can read it.",
    ],
  ] as const)("contact updates of %s: %s", async (source, name, error, text) => {
    fakeBridge.handle("interaction_sync_status", () => ({ owner: "o1", grant: true, sources: { [source]: { live: { state: "idle", error } } } }));
    render(<ContactUpdatesBlock owner="o1" source={source} name={name} readable on setOn={() => undefined} />);
    await flush();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByText(/Open it, sign in and let it finish syncing/)).toBeNull();
  });

  it("message sync of WhatsApp", async () => {
    fakeBridge.handle("message_archive_status", () => ({
      owner: "o1",
      grant: true,
      server: { reachable: true, enabled: true, allowed: true, encryption: true },
      sources: { whatsapp: { enabled: true, allowed: true, lastError: "source_missing" } },
    }));
    render(<MessageSyncBlock owner="o1" source="whatsapp" name="WhatsApp" readable />);
    await flush();
    expect(screen.getByText(kWhatsAppMissing)).toBeTruthy();
  });
});

// Telegram's messages come only through its live connection: a build
// without its helper offers no switch that could not sync, and says why
// where the switch stands; WhatsApp's, read from the copied files, stays.
describe("full message sync without a reader", () => {
  const status = (sources: Record<string, unknown>) => () => ({
    owner: "o1",
    grant: true,
    server: { reachable: true, enabled: true, allowed: true, encryption: true },
    sources,
  });
  it.each([
    ["telegram", "Telegram", false, {}, false],
    ["telegram", "Telegram", true, {}, true],
    // A sync already on can still be turned off.
    ["telegram", "Telegram", false, { telegram: { enabled: true, allowed: true } }, true],
    ["whatsapp", "WhatsApp", false, {}, true],
  ] as const)("%s (%s), helper installed: %s, already on: %j", async (source, name, installed, sources, offered) => {
    fakeBridge.handle("message_archive_status", status(sources));
    fakeBridge.handle("telegram_live_status", () => ({ owner: "o1", installed, login: {}, excluded: {} }));
    render(<MessageSyncBlock owner="o1" source={source} name={name} readable />);
    await flush();
    expect(screen.queryByRole("switch", { name: "Sync full messages to your Ostrel account" }) !== null).toBe(offered);
    expect(screen.queryByText(/needs the Telegram live connection’s helper/) !== null).toBe(!offered);
    // Only where it can sync does the block say what it copies.
    expect(screen.queryByText(/^Copies full /) !== null).toBe(offered);
  });
});
