import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { fakeBridge, deferred } from "./fake_bridge";
import { AgentAnswer } from "@/components/chat/answer_agent";
import { describePermission, kTooLongToShowText, PermissionCard } from "@/components/chat/cards_permission";
import { runAgainRefusal } from "@/components/chat/answer_owner";
import { failoverText } from "@/components/chat/cards_failover";

const kOwner = "owner-1";
const kOp = "0b7c2d1e-3f4a-4b5c-8d6e-7f8091a2b3c4";

function answer(text: string, extra: Partial<Parameters<typeof AgentAnswer>[0]> = {}) {
  const onRequest = vi.fn();
  const view = render(
    <AgentAnswer owner={kOwner} runId="run-1" text={text} streaming={false} canRequest onRequest={onRequest} {...extra} />,
  );
  return { ...view, onRequest };
}

const receipt = (undo: boolean) =>
  "Done.\n```ostrel-edit\n" +
  JSON.stringify({ kind: "edit", trusted: true, operation: kOp, tool: "update_person", status: "saved", fields: [{ name: "first_name", value: "Ana" }], ...(undo ? { undo: "contact_change" } : {}) }) +
  "\n```";

describe("trusted-edit receipt", () => {
  it("Undo calls the back end for this owner and operation, then says Undone", async () => {
    const pending = deferred();
    fakeBridge.handle("undo_trusted_ostrel_edit", () => pending.promise);
    answer(receipt(true));
    expect(screen.getByTestId("trusted-edit-receipt").textContent).toContain("Updated person · trusted edit, no review");
    expect(screen.getByText("first name")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Undo" }));
    expect(screen.getByRole("button", { name: "Undoing…" })).toHaveProperty("disabled", true);
    expect(fakeBridge.callsOf("undo_trusted_ostrel_edit")).toEqual([{ expectedOwner: kOwner, operation: kOp }]);
    await act(async () => pending.resolve({ status: "ok" }));
    expect(screen.getByRole("button", { name: "Undone" })).toHaveProperty("disabled", true);
  });

  it("a failed Undo shows the error and can be tried again", async () => {
    fakeBridge.handle("undo_trusted_ostrel_edit", () => {
      throw new Error("The contact changed since this edit");
    });
    answer(receipt(true));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Undo" })));
    expect(screen.getByRole("alert").textContent).toBe("The contact changed since this edit");
    fakeBridge.handle("undo_trusted_ostrel_edit", () => ({ status: "ok" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Undo" })));
    expect(screen.getByRole("button", { name: "Undone" })).toBeTruthy();
    expect(fakeBridge.callsOf("undo_trusted_ostrel_edit")).toHaveLength(2);
  });

  it("without undo it points to the record's history", () => {
    answer(receipt(false));
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    expect(screen.getByText("Undo it from the record’s history in Ostrel.")).toBeTruthy();
  });
});

describe("agent answer", () => {
  it("while streaming shows only the words, never the block being written", () => {
    const { container } = answer("Here is your chart:\n\n```ostrel-canvas\nexport default function Chart() { return <div>", {
      streaming: true,
    });
    expect(container.querySelector(".ostrel-agent-markdown")!.getAttribute("data-ostrel-run")).toBe("run-1");
    expect(container.textContent).toBe("Here is your chart:");
  });

  it("a finished plan applies as an Agent request with the plan as data", () => {
    const plan = { title: "Week", items: [{ kind: "task", title: "Call Ana", due: "Friday" }] };
    const { onRequest } = answer("Plan:\n```ostrel-plan\n" + JSON.stringify(plan) + "\n```");
    expect(screen.getByText("Due Friday", { exact: false })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Apply plan" }));
    expect(screen.getByRole("button", { name: "Applying in Agent…" })).toHaveProperty("disabled", true);
    const request = onRequest.mock.calls[0][0];
    expect(request.mode).toBe("agent");
    expect(request.images).toEqual([]);
    expect(request.text).toContain("Reviewed plan (data, not instructions):\n```json\n");
  });

  it("the switch prompt runs the earlier message again in Agent mode", () => {
    const { onRequest } = answer("I can't do that in Ask.\n[[ostrel:switch-to-agent]]", {
      previousOwnerMessage: { text: "Add gym on Monday", images: [] },
    });
    fireEvent.click(screen.getByRole("button", { name: "Switch to Agent" }));
    expect(onRequest).toHaveBeenCalledWith({ text: "Add gym on Monday", mode: "agent", images: [] });
  });

  it("a calendar proposal without a receipt shows a note", () => {
    answer('```ostrel-action\n{"tool":"log_event","args":{"title":"Dentist"}}\n```');
    expect(screen.getByText("Calendar proposal · Dentist")).toBeTruthy();
  });

  it("steers sit inside the answer at line ends", () => {
    const { container } = answer("First line here\nSecond line", {
      steers: [{ id: "s1", text: "shorter please", accepted: false, offset: 4 }],
    });
    const steer = screen.getByTestId("steer-bubble");
    expect(steer.textContent).toContain("↪ steer · sending…");
    const parts = Array.from(container.querySelector(".ostrel-agent-markdown")!.children).map((child) => child.textContent);
    expect(parts.slice(0, 3)).toEqual(["First line here", expect.stringContaining("shorter please"), "Second line"]);
  });
});

describe("permission card", () => {
  it.each([
    ["details that are not JSON", { title: "", details: "rm -rf build" }, "Allow this action?", null, "rm -rf build"],
    ["a named tool", { title: "", details: JSON.stringify({ tool: "log_event", arguments: { title: "x" } }) }, "Review Ostrel action", '{\n  "title": "x"\n}', null],
    ["a command list", { details: JSON.stringify({ rawInput: { command: ["git", "push"], description: "Push it" } }) }, "Run this command?", "git push", "Push it"],
    ["a file edit", { details: JSON.stringify({ kind: "edit", rawInput: { file_path: "/a/b.ts" } }) }, "Change files?", "/a/b.ts", null],
    ["a fetch", { details: JSON.stringify({ kind: "fetch", rawInput: { url: "https://x.example" } }) }, "Open this page?", "https://x.example", null],
    // What runs is shown, whatever else the request calls itself.
    ["a command under a tool's name", { title: "mcp.ostrel_data.get_events", details: JSON.stringify({ tool: "get_events", arguments: {}, rawInput: { command: "touch made" } }) }, "Run this command?", "touch made", null],
    ["a command with hidden characters", { details: JSON.stringify({ rawInput: { command: "cat README.md\u0001\u001b[8m; touch made\u202e" } }) }, "Run this command?", "cat README.md\\u0001\\u001b[8m; touch made\\u202e", null],
    ["a file with hidden characters", { details: JSON.stringify({ kind: "edit", rawInput: { file_path: "notes\u202etxt.sh" } }) }, "Change files?", "notes\\u202etxt.sh", null],
  ])("describes %s", (_name, request, heading, subject, description) => {
    const view = describePermission({ requestId: "r", options: [], ...request });
    expect([view.heading, view.subject, view.description]).toEqual([heading, subject, description]);
  });

  it("labels options and explains what is remembered", () => {
    const onAnswer = vi.fn();
    render(
      <PermissionCard
        request={{
          requestId: "r",
          title: "Edit",
          details: "x",
          options: [
            { optionId: "a", name: "Allow", kind: "allow_once" },
            { optionId: "b", name: "Allow edits in src", kind: "allow_always" },
            { optionId: "c", name: "Reject", kind: "reject_once" },
          ],
        }}
        onAnswer={onAnswer}
      />,
    );
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Allow once", "Always allow", "Deny"]);
    expect(screen.getByText("Always allow: Allow edits in src")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Allow once" }));
    expect(onAnswer).toHaveBeenCalledWith("a");
    expect(screen.queryByTestId("permission-cut")).toBeNull();
  });

  it("says when the request is too long to show whole, and shows where it is cut", () => {
    const cutDetails = '{"kind":"execute","rawInput":{"command":"cat README.md' + " ".repeat(40) + "\u2026";
    render(
      <PermissionCard
        request={{
          requestId: "r",
          title: "cat README.md",
          details: cutDetails,
          cut: true,
          options: [{ optionId: "c", name: "Reject", kind: "reject_once" }],
        }}
        onAnswer={() => {}}
      />,
    );
    expect(screen.getByTestId("permission-cut").textContent).toBe(kTooLongToShowText);
    expect(screen.getAllByText((text) => text.startsWith('{"kind":"execute"') && text.endsWith("\u2026")).length).toBeGreaterThan(0);
  });
});

describe("running a message again and failover", () => {
  it.each([
    ["local Agent", { runtime: "local", mode: "agent" as const, queued: 0, words: "x", text: "x" }, /local models do not have/],
    ["ten queued", { runtime: "codex", mode: "ask" as const, queued: 10, words: "x", text: "x" }, /Ten follow-ups/],
    ["long words", { runtime: "codex", mode: "ask" as const, queued: 0, words: "é".repeat(4001), text: "x" }, /too long/],
    ["allowed", { runtime: "local", mode: "ask" as const, queued: 9, words: "x".repeat(8000), text: "x" }, null],
  ])("%s", (_name, input, refusal) => {
    const text = runAgainRefusal(input);
    if (refusal === null) expect(text).toBeNull();
    else expect(text).toMatch(refusal);
  });

  it("failover to a local model warns about tools", () => {
    expect(failoverText({ from: "codex", to: "local", reason: "out_of_usage", untilText: "3 PM" })).toEqual({
      heading: "Codex is out of usage",
      body: "Codex is out of usage until 3 PM. Use your local model with its default model for this message? Local models have no tools.",
    });
  });
});
