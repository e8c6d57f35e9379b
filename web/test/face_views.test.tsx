import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { FaceSettings } from "@/components/faces/face_settings";
import { FaceReviewChooser } from "@/components/faces/face_card";
import { CloneReviewsSection } from "@/components/faces/clone_reviews";
import { defaultPermissionSettings, savePermissionSettings, withAppAccess } from "@/components/permissions/permission_settings";
import type { Args } from "@/lib/bridge";
import { kIMessageSendingUnavailable } from "@/components/send/send_rules";

interface Face {
  owner: string;
  enabled: boolean;
  disclosure: boolean;
  revision: number;
  profile: { bio: string; faqs: Array<{ question: string; answer: string }>; links: string[] };
  audience: Array<{ peer: string; threadId?: string }>;
}

// The public face as the back end keeps it: every change names the revision
// it was based on and makes a new one.
function servePublicFace(over: Partial<Face> = {}) {
  const face: Face = {
    owner: "o",
    enabled: true,
    disclosure: true,
    revision: 1,
    profile: { bio: "I build boats.", faqs: [{ question: "Where?", answer: "Kiel" }], links: [] },
    audience: [],
    ...over,
  };
  fakeBridge.handle("public_face_configure", (args: Args) => {
    const { operation, args: change } = args as { operation: string; args: Record<string, unknown> };
    if (operation === "state") return { ...face };
    if (change.revision !== face.revision) throw new Error("stale revision");
    if (operation === "disclosure") face.disclosure = change.disclosure as boolean;
    if (operation === "enabled") face.enabled = change.enabled as boolean;
    if (operation === "profile") face.profile = change.profile as Face["profile"];
    if (operation === "audience") {
      const entry = change.audience as { peer: string; allowed: boolean };
      face.audience = entry.allowed ? [...face.audience, { peer: entry.peer, threadId: "t1" }] : face.audience.filter((e) => e.peer !== entry.peer);
    }
    face.revision += 1;
    return { ...face };
  });
  return {
    face,
    // A change made elsewhere (another window) that the store hears about.
    bump(change: Partial<Face> = {}) {
      Object.assign(face, change, { revision: face.revision + 1 });
      window.dispatchEvent(new CustomEvent("ostrel-public-face-changed", { detail: "o" }));
    },
  };
}

const configures = (operation: string) => fakeBridge.callsOf("public_face_configure").filter((args) => args.operation === operation);

describe("the face settings block", () => {
  it("asks before turning disclosure off, and drops the question when the face changes meanwhile", async () => {
    const server = servePublicFace();
    render(<FaceSettings owner="o" face="public" />);
    const box = await screen.findByRole("checkbox", { name: "Include Ostrel AI disclosure for Public" });
    fireEvent.click(box);
    const question = screen.getByRole("group", { name: "Turn off Public disclosure?" });
    expect(within(question).getByText(/Check any disclosure requirements/)).toBeTruthy();
    expect(configures("disclosure")).toEqual([]);

    act(() => server.bump());
    await waitFor(() => expect(screen.queryByRole("group", { name: "Turn off Public disclosure?" })).toBeNull());

    fireEvent.click(screen.getByRole("checkbox", { name: "Include Ostrel AI disclosure for Public" }));
    fireEvent.click(screen.getByRole("button", { name: "Turn off Public disclosure" }));
    await waitFor(() => expect(server.face.disclosure).toBe(false));
    expect(configures("disclosure")[0].args).toEqual({ revision: 2, disclosure: false, acknowledged: true });
    await waitFor(() => expect(screen.queryByRole("group", { name: "Turn off Public disclosure?" })).toBeNull());
  });

  it("stops at 30 answers and saves only the non-blank link lines", async () => {
    const faqs = Array.from({ length: 29 }, (_, i) => ({ question: `Q${i}`, answer: `A${i}` }));
    const server = servePublicFace({ profile: { bio: "", faqs, links: [] } });
    render(<FaceSettings owner="o" face="public" />);
    const add = (await screen.findByRole("button", { name: "Add approved answer" })) as HTMLButtonElement;
    fireEvent.click(add);
    expect(add.disabled).toBe(true);
    fireEvent.click(add);
    expect(screen.getAllByRole("button", { name: /^Remove answer \d+$/ })).toHaveLength(30);
    fireEvent.change(screen.getByRole("textbox", { name: "Question 30" }), { target: { value: "Boats?" } });
    fireEvent.change(screen.getAllByRole("textbox", { name: "Answer" })[29], { target: { value: "Yes" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Public links · one HTTPS link per line" }), {
      target: { value: "https://a.example\n\n   \n https://b.example \n" },
    });
    fireEvent.click(screen.getByRole("button", { name: "Save Public profile" }));
    await waitFor(() => expect(server.face.revision).toBe(2));
    expect(server.face.profile.links).toEqual(["https://a.example", "https://b.example"]);
    expect(server.face.profile.faqs).toHaveLength(30);
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Public links · one HTTPS link per line" })).toHaveProperty(
      "value",
      "https://a.example\nhttps://b.example",
    ));
  });

  it("follows the store's revision after a change elsewhere, but not after the profile changed elsewhere", async () => {
    const server = servePublicFace();
    render(<FaceSettings owner="o" face="public" />);
    const bio = await screen.findByRole("textbox", { name: "Public brief" });
    act(() => server.bump({ audience: [{ peer: "+2", threadId: "t2" }] }));
    await screen.findByText("+2");
    fireEvent.change(bio, { target: { value: "I sail." } });
    fireEvent.click(screen.getByRole("button", { name: "Save Public profile" }));
    await waitFor(() => expect(server.face.profile.bio).toBe("I sail."));
    expect(configures("profile")[0].args).toMatchObject({ revision: 2 });

    act(() => server.bump({ profile: { ...server.face.profile, bio: "Edited in another window" } }));
    await waitFor(() => expect(fakeBridge.callsOf("public_face_configure").filter((a) => a.operation === "state").length).toBeGreaterThan(2));
    fireEvent.change(screen.getByRole("textbox", { name: "Public brief" }), { target: { value: "Mine" } });
    fireEvent.click(screen.getByRole("button", { name: "Save Public profile" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "That change was not saved. Reload your Public profile and try again.");
    expect(server.face.profile.bio).toBe("Edited in another window");
    fireEvent.click(screen.getByRole("button", { name: "Reload Public profile (discard edits)" }));
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Public brief" })).toHaveProperty("value", "Edited in another window"));
  });
});

describe("the face card of a conversation", () => {
  const draft = (revision: number, over = {}) => ({
    owner: "o",
    peer: "+1",
    revision,
    decision: "answer",
    draft: "I am in Kiel. — Ostrel (AI)",
    facts: [{ id: "faq_0", answer: "Kiel" }],
    draftId: "d1",
    ...over,
  });

  it("asks for a fresh draft when the queued one is stale", async () => {
    servePublicFace({ audience: [{ peer: "+1", threadId: "t1" }] });
    fakeBridge.handle("clone_face_queued_draft", () => ({ owner: "o", draft: null, stale: true }));
    render(<FaceReviewChooser owner="o" peer="+1" name="Ann" />);
    fireEvent.click(screen.getByRole("button", { name: "Use Public face" }));
    expect(await screen.findByText("The conversation changed. Write a fresh draft before reviewing.")).toBeTruthy();
    expect(fakeBridge.callsOf("clone_face_queued_draft")).toEqual([{ expectedOwner: "o", face: "public", peer: "+1", revision: 1 }]);
    expect(screen.queryByRole("textbox", { name: "Your Public reply" })).toBeNull();
  });

  // Linux has no Messages app to send an iMessage through: whatever the
  // Messages mode, the card writes and copies the face's reply, offers no
  // review or send, and says where to answer what needs the owner.
  it.each(["read_only", "interact"] as const)("allows the face and writes its draft to copy, with no send in mode %s", async (mode) => {
    savePermissionSettings(withAppAccess(defaultPermissionSettings(), "messages", mode)!);
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (text: string) => void copied.push(text) } });
    const server = servePublicFace();
    fakeBridge.handle("clone_face_queued_draft", () => ({ owner: "o", draft: null }));
    fakeBridge.handle("public_face_draft", (args) => draft(args.revision as number));
    render(<FaceReviewChooser owner="o" peer="+1" name="Ann" initialFace="public" />);
    fireEvent.click(await screen.findByRole("checkbox", { name: "Allow Public face for Ann · +1" }));
    await waitFor(() => expect(server.face.audience).toEqual([{ peer: "+1", threadId: "t1" }]));

    fireEvent.click(await screen.findByRole("button", { name: "Write Public draft" }));
    const reply = await screen.findByRole("textbox", { name: "Your Public reply" });
    expect(fakeBridge.callsOf("public_face_draft")[0]).toMatchObject({ expectedOwner: "o", peer: "+1", revision: 2 });
    expect(screen.getByText(kIMessageSendingUnavailable)).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Review|Confirm/ })).toBeNull();
    fireEvent.change(reply, { target: { value: "In Kiel. — Ostrel (AI)" } });
    fireEvent.click(screen.getByRole("button", { name: "Copy Public reply" }));
    expect(await screen.findByText("Copied. Nothing was sent.")).toBeTruthy();
    expect(copied).toEqual(["In Kiel. — Ostrel (AI)"]);
    expect(fakeBridge.commands()).not.toContain("public_face_prepare");
    expect(fakeBridge.commands()).not.toContain("confirm_local_message");
  });

  it("says where to answer what needs the owner, without opening a Messages app this computer does not have", async () => {
    servePublicFace({ audience: [{ peer: "+1", threadId: "t1" }] });
    fakeBridge.handle("clone_face_queued_draft", () => ({ owner: "o", draft: draft(1, { decision: "needs_you", reason: "a booking question" }) }));
    render(<FaceReviewChooser owner="o" peer="+1" name="Ann" initialFace="public" />);
    expect(await screen.findByText("Needs you · a booking question")).toBeTruthy();
    expect(screen.getByText("Answer Ann yourself in Messages on your phone. This face does not reply to this message.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Open conversation to reply" })).toBeNull();
  });
});

describe("the clone reviews", () => {
  it("lists the pending reviews once shown and opens one on its face", async () => {
    servePublicFace();
    fakeBridge.handle("clone_face_configure", (args) => ({ owner: "o", face: args.face, enabled: false, revision: 7, audience: [] }));
    fakeBridge.handle("clone_face_pending", () => ({ owner: "o", items: [{ face: "work", peer: "+3", threadId: "t3", revision: 7 }] }));
    render(<CloneReviewsSection owner="o" />);
    expect(fakeBridge.callsOf("clone_face_pending")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Show clone reviews" }));
    fireEvent.click(await screen.findByRole("button", { name: "Review Work · +3" }));
    expect(await screen.findByText("Work face is off. Set up and enable it in Settings → Reply suggestions.")).toBeTruthy();
    expect(screen.queryByText(/stops an existing Mission/)).toBeNull();
  });

  it("counts an answer for another owner as a failure", async () => {
    fakeBridge.handle("clone_face_pending", () => ({ owner: "x", items: [] }));
    render(<CloneReviewsSection owner="o" />);
    fireEvent.click(screen.getByRole("button", { name: "Show clone reviews" }));
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Clone reviews could not be loaded. Reopen this section to try again.");
  });
});
