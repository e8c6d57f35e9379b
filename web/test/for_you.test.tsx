import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { recordedAnswer } from "./command_answers";
import { ForYou } from "@/components/inbox/for_you";
import { dismissalToken } from "@/components/inbox/suggestions";
import { defaultPermissionSettings, savePermissionSettings, withAppAccess } from "@/components/permissions/permission_settings";

const now = Date.now();
const reply = { threadId: "t1", source: "messages", peer: "+14155550123", receivedAt: Math.floor(now / 1000) - 600 };

function answerReplies(items = [reply]) {
  fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items }));
}

describe("For you", () => {
  it("shows a reply suggestion and hides it for seven days once dismissed", async () => {
    answerReplies();
    const { unmount } = render(<ForYou owner="o" sections={[]} busy={false} />);
    const card = await screen.findByRole("article", { name: "Reply to +1 (415) 555-0123" });
    expect(card.textContent).toContain("iMessage · received 10 min ago · detected on your computer");
    fireEvent.click(screen.getByRole("button", { name: "Dismiss Reply to +1 (415) 555-0123" }));
    await waitFor(() => expect(screen.queryByRole("region", { name: "For you" })).toBeNull());
    const stored = JSON.parse(window.localStorage.getItem("ostrel.suggestions.dismissed.o")!);
    const token = await dismissalToken(`reply:t1:${reply.receivedAt}`);
    expect(stored[token]).toBeGreaterThan(now + 604_000_000);
    unmount();
    render(<ForYou owner="o" sections={[]} busy={false} />);
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByRole("region", { name: "For you" })).toBeNull();
  });

  it("guesses Dana from the thread and links only when chosen", async () => {
    answerReplies();
    savePermissionSettings(withAppAccess(defaultPermissionSettings(), "messages", "read_only")!);
    fakeBridge.handle("local_message_thread", () => recordedAnswer("local_message_thread", "o"));
    fakeBridge.handle("read_desktop_contacts", (args) => ({
      owner: "o",
      rows: args.query === "Dana" ? [{ id: "p1", name: "Dana Reyes" }, { id: "p2", name: "Bob" }] : [],
    }));
    fakeBridge.handle("who_is_this_suggest", () => {
      throw new Error("runtime offline");
    });
    fakeBridge.handle("sync_peer_contact_link", () => ({ owner: "o", link: { person: { id: "p1", name: "Dana Reyes" } } }));
    fakeBridge.handle("contact_add_handle", () => ({ status: "added", field: "phone", value: "+14155550123" }));
    render(<ForYou owner="o" sections={[]} busy={false} />);
    fireEvent.click(await screen.findByRole("button", { name: "Who is +1 (415) 555-0123?" }));
    const panel = await screen.findByRole("region", { name: "Who is +1 (415) 555-0123?" });
    await screen.findByText("From the names in the chat only.");
    expect(panel.textContent).toContain("Dana Reyes");
    expect(panel.textContent).not.toContain("Bob");
    expect(calls.filter((c) => c.command === "sync_peer_contact_link")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Link to Dana Reyes" }));
    await waitFor(() => expect(calls.filter((c) => c.command === "contact_add_handle")).toHaveLength(1));
    expect(calls.find((c) => c.command === "sync_peer_contact_link")?.args).toMatchObject({ personId: "p1", peer: "+14155550123", operation: "save" });
  });
});
