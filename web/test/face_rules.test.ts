import { describe, expect, it } from "vitest";
import {
  canAddAnswer,
  disclosureQuestion,
  faceDraftFor,
  faceLabel,
  faceStateFor,
  formRevision,
  linksFromText,
  profileProblem,
  type FaceState,
} from "@/components/faces/face_rules";

const profile = { bio: "Hi", faqs: [{ question: "Where?", answer: "Berlin" }], links: ["https://a.example"] };
const state = (over: Partial<FaceState> = {}): FaceState =>
  faceStateFor({ owner: "o", enabled: true, disclosure: true, revision: 4, profile, audience: [], ...over }, "o", (over.face as "work") ?? "public")!;

describe("face labels, limits and texts", () => {
  it.each([
    ["public", "Public"],
    ["work", "Work"],
    ["friends", "Friends"],
    ["family", "Family"],
  ])("labels %s as %s", (face, label) => expect(faceLabel(face)).toBe(label));

  it.each([
    ["https://a.example\n\n  https://b.example  \n   \n", ["https://a.example", "https://b.example"]],
    ["", []],
    ["\n\n", []],
  ])("keeps only the non-blank link lines of %j", (text, links) => expect(linksFromText(text)).toEqual(links));

  it.each([
    [29, true],
    [30, false],
    [31, false],
  ])("with %i answers another can be added: %s", (count, can) => expect(canAddAnswer(count)).toBe(can));

  it.each([
    [{ ...profile, bio: "x".repeat(2_000) }, null],
    [{ ...profile, bio: "x".repeat(2_001) }, "Keep the brief under 2,000 characters."],
    [{ ...profile, faqs: Array.from({ length: 31 }, () => ({ question: "q", answer: "a" })) }, "Keep at most 30 approved answers."],
    [{ ...profile, faqs: [{ question: "  ", answer: "a" }] }, "Every approved answer needs a question and an answer."],
    [{ ...profile, faqs: [{ question: "q", answer: "" }] }, "Every approved answer needs a question and an answer."],
    [{ ...profile, faqs: [{ question: "q".repeat(301), answer: "a" }] }, "Keep each question under 300 characters."],
    [{ ...profile, faqs: [{ question: "q", answer: "a".repeat(1_001) }] }, "Keep each answer under 1,000 characters."],
  ])("judges a profile", (given, problem) => expect(profileProblem(given)).toBe(problem));

  it("adds the public-audience note only to the public face's disclosure question", () => {
    expect(disclosureQuestion("public")).toBe(
      "Without disclosure, people may think you wrote every reply yourself. Check any disclosure requirements that apply before using it for a public audience. This changes only your Public face.",
    );
    expect(disclosureQuestion("family")).toBe("Without disclosure, people may think you wrote every reply yourself. This changes only your Family face.");
  });
});

describe("which answers a face view takes", () => {
  it.each([
    [{ owner: "o", revision: 1 }, "public", true],
    [{ owner: "o", face: "public", revision: 1 }, "public", true],
    [{ owner: "o", face: "work", revision: 1 }, "public", false],
    [{ owner: "o", revision: 1 }, "work", false],
    [{ owner: "o", face: "work", revision: 1 }, "work", true],
    [{ owner: "x", revision: 1 }, "public", false],
    [{ owner: "o" }, "public", false],
    [null, "public", false],
  ] as const)("state %j for %s: %s", (answer, face, taken) => expect(faceStateFor(answer, "o", face) !== null).toBe(taken));

  it("reads disclosure as on unless it is false, and audience entries only with a peer", () => {
    const taken = faceStateFor({ owner: "o", revision: 2, audience: [{ peer: "+1", threadId: "t" }, { threadId: "u" }] }, "o", "public")!;
    expect(taken.disclosure).toBe(true);
    expect(taken.audience).toEqual([{ peer: "+1", threadId: "t" }]);
    expect(taken.profile).toEqual({ bio: "", faqs: [], links: [] });
  });

  const draft = { owner: "o", peer: "+1", revision: 3, decision: "answer", draft: "Hi", facts: [{ id: "faq_0", answer: "Berlin" }] };
  it.each([
    [draft, true],
    [{ ...draft, revision: 2 }, false],
    [{ ...draft, peer: "+2" }, false],
    [{ ...draft, owner: "x" }, false],
    [{ ...draft, face: "friends" }, false],
    [{ ...draft, decision: "maybe" }, false],
  ])("public draft %j taken: %s", (answer, taken) => expect(faceDraftFor(answer, "o", "public", "+1", 3) !== null).toBe(taken));
});

describe("the revision the profile form saves with", () => {
  it("follows the store while it holds the profile saved last, else keeps its own", () => {
    expect(formRevision(4, profile, state({ revision: 6 }))).toBe(6);
    expect(formRevision(4, profile, state({ revision: 6, profile: { ...profile, bio: "Changed elsewhere" } }))).toBe(4);
    expect(formRevision(4, null, state({ revision: 6 }))).toBe(4);
    expect(formRevision(4, profile, null)).toBe(4);
  });
});
