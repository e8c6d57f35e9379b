// Pure rules of the Ostrel Messages views: when a chat can start, what a
// delivery state reads, how a request's preview shows with previews off,
// whether an answer belongs to the owner the view asked for, and the
// choices of the agent's mode for one person.

export type Delivery = "queued" | "sent" | "delivered" | "unknown" | "failed" | null;

// A handle looks like name@relay before the back end checks it properly.
export function canStartChat(typed: string): boolean {
  const text = typed.trim();
  const at = text.indexOf("@");
  return at > 0 && at < text.length - 1;
}

export function deliveryLabel(delivery: Delivery, read: boolean): string | null {
  if (read) return "Read";
  switch (delivery) {
    case "queued":
      return "Waiting to send";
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

// "Try again" is offered where the relay may not have the message.
export function canResend(delivery: Delivery): boolean {
  return delivery === "unknown" || delivery === "failed" || delivery === "queued";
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

export const kAgentModes: ReadonlyArray<{ mode: AgentMode; label: string; detail: string }> = [
  { mode: "off", label: "Off", detail: "Your Ostrel agent ignores this person’s agent." },
  { mode: "ask", label: "Ask me", detail: "Every request from their agent waits for you in Needs you." },
  { mode: "auto", label: "Auto", detail: "RSVPs and free/busy are answered for you. Plans, places, introductions and money always ask you." },
];

// What the chosen mode lets the agent do; nothing for a mode the view does not know.
export function agentModeDetail(mode: string | undefined): string | null {
  const known = kAgentModes.find((m) => m.mode === mode);
  return known ? `${known.detail} Agent messages are always labelled as your Ostrel agent.` : null;
}
