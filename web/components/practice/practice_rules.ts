// Practice chats as data: the characters and voice summary the back end
// returns, the chips of "Sounds like you", and the conversation sent with
// each step (only who wrote it and the text).

export interface PracticeCharacter {
  id: string;
  name: string;
  relationship: string;
  opener: string;
}

export interface VoiceCategory {
  count?: number;
  score?: number | null;
}

export type VoiceSummary = Partial<Record<VoiceKey, VoiceCategory>>;
export type VoiceKey = "friends" | "family" | "work" | "new";

export const VOICE_CATEGORIES: ReadonlyArray<readonly [VoiceKey, string]> = [
  ["friends", "Friends"],
  ["family", "Family"],
  ["work", "Work"],
  ["new", "New people"],
];

export interface PracticeMessage {
  mine: boolean;
  text: string;
  ostrel?: string | null;
  score?: number | null;
}

// What the assistant would have answered to the chat so far.
export interface OstrelAnswer {
  owner?: string;
  draft?: string;
}

export const kMaxPracticeReply = 300;

export function voiceChip(label: string, category: VoiceCategory | undefined): string {
  const count = category?.count ?? 0;
  if (count <= 0) return `${label}: not yet`;
  const score = typeof category?.score === "number" ? ` · ${Math.round(category.score)}% match` : "";
  return `${label}: ${count} ${count === 1 ? "reply" : "replies"}${score}`;
}

export function anySaved(voice: VoiceSummary | null | undefined): boolean {
  return VOICE_CATEGORIES.some(([key]) => (voice?.[key]?.count ?? 0) > 0);
}

export const conversationArgs = (messages: PracticeMessage[]) => messages.map(({ mine, text }) => ({ mine, text }));
