// Pure rules of the Ostrel Messages views: when a chat can start, what a
// delivery state reads, how a request's preview shows with previews off,
// whether an answer belongs to the owner the view asked for, and the
// choices of the agent's mode for one person.

export type Delivery = "queued" | "sent" | "delivered" | "unknown" | "failed" | null;

const kAddress = /^[a-z0-9._-]{1,32}@[a-z0-9.-]{1,253}$/i;

// An Ostrel Messages address: name@relay in any case, spaces around left out.
export function canStartChat(typed: string): boolean {
  return kAddress.test(typed.trim());
}

// The name a thread goes by: its own, else the address's part before "@".
export function threadName(name: string | null | undefined, address: string): string {
  if (name && name.trim() !== "") return name;
  const at = address.indexOf("@");
  return at > 0 ? address.slice(0, at) : address;
}

// Whether a conversation matches the lower-cased search in its name or address.
export function matchesSearch(row: { name: string; peer: string }, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === "" || row.name.toLowerCase().includes(q) || row.peer.toLowerCase().includes(q);
}

export function deliveryLabel(delivery: Delivery, read: boolean): string | null {
  if (read) return "Read";
  switch (delivery) {
    case "queued":
      return "Not sent yet";
    case "sent":
      return "Sent";
    case "delivered":
      return "Delivered";
    case "unknown":
      return "Not sure it arrived";
    case "failed":
      return "Not sent";
    default:
      return null;
  }
}

// "Try again" is offered where the relay may not have the owner's own message.
export function canResend(delivery: Delivery, agentLabel: string | null): boolean {
  return (delivery === "unknown" || delivery === "failed") && !agentLabel;
}

// What the list says of a conversation: its preview (the owner's own last
// message after "You: ") with previews on, else the address.
export function conversationLine(previews: boolean, row: { peer: string; preview: string | null; lastFromMe: boolean }): string {
  if (!previews || !row.preview) return row.peer;
  return row.lastFromMe ? `You: ${row.preview}` : row.preview;
}

const kKindLabels: Record<string, string> = {
  propose_meeting: "Meeting",
  share_availability: "Availability",
  rsvp: "RSVP",
  split_expense: "Split a bill",
  settle_up: "Settle up",
  share_place: "Place",
  introduce_contact: "Introduction",
};

export function kindLabel(kind: string | undefined): string {
  return (kind && kKindLabels[kind]) || "Agent request";
}

// The back end's sentence for a send refused over a changed safety number:
// the notice above the thread already says it.
export function isSafetyNumberRefusal(text: string): boolean {
  return /safety number changed\. Check it with them before sending\.$/.test(text);
}

export function requestPreview(previews: boolean, preview: string, messages: number): string {
  if (previews) return preview;
  return messages === 1 ? "1 message" : `${messages} messages`;
}

// Another owner's answer means the account changed under the view.
export function ownAnswer<T extends { owner?: unknown }>(owner: string, answer: T | null | undefined): T {
  if (!answer || answer.owner !== owner) throw new Error("Ostrel account changed");
  return answer;
}

export type AgentMode = "off" | "ask" | "auto";

// The agent cannot tell which calendar events are the owner's own, so it
// answers no RSVP.
const kRsvpRefused = "RSVPs are turned down: your agent can’t tell which events are yours.";

export const kAgentModes: ReadonlyArray<{ mode: AgentMode; label: string; detail: string }> = [
  { mode: "off", label: "Off", detail: "Your Ostrel agent ignores this person’s agent." },
  { mode: "ask", label: "Ask me", detail: `Every request from their agent waits for you in Needs you. ${kRsvpRefused}` },
  {
    mode: "auto",
    label: "Auto",
    detail: `Free/busy is answered for you from your calendar. ${kRsvpRefused} Plans, places, introductions and money always ask you.`,
  },
];

// What the chosen mode lets the agent do; nothing for a mode the view does not know.
export function agentModeDetail(mode: string | undefined): string | null {
  const known = kAgentModes.find((m) => m.mode === mode);
  return known ? `${known.detail} Agent messages are always labelled as your Ostrel agent.` : null;
}

// What waits from a changed account until the owner checks its number.
export function waitingText(count: number): string {
  return count === 1 ? "1 message from them waits until then." : `${count} messages from them wait until then.`;
}
