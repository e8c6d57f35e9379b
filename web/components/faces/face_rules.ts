// The persona faces as the views read them: the four faces and their labels,
// the profile limits, which answers of the face commands belong to the view
// that asked, and the texts of each face.

export type FaceName = "public" | "work" | "friends" | "family";
export const FACES: readonly FaceName[] = ["public", "work", "friends", "family"];
export const PRIVATE_FACES: readonly FaceName[] = ["work", "friends", "family"];

export interface FaceAnswer {
  question: string;
  answer: string;
}

export interface FaceProfile {
  bio: string;
  faqs: FaceAnswer[];
  links: string[];
}

export interface AudienceEntry {
  peer: string;
  threadId?: string;
  [key: string]: unknown;
}

export interface FaceState {
  owner: string;
  face?: string;
  enabled: boolean;
  disclosure: boolean;
  revision: number;
  scopes: { availability: boolean; location: boolean };
  profile: FaceProfile;
  audience: AudienceEntry[];
}

export interface FaceDraft {
  owner: string;
  face?: string;
  peer: string;
  revision: number;
  decision: "answer" | "needs_you";
  reason?: string;
  draft: string;
  facts: Array<{ id: string; answer: string }>;
  contextHash?: string;
  draftId?: string;
}

export const kMaxBio = 2_000;
export const kMaxAnswers = 30;
export const kMaxQuestion = 300;
export const kMaxAnswer = 1_000;
export const kMaxFaceReply = 2_100;

export function faceLabel(face: string): string {
  return face.length === 0 ? face : face[0].toUpperCase() + face.slice(1);
}

// The public face's answers name no face or `public`; a private face's name it.
export function sameFace(named: unknown, face: FaceName): boolean {
  return face === "public" ? named === undefined || named === null || named === "public" : named === face;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function profileOf(value: unknown): FaceProfile {
  const raw = value !== null && typeof value === "object" ? (value as Record<string, unknown>) : {};
  const faqs = Array.isArray(raw.faqs)
    ? raw.faqs
        .filter((entry): entry is Record<string, unknown> => entry !== null && typeof entry === "object")
        .map((entry) => ({ question: text(entry.question), answer: text(entry.answer) }))
    : [];
  const links = Array.isArray(raw.links) ? raw.links.filter((link): link is string => typeof link === "string") : [];
  return { bio: text(raw.bio), faqs, links };
}

// The face state in an answer, or null when it is for another owner or face.
export function faceStateFor(answer: unknown, owner: string, face: FaceName): FaceState | null {
  if (answer === null || typeof answer !== "object") return null;
  const raw = answer as Record<string, unknown>;
  if (raw.owner !== owner || !sameFace(raw.face, face) || typeof raw.revision !== "number") return null;
  const scopes = raw.scopes !== null && typeof raw.scopes === "object" ? (raw.scopes as Record<string, unknown>) : {};
  const audience = Array.isArray(raw.audience)
    ? raw.audience.filter((entry): entry is AudienceEntry => entry !== null && typeof entry === "object" && typeof entry.peer === "string")
    : [];
  return {
    owner,
    face: typeof raw.face === "string" ? raw.face : undefined,
    enabled: raw.enabled === true,
    disclosure: raw.disclosure !== false,
    revision: raw.revision,
    scopes: { availability: scopes.availability === true, location: scopes.location === true },
    profile: profileOf(raw.profile),
    audience,
  };
}

// A draft answer, taken only for this owner, face, peer and revision.
export function faceDraftFor(answer: unknown, owner: string, face: FaceName, peer: string, revision: number): FaceDraft | null {
  if (answer === null || typeof answer !== "object") return null;
  const raw = answer as Record<string, unknown>;
  if (raw.owner !== owner || !sameFace(raw.face, face) || raw.peer !== peer || raw.revision !== revision) return null;
  if (raw.decision !== "answer" && raw.decision !== "needs_you") return null;
  const facts = Array.isArray(raw.facts)
    ? raw.facts
        .filter((fact): fact is Record<string, unknown> => fact !== null && typeof fact === "object")
        .map((fact) => ({ id: text(fact.id), answer: text(fact.answer) }))
    : [];
  return {
    owner,
    face: typeof raw.face === "string" ? raw.face : undefined,
    peer,
    revision,
    decision: raw.decision,
    reason: typeof raw.reason === "string" ? raw.reason : undefined,
    draft: text(raw.draft),
    facts,
    contextHash: typeof raw.contextHash === "string" ? raw.contextHash : undefined,
    draftId: typeof raw.draftId === "string" ? raw.draftId : undefined,
  };
}

// The link box holds one link per line; blank lines are dropped.
export function linksFromText(value: string): string[] {
  return value
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
}

export function canAddAnswer(count: number): boolean {
  return count < kMaxAnswers;
}

// Why a profile cannot be saved, or null when it can.
export function profileProblem(profile: FaceProfile): string | null {
  if (profile.bio.length > kMaxBio) return `Keep the brief under ${kMaxBio.toLocaleString("en-US")} characters.`;
  if (profile.faqs.length > kMaxAnswers) return `Keep at most ${kMaxAnswers} approved answers.`;
  for (const entry of profile.faqs) {
    if (entry.question.trim().length === 0 || entry.answer.trim().length === 0) return "Every approved answer needs a question and an answer.";
    if (entry.question.length > kMaxQuestion) return `Keep each question under ${kMaxQuestion} characters.`;
    if (entry.answer.length > kMaxAnswer) return `Keep each answer under ${kMaxAnswer.toLocaleString("en-US")} characters.`;
  }
  return null;
}

export function sameProfile(a: FaceProfile, b: FaceProfile): boolean {
  return JSON.stringify(profileOf(a)) === JSON.stringify(profileOf(b));
}

// The revision the profile form bases its next save on: the store's, while the
// store holds the profile the form saved last (a change made elsewhere, like
// an audience change, then does not make the save stale); else its own.
export function formRevision(formRevisionValue: number, saved: FaceProfile | null, store: FaceState | null): number {
  if (saved && store && sameProfile(saved, store.profile)) return store.revision;
  return formRevisionValue;
}

const PURPOSE: Record<FaceName, string> = {
  public: "Answer questions using only the bio, answers and links you approve here.",
  work: "Share current projects and, if you choose, free meeting options. Bookings and commitments still need a Mission.",
  friends: "Share a rough update you write here and respond to light greetings and banter. Calendar and location stay out.",
  family: "Share the answers you write here about where you are or when you are home. City sharing is optional.",
};

const USES: Record<FaceName, string> = {
  public: "Only your approved public bio, answers and links. Private sent messages and your day are excluded.",
  work: "Approved work facts and opted-in free time options only. No event titles or location.",
  friends: "Your approved rough update and light banter only. No calendar or location.",
  family: "Approved family answers and opted-in city sharing only. No other face’s facts.",
};

export function facePurpose(face: FaceName): string {
  return `${PURPOSE[face]} Allow it in each iMessage conversation. Every reply waits for your review. AI disclosure is on by default.`;
}

export function faceUses(face: FaceName): string {
  return `${USES[face]} Every reply waits for you.`;
}

export function disclosureQuestion(face: FaceName): string {
  const label = faceLabel(face);
  const publicNote = face === "public" ? " Check any disclosure requirements that apply before using it for a public audience." : "";
  return `Without disclosure, people may think you wrote every reply yourself.${publicNote} This changes only your ${label} face.`;
}

// Where the owner answers a message the face left to them: Linux has no
// Messages app, so it is Messages on the owner's phone.
export function faceNeedsYouWhere(name: string): string {
  return `Answer ${name} yourself in Messages on your phone. This face does not reply to this message.`;
}

export const kCopiedText = "Copied. Nothing was sent.";
export const kAccountChanged = "Your Ostrel account changed.";
export const kActionFailed = "That action did not complete. Check the conversation before sending again.";
export const kStaleQueued = "The conversation changed. Write a fresh draft before reviewing.";
export const kQueuedFailed = "A saved draft could not be checked. Write a fresh draft.";

export function changeFailed(face: FaceName): string {
  return `That change was not saved. Reload your ${faceLabel(face)} profile and try again.`;
}

export function loadFailed(face: FaceName): string {
  return `Your ${faceLabel(face)} profile could not be loaded. Try again.`;
}
