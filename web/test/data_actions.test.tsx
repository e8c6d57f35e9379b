import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { handArgs, parseProposedChanges } from "@/components/actions/proposed_change";
import { ProposedChangeCard } from "@/components/actions/proposed_change_card";
import { OfflineArchiveView } from "@/components/actions/offline_archive_view";
import { fakeBridge } from "./fake_bridge";

const block = (body: string) => "```ostrel-action\n" + body + "\n```";
const person = (name: string) => block(JSON.stringify({ tool: "create_person", args: { name } }));
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("finding proposals in an answer", () => {
  it("shows one proposal for a repeat with its keys reordered", () => {
    const text = [
      block('{"tool":"update_person","args":{"person_id":"p1","notes":"n"}}'),
      block('{"tool":"update_person","args":{"notes":"n","person_id":"p1"}}'),
    ].join("\n");
    expect(parseProposedChanges(text)).toHaveLength(1);
  });

  it("ignores a block over 12,000 characters and proposals past the 24th, counting only kept ones", () => {
    const long = block(JSON.stringify({ tool: "create_person", args: { name: "x", notes: "n".repeat(13_000) } }));
    const text = [long, person("p0"), person("p0"), block("not json"), ...Array.from({ length: 24 }, (_, i) => person(`p${i + 1}`))].join("\n");
    const names = parseProposedChanges(text).map((p) => p.args.name);
    expect(names).toHaveLength(24);
    expect(names[0]).toBe("p0");
    expect(names).not.toContain("p24");
  });

  it.each([
    ["log_event", { recordId: "", title: "Lunch", date: "2026-01-02", text: "" }, { title: "Lunch", event_date: "2026-01-02" }],
    ["update_person", { recordId: "p9", title: "", date: "", text: "Likes tea" }, { notes: "Likes tea", person_id: "p9" }],
    ["update_event", { recordId: "", title: "x", date: "", text: "" }, null],
  ] as const)("a by-hand %s sends only the filled fields", (action, fields, args) => {
    expect(handArgs(action, fields)).toEqual(args);
  });
});

describe("the proposed-change card", () => {
  function grant(tools: () => boolean) {
    fakeBridge.handle("ostrel_permission_status", () => ({ owner: "o", tools: tools(), goals: false, archive: false }));
  }

  it("waits for access before confirming and checks again when the window gains focus", async () => {
    let tools = false;
    grant(() => tools);
    fakeBridge.handle("prepare_desktop_action", () => ({ owner: "o", id: "op1" }));
    render(<ProposedChangeCard owner="o" tool="create_person" args={{ name: "Ada" }} />);
    expect(await screen.findByText(/Calendar & contact write access is not connected/)).toBeTruthy();
    fireEvent.click(button("Review change"));
    await waitFor(() => expect(button("Confirm & save to Ostrel").disabled).toBe(true));
    tools = true;
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(button("Confirm & save to Ostrel").disabled).toBe(false));
    expect(screen.getByText("Calendar & contact tools connected. Confirm below to save this exact proposal.")).toBeTruthy();
  });

  it("retries the same saved request after a failed confirmation", async () => {
    grant(() => true);
    fakeBridge.handle("prepare_desktop_action", () => ({ owner: "o", id: "op1" }));
    let executes = 0;
    fakeBridge.handle("execute_desktop_action", () => {
      executes += 1;
      if (executes === 1) throw new Error("HTTP 503");
      return { structuredContent: { verified: true } };
    });
    render(<ProposedChangeCard owner="o" tool="create_person" args={{ name: "Ada" }} />);
    fireEvent.click(await screen.findByRole("button", { name: "Review change" }));
    await waitFor(() => expect(button("Confirm & save to Ostrel").disabled).toBe(false));
    fireEvent.click(button("Confirm & save to Ostrel"));
    expect((await screen.findByRole("alert")).textContent).toContain(
      "The Ostrel service is temporarily unavailable. Your saved request is preserved.",
    );
    fireEvent.click(button("Retry this exact change"));
    expect(await screen.findByText("Saved to Ostrel.")).toBeTruthy();
    expect(fakeBridge.callsOf("prepare_desktop_action")).toHaveLength(1);
    expect(fakeBridge.callsOf("execute_desktop_action")).toEqual([
      { expectedOwner: "o", operation: "op1" },
      { expectedOwner: "o", operation: "op1" },
    ]);
  });

  it("marks access missing after an expired grant, and reads an unverified result as not confirmed", async () => {
    grant(() => true);
    let answer: () => unknown = () => {
      throw new Error("token expired");
    };
    fakeBridge.handle("execute_desktop_action", () => answer());
    render(<ProposedChangeCard owner="o" tool="create_person" args={{ name: "Ada" }} savedId="op7" />);
    await waitFor(() => expect(button("Confirm & save to Ostrel").disabled).toBe(false));
    fireEvent.click(button("Confirm & save to Ostrel"));
    expect(await screen.findByRole("button", { name: "Connect calendar & contact tools" })).toBeTruthy();
    answer = () => ({ content: [{ type: "text", text: "nope" }, { type: "text", text: '{"verified":false}' }] });
    await act(async () => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(button("Retry this exact change").disabled).toBe(false));
    fireEvent.click(button("Retry this exact change"));
    expect(await screen.findByText("This change was not confirmed.")).toBeTruthy();
    fireEvent.click(button("Review and retry saved request"));
    expect(button("Confirm & save to Ostrel")).toBeTruthy();
  });
});

describe("a calendar change in the data-action review", () => {
  const kOperation = "4f0c2a53-8f51-4b55-9d0e-2f1f3f6a7b10";
  it.each([
    ["not read back", { structuredContent: { verified: true } }, "Not confirmed", true],
    ["denied", { isError: true, denied: true }, "Not saved", false],
  ])("shows a calendar receipt when the result is %s", async (_name, answer, label, offersReview) => {
    fakeBridge.handle("ostrel_permission_status", () => ({ owner: "o", tools: true, goals: false, archive: false }));
    fakeBridge.handle("execute_desktop_action", () => answer);
    render(<ProposedChangeCard owner="o" tool="log_event" args={{ title: "Dentist" }} savedId={kOperation} />);
    await waitFor(() => expect(button("Confirm & save to Ostrel").disabled).toBe(false));
    fireEvent.click(button("Confirm & save to Ostrel"));
    expect(await screen.findByText(label)).toBeTruthy();
    expect(screen.queryByText("Saved to Ostrel.")).toBeNull();
    expect(screen.queryByRole("button", { name: "Review saved request" }) !== null).toBe(offersReview);
    if (!offersReview) return;
    fireEvent.click(button("Review saved request"));
    expect(button("Confirm & save to Ostrel")).toBeTruthy();
  });
});

describe("the offline archive view", () => {
  function answerView(access: Record<string, boolean>) {
    fakeBridge.handle("ostrel_permission_status", () => ({ owner: "o", ...access }));
    fakeBridge.handle("desktop_archive_status", () => ({
      owner: "o",
      archive: { exportedAt: 1_800_000_000, manifest: [{ collection: "people", row_count: 3 }] },
      available: [{ collection: "life_goals", row_count: 2 }],
    }));
    fakeBridge.handle("desktop_saved_actions", () => ({
      owner: "o",
      actions: [{ id: "op1", request: { tool: "qa:create_person", args: { name: "Ada" } }, completed: true }],
    }));
  }

  it("keeps the snapshot and says the archive is too large when a sync fails with HTTP 413", async () => {
    answerView({ archive: true, tools: false });
    fakeBridge.handle("sync_desktop_archive", () => {
      throw new Error("sync failed: HTTP 413");
    });
    render(<OfflineArchiveView owner="o" />);
    fireEvent.click(await screen.findByRole("button", { name: "Sync archive now" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "This archive is larger than the current transfer supports. Your saved records are preserved. A server update is needed to transfer it in smaller pages.",
    );
    expect(screen.getByText(/^Complete snapshot: /)).toBeTruthy();
    expect(screen.getByRole("button", { name: "life goals · 2" })).toBeTruthy();
    expect(screen.getByText("create person · receipt saved")).toBeTruthy();
  });

  it("previews a by-hand contact update with only notes and the chosen record", async () => {
    answerView({ archive: false, tools: true });
    fakeBridge.handle("desktop_find_records", () => ({ content: [{ type: "text", text: '{"people":[{"id":"p9","name":"Ada"}]}' }] }));
    fakeBridge.handle("prepare_desktop_action", () => ({ owner: "o", id: "op2" }));
    render(<OfflineArchiveView owner="o" />);
    fireEvent.change(await screen.findByLabelText("Action"), { target: { value: "update_person" } });
    fireEvent.click(button("Search Ostrel"));
    await screen.findByRole("option", { name: "Ada" });
    fireEvent.change(screen.getByLabelText("Record to update"), { target: { value: "p9" } });
    fireEvent.change(screen.getByLabelText("Notes (replaces the field; blank keeps it on updates)"), { target: { value: "Likes tea" } });
    fireEvent.click(button("Preview change"));
    fireEvent.click(await screen.findByRole("button", { name: "Review change" }));
    await waitFor(() => expect(fakeBridge.callsOf("prepare_desktop_action")).toHaveLength(1));
    expect(fakeBridge.callsOf("prepare_desktop_action")[0]).toEqual({
      expectedOwner: "o",
      tool: "update_person",
      args: { notes: "Likes tea", person_id: "p9" },
    });
  });

  it("says so when its state cannot be loaded", async () => {
    fakeBridge.handle("ostrel_permission_status", () => ({ owner: "o" }));
    render(<OfflineArchiveView owner="o" />);
    expect((await screen.findByRole("alert")).textContent).toBe("Data permissions or encrypted storage could not be loaded.");
  });
});
