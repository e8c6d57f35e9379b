import { describe, expect, it } from "vitest";
import commandAnswers from "./command_answers.json";
import { answerShapeFault, recordedAnswer } from "./command_answers";
import { refusal } from "./command_contract";
import { fakeBridge, invoke } from "./fake_bridge";

const recorded = (commandAnswers as unknown as { answers: Record<string, { command: string; args: unknown }> }).answers;

// The answers the tests give in place of the back end hold only the keys,
// at the places, that the real handlers give them.
describe("the stand-in bridge's answers", () => {
  it.each(Object.entries(recorded))("takes the recorded %s answer, also for another owner", (name, { command, args }) => {
    // Recorded from a call the interface could make.
    expect(refusal(command, args)).toBeNull();
    expect(answerShapeFault(command, recordedAnswer(name), args)).toBeNull();
    expect(recordedAnswer(name, "o").owner).toBe("o");
  });

  it.each([
    ["the iMessage thread read at the top", "local_message_thread", { owner: "o", coverage: "c", messages: [] }, "answer.coverage is a key the handler never gives"],
    ["a key inside a listed message", "whatsapp_local_conversation", { owner: "o", messages: [{ id: "1", picture: "photo" }] }, "answer.messages[0].picture is a key the handler never gives"],
    ["a number for a text", "imessage_local_conversation", { owner: "o", messages: [{ id: 7 }] }, "answer.messages[0].id is a number, where the handler gives string"],
    ["an object for a list", "imessage_local_chats", { owner: "o", chats: { peer: "+1" } }, "answer.chats is an object, where the handler gives array"],
  ])("refuses %s", (_name, command, answer, fault) => {
    expect(answerShapeFault(command, answer, { source: "messages" })?.startsWith(fault)).toBe(true);
  });

  it("holds an answer to the recordings of the source it was asked for", () => {
    const instagram = { owner: "o", inboxEnabled: true, snapshot: null };
    expect(answerShapeFault("saved_recent_interactions", instagram, { source: "instagram" })).toBeNull();
    expect(answerShapeFault("saved_recent_interactions", instagram, { source: "messages" })).toMatch(/^answer\.inboxEnabled is a key the handler never gives/);
    expect(answerShapeFault("saved_recent_interactions", instagram, { source: "telegram" })).toBeNull();
  });

  it("takes a null for any value, a part of an answer, and any answer of a command without recordings", () => {
    const messages = { source: "messages" };
    expect(answerShapeFault("local_message_thread", null, messages)).toBeNull();
    expect(answerShapeFault("local_message_thread", { owner: "o", thread: null }, messages)).toBeNull();
    expect(answerShapeFault("whatsapp_local_conversation", { owner: "o", messages: [{ id: "1", text: null, missing: undefined }] })).toBeNull();
    expect(answerShapeFault("no_such_recording", { anything: 1 })).toBeNull();
  });

  it("fails the test whose answer its handler never gives, unless the test says it is malformed on purpose", async () => {
    const flat = { owner: "o", messages: [{ id: "1", at: 1, sent: false, text: "hi" }] };
    fakeBridge.handle("local_message_thread", () => flat);
    await expect(invoke("local_message_thread", { expectedOwner: "o", source: "messages", peer: "+1" })).resolves.toEqual(flat);
    expect(fakeBridge.takeRefusals()).toEqual([
      "local_message_thread is never answered as this test answers it: answer.messages is a key the handler never gives (it gives owner, thread)",
    ]);
    fakeBridge.handleMalformed("local_message_thread", () => flat);
    await invoke("local_message_thread", { expectedOwner: "o", source: "messages", peer: "+1" });
    expect(fakeBridge.takeRefusals()).toEqual([]);
  });
});
