import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import {
  draftAnswered,
  editDraft,
  initialPanel,
  moveVersion,
  startDraft,
  stopDraft,
  type PanelState,
} from "@/components/replies/draft_panel_state";
import { privacyNote, ReplyDraftPanel, syncAskedKey } from "@/components/replies/reply_draft_panel";
import { ReplySettingsBlock } from "@/components/replies/reply_suggestions_settings";
import { PageEvents } from "@/lib/events";
import { fakeBridge, deferred } from "./fake_bridge";
import { kIMessageSendingUnavailable } from "@/components/send/send_rules";

const input = { owner: "o", source: "messages", peer: "+1", runtime: { runtimeId: "claude" } };

function written(state: PanelState, draft: string, instruction?: string): PanelState {
  const [started, request] = startDraft(state, { ...input, instruction });
  return draftAnswered(started, request!, "o", { owner: "o", draft, origin: { kind: "ai" } }, false)[0];
}

describe("the draft panel's versions", () => {
  it("keeps the newest 12 of 13 drafts and shows the last", () => {
    let state = initialPanel(null);
    for (let i = 1; i <= 13; i += 1) state = written(state, `draft ${i}`);
    expect(state.versions).toHaveLength(12);
    expect(state.versions[0].text).toBe("draft 2");
    expect(state.shown).toBe(11);
  });

  it("edits one 'Your edit' in place, and a new one after moving back", () => {
    let state = written(initialPanel(null), "Hello");
    state = editDraft(state, "Hello!");
    state = editDraft(state, "Hello!!");
    expect(state.versions.map((v) => v.label)).toEqual(["Written", "Your edit"]);
    expect(state.versions[1]).toMatchObject({ text: "Hello!!", origin: { kind: "ai" } });
    state = editDraft(moveVersion(state, -1), "Hi");
    expect(state.versions.map((v) => v.label)).toEqual(["Written", "Your edit", "Your edit"]);
  });

  it("applies no version for an answer that arrives after Stop, nor one for another owner", () => {
    const [started, request] = startDraft(initialPanel(null), input);
    const stopped = stopDraft(started);
    expect(stopped.notice).toBe("Stopped. Nothing was saved or sent.");
    expect(draftAnswered(stopped, request!, "o", { owner: "o", draft: "late" }, false)[0]).toBe(stopped);
    const [other] = draftAnswered(started, request!, "o", { owner: "x", draft: "theirs" }, false);
    expect(other.versions).toHaveLength(0);
    expect(other.error).toBe("");
    expect(other.busy).toBe("");
  });

  it("refuses a rewrite of a draft over 4,000 characters or without an instruction", () => {
    const long = written(initialPanel(null), "x".repeat(4_001));
    expect(startDraft(long, { ...input, instruction: "Shorter" })[1]).toBeNull();
    const short = written(initialPanel(null), "Hi");
    expect(startDraft(short, { ...input, instruction: "  " })[1]).toBeNull();
    const [, request] = startDraft(short, { ...input, instruction: "Shorter" });
    expect(request?.args).toMatchObject({ currentDraft: "Hi", instruction: "Shorter" });
    const after = draftAnswered(startDraft(short, { ...input, instruction: "Shorter" })[0], request!, "o", { owner: "o", draft: "Hey", saved: true }, false);
    expect(after[0].versions[1].label).toBe("Rewritten · Shorter");
    expect(after[1]).toEqual([{ kind: "repliesChanged" }]);
  });
});

describe("the reply draft panel", () => {
  const item = { threadId: "t1", source: "messages", peer: "+1", receivedAt: 1, draft: "Saved text" };

  it("disables the rewrite chips over 4,000 characters and says why", () => {
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" item={{ ...item, draft: "x".repeat(4_001) }} onClose={() => undefined} />);
    expect((screen.getByRole("button", { name: "Shorter" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Shorten the draft to 4,000 characters to rewrite it.")).toBeTruthy();
  });

  it("offers the persona faces below the draft for iMessage only", () => {
    const { unmount } = render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" onClose={() => undefined} />);
    expect(screen.getByRole("group", { name: "Persona faces" }).textContent).toBe("Use Public faceUse Work faceUse Friends faceUse Family face");
    unmount();
    render(<ReplyDraftPanel owner="o" source="whatsapp" peer="+1" name="Ada" onClose={() => undefined} />);
    expect(screen.queryByRole("group", { name: "Persona faces" })).toBeNull();
  });

  it("shows 12 / 12 after thirteen drafts", async () => {
    let n = 0;
    fakeBridge.handle("draft_reply_suggestion", () => ({ owner: "o", draft: `draft ${++n}` }));
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" onClose={() => undefined} />);
    for (let i = 0; i < 13; i += 1) {
      fireEvent.click(screen.getByRole("button", { name: i === 0 ? "Write a draft" : "Write again" }));
      await screen.findByDisplayValue(`draft ${i + 1}`);
    }
    expect(screen.getByText("12 / 12")).toBeTruthy();
  });

  it("Stop keeps the late answer out and asks the back end to cancel", async () => {
    const answer = deferred();
    fakeBridge.handle("draft_reply_suggestion", () => answer.promise);
    fakeBridge.handle("reply_draft_cancel", () => null);
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Write a draft" }));
    fireEvent.click(await screen.findByRole("button", { name: "Stop" }));
    await act(async () => answer.resolve({ owner: "o", draft: "too late" }));
    expect(screen.getByText("Stopped. Nothing was saved or sent.")).toBeTruthy();
    expect(screen.queryByDisplayValue("too late")).toBeNull();
    expect(fakeBridge.callsOf("reply_draft_cancel")).toHaveLength(1);
  });

  it("'Not now' dismisses the reply, tells the lists and closes", async () => {
    fakeBridge.handle("reply_dismiss", () => null);
    const changed = vi.fn();
    window.addEventListener(PageEvents.repliesChanged, changed);
    const onClose = vi.fn();
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" item={item} onClose={onClose} />);
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(fakeBridge.callsOf("reply_dismiss")).toEqual([{ expectedOwner: "o", threadId: "t1" }]);
    expect(changed).toHaveBeenCalled();
    window.removeEventListener(PageEvents.repliesChanged, changed);
  });

  it.each([
    [{ queued: true, saved: true }, "Saved. It will appear in Pending Replies on your phone."],
    [{ saved: true }, "Saved on this computer."],
    [{ saved: false }, "This conversation no longer needs a reply, so the draft was not saved."],
  ])("saving answered %j says so", async (answer, text) => {
    fakeBridge.handle("reply_save_draft", () => answer);
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" item={item} settings={{ draftSync: true }} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Save draft" }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(fakeBridge.callsOf("reply_save_draft")[0]).toEqual({ expectedOwner: "o", source: "messages", peer: "+1", draft: "Saved text", summary: null });
  });

  it("asks about phone sync once per owner", async () => {
    fakeBridge.handle("reply_settings", () => ({ draftSync: true }));
    const { unmount } = render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" item={item} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Sync drafts" }));
    expect(await screen.findByText("Phone summary")).toBeTruthy();
    expect(fakeBridge.callsOf("reply_settings")).toEqual([{ expectedOwner: "o", draftSync: true }]);
    expect(window.localStorage.getItem(syncAskedKey("o"))).toBe("true");
    unmount();
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" item={item} onClose={() => undefined} />);
    expect(screen.queryByText("Sync drafts to your phone?")).toBeNull();
  });

  it("records the phone-sync question as asked only once the setting was saved", async () => {
    fakeBridge.handle("reply_settings", () => {
      throw new Error("The setting could not be saved. Try again.");
    });
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" item={item} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole("button", { name: "Sync drafts" }));
    await waitFor(() => expect(fakeBridge.callsOf("reply_settings")).toHaveLength(1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Sync drafts" }).hasAttribute("disabled")).toBe(false));
    expect(window.localStorage.getItem(syncAskedKey("o"))).toBeNull();
    expect(screen.getByText("Sync drafts to your phone?")).toBeTruthy();
  });

  it("sends the shown draft to review with its origin", async () => {
    window.localStorage.setItem(
      "ostrel.permissions.v1",
      JSON.stringify({ appAccess: { whatsapp: "interact" }, reviewedMessaging: { whatsapp: true } }),
    );
    fakeBridge.handle("whatsapp_helper_status", () => ({ owner: "o", installed: true, sendEnabled: true, capabilities: { send: true } }));
    fakeBridge.handle("prepare_local_message", (args) => ({ draft: { id: "r1", peer: "+1", text: args.text, route: "direct:1" }, state: "prepared" }));
    render(<ReplyDraftPanel owner="o" source="whatsapp" peer="+1" name="Ada" item={{ ...item, source: "whatsapp", draftOrigin: "auto" }} onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "Review WhatsApp message" }));
    expect(await screen.findByRole("button", { name: "Edit draft" })).toBeTruthy();
    expect(fakeBridge.callsOf("prepare_local_message")[0]).toMatchObject({ source: "whatsapp", text: "Saved text", draftOrigin: "auto" });
  });

  // Linux has no Messages app: whatever the Messages mode, the panel says so
  // where the review would stand, and keeps the draft and Copy.
  it.each(["read_only", "interact"])("offers no iMessage review in mode %s, and keeps the draft and Copy", async (mode) => {
    window.localStorage.setItem("ostrel.permissions.v1", JSON.stringify({ appAccess: { messages: mode }, reviewedMessaging: { messages: true } }));
    render(<ReplyDraftPanel owner="o" source="messages" peer="+1" name="Ada" item={item} onClose={() => undefined} />);
    expect(await screen.findByText(kIMessageSendingUnavailable)).toBeTruthy();
    await act(async () => undefined);
    expect(screen.queryByRole("button", { name: /Review and send|Confirm and send iMessage|Enable reviewed interaction/ })).toBeNull();
    expect(screen.getByRole("button", { name: "Copy" })).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "Draft" }) as HTMLTextAreaElement).value).toBe("Saved text");
  });
});

describe("the reply suggestions settings", () => {
  it("saves one changed switch and says when it could not", async () => {
    fakeBridge.handle("reply_owed_list", () => ({ owner: "o", items: [], settings: { autoDraft: false, draftSync: false, dailyNudge: true } }));
    let fail = false;
    fakeBridge.handle("reply_settings", () => {
      if (fail) throw new Error("no");
      return {};
    });
    render(<ReplySettingsBlock owner="o" />);
    const auto = (await screen.findByLabelText(/Write drafts automatically/)) as HTMLInputElement;
    fireEvent.click(auto);
    await waitFor(() => expect(fakeBridge.callsOf("reply_settings")).toEqual([{ expectedOwner: "o", autoDraft: true }]));
    fail = true;
    fireEvent.click(await screen.findByLabelText(/Daily reminder/));
    expect((await screen.findByRole("alert")).textContent).toBe("The setting could not be saved. Try again.");
  });
});

describe("the privacy note", () => {
  it.each([
    [{ runtime: "local", model: "qwen", localEndpoint: "http://127.0.0.1:11434/v1" } as const, false, /to your local model \(qwen\) at 127\.0\.0\.1:11434 for one turn/],
    [{ runtime: "claude" } as const, false, /to Claude Code, .* It runs on Claude’s small model \(Haiku\) and falls back to your default model if/],
    [{ runtime: "codex", model: "gpt-x" } as const, true, /Codex’s small model and falls back to your chosen model \(gpt-x\).*Birthday drafts stay on this computer/],
  ])("for %j says where the messages go", (choice, birthday, text) => {
    expect(privacyNote(choice, "Ada", "", birthday)).toMatch(text);
  });
});
