import { describe, expect, it } from "vitest";
import { fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { BirthdayCards } from "@/components/today/birthday_cards";
import { resetBirthdayCaches, useBirthdays } from "@/components/today/birthday_store";
import { kLocalEndpointKey, kLocalModelKey } from "@/lib/runtime_choice";

const owner = "o";
const lea = "0b3c1f0e-8a4d-4c52-9e7e-2f1d3a4b5c6d";

// The owner's runtime choices as Settings keeps them, and the members each adds to a drafting call.
const kRuntimes: Array<[string, Record<string, string>, Record<string, string>]> = [
  ["no choice", {}, { runtimeId: "claude" }],
  ["Codex with a model", { [`ostrel.runtime.${owner}`]: "codex", [`ostrel.models.${owner}`]: JSON.stringify({ codex: "gpt-5" }) }, { runtimeId: "codex", model: "gpt-5" }],
  [
    "a local model",
    { [`ostrel.runtime.${owner}`]: "local", [kLocalModelKey]: "m1", [kLocalEndpointKey]: "http://127.0.0.1:8080/v1" },
    { runtimeId: "local", model: "m1", localEndpoint: "http://127.0.0.1:8080/v1" },
  ],
];

function choose(stored: Record<string, string>): void {
  for (const [key, value] of Object.entries(stored)) window.localStorage.setItem(key, value);
}

// The Inbox's birthday section: the shared store and its cards.
function Birthdays({ nowMs, autoDraft = false }: { nowMs: number; autoDraft?: boolean }) {
  const store = useBirthdays({ owner, desktop: true, nowMs, events: [], digest: null, autoDraft });
  return <BirthdayCards owner={owner} store={store} />;
}

describe("a birthday card's Write draft", () => {
  it.each(kRuntimes)("with %s asks for the draft with the runtime's members and shows it", async (_name, stored, members) => {
    resetBirthdayCaches();
    choose(stored);
    const nowMs = new Date(2026, 11, 18, 12).getTime();
    fakeBridge.handle("birthday_contacts", () => ({ owner, people: [{ id: lea, name: "Lea Park", birthday: "1990-12-19", precision: "full" }] }));
    fakeBridge.handle("birthday_drafts", () => ({ owner, drafts: {} }));
    fakeBridge.handle("birthday_channels", () => ({ owner, channels: { [lea]: null } }));
    fakeBridge.handle("birthday_draft_save", () => null);
    fakeBridge.handle("draft_birthday_message", () => ({ owner, personId: lea, draft: "Happy birthday, Lea!", summary: "", model: null, origin: null, channel: false, saved: false }));
    render(<Birthdays nowMs={nowMs} />);
    const write = await screen.findByRole("button", { name: "Write draft" });
    await waitFor(() => expect((write as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(write);
    expect((await screen.findByLabelText("Draft preview")).textContent).toBe("Happy birthday, Lea!");
    expect(fakeBridge.callsOf("draft_birthday_message")).toEqual([{ expectedOwner: owner, personId: lea, days: 1, age: 36, ...members }]);
    expect(screen.queryByRole("status")).toBeNull();
  });
});

describe("automatic birthday drafts", () => {
  it("writes at most three per page load, one at a time, each with the owner's runtime", async () => {
    resetBirthdayCaches();
    choose(kRuntimes[2][1]);
    const nowMs = new Date(2026, 11, 18, 12).getTime();
    const people = ["A", "B", "C", "D", "E"].map((name, i) => ({ id: `p${i}`, name, birthday: `1990-12-${18 + i}`, precision: "full" }));
    fakeBridge.handle("birthday_contacts", () => ({ owner, people }));
    fakeBridge.handle("birthday_drafts", () => ({ owner, drafts: {} }));
    fakeBridge.handle("birthday_channels", () => ({ owner, channels: { p0: { source: "messages", peer: "+1" } } }));
    fakeBridge.handle("birthday_draft_save", () => ({}));
    let running = 0;
    let most = 0;
    fakeBridge.handle("draft_birthday_message", async (args) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((r) => setTimeout(r, 5));
      running -= 1;
      return { owner, draft: `Happy birthday ${args.personId}`, channel: Boolean(args.source) };
    });
    const { result } = renderHook(() => useBirthdays({ owner, desktop: true, nowMs, events: [], digest: null, autoDraft: true }));
    await waitFor(() => expect(Object.keys(result.current.drafts)).toHaveLength(3));
    await new Promise((r) => setTimeout(r, 50));
    const drafted = calls.filter((c) => c.command === "draft_birthday_message");
    expect(drafted).toHaveLength(3);
    expect(most).toBe(1);
    expect(drafted[0].args).toMatchObject({ personId: "p0", days: 0, age: 36, background: true, source: "messages", peer: "+1" });
    for (const call of drafted) expect(call.args).toMatchObject(kRuntimes[2][2]);
    expect(calls.filter((c) => c.command === "birthday_draft_save")).toHaveLength(3);
  });
});
