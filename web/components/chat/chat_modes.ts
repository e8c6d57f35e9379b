// The chat modes and the Auto classifier. With Auto chosen, each message's own
// words (never quoted data or attached files) pick the lightest mode that can
// serve it: first match wins, and anything unmatched is a plain question.

export type TurnMode = "ask" | "plan" | "agent" | "inbox" | "build";
export type ChatMode = "auto" | TurnMode;

export interface ModeEntry {
  id: ChatMode;
  label: string;
  description: string;
}

export const CHAT_MODES: readonly ModeEntry[] = [
  { id: "auto", label: "Auto", description: "Ostrel picks the lightest mode for each message." },
  { id: "ask", label: "Ask", description: "Quick answers from your life context. Read-only." },
  { id: "plan", label: "Plan", description: "Plans a day, week, trip or goal. Nothing is saved until you apply it." },
  { id: "agent", label: "Agent", description: "Makes changes with your tools and settings. Writes are reviewed." },
  { id: "inbox", label: "Inbox", description: "Finds replies you owe and drafts them. Never sends." },
  { id: "build", label: "Build", description: "Makes or updates an artifact: a mini app, tracker or chart." },
];

const TURN_MODES: ReadonlySet<string> = new Set(["ask", "plan", "agent", "inbox", "build"]);

export function isTurnMode(value: unknown): value is TurnMode {
  return typeof value === "string" && TURN_MODES.has(value);
}

export function isChatMode(value: unknown): value is ChatMode {
  return value === "auto" || isTurnMode(value);
}

// A mode a turn can run in, as the chips and menus under a message show it.
export interface ModeChoice {
  id: TurnMode;
  label: string;
}

export const TURN_MODE_CHOICES: readonly ModeChoice[] = CHAT_MODES.flatMap((mode) => (isTurnMode(mode.id) ? [{ id: mode.id, label: mode.label }] : []));

export function modeLabel(id: string): string {
  return CHAT_MODES.find((mode) => mode.id === id)?.label ?? "Auto";
}

// The next mode in menu order, wrapping (Command-Period inside the open menu).
export function nextMode(id: ChatMode): ChatMode {
  const index = CHAT_MODES.findIndex((mode) => mode.id === id);
  return CHAT_MODES[(index + 1) % CHAT_MODES.length].id;
}

const kBuild =
  /\b(make|build|create|update|edit|change|improve|redesign|add to|turn (this|it) into)\b[^.?!\n]{0,48}\b(app|apps|tracker|chart|graph|dashboard|artifact|widget|visuali[sz]ation|calculator|game|mini[- ]?app|board|timeline view)\b|\b(chart|graph|plot|visuali[sz]e)\b[^.?!\n]{0,24}\bmy\b/;
const kInbox =
  /\b(who (do|should|have) i (owe|not replied|not answered|reply|respond|get back)|owe (a |any |them a |her a |him a )?(reply|replies|response|message)|repl(y|ies) (to|i owe)|respond to|get back to|draft (a |my )?(reply|response|message)|unanswered|unread messages|my inbox|inbox|need(s)? (a |my )?(reply|response)|pending repl|waiting on me|waiting for (a |my )?(reply|response))\b/;
const kPlan =
  /\b(plan|planning|itinerary|schedule (my|out)|organi[sz]e my (day|week|weekend|month|trip)|map out|routine for|agenda for|block out my)\b/;
const kAgentStart =
  /^(?:(?:please|pls|ok|okay|hey ostrel|ostrel)[,! ]+)?(?:(?:can|could|would|will) you (?:please )?|i (?:want|need) you to |go ahead and |let'?s )?(?:please )?(add|create|schedule|book|move|reschedule|update|change|delete|remove|cancel|save|log|record|remind|set|send|invite|edit|fix|run|install|mark|rename|merge|connect|write|email|text|message|archive|undo|import|sync|open|fill)\b/;
const kLinearWord = /\blinear\b/;

export function classifyMessage(words: string): TurnMode {
  const text = words.toLowerCase().replace(/\s+/g, " ").trim();
  if (!text) return "ask";
  if (kBuild.test(text)) return "build";
  if (kInbox.test(text)) return "inbox";
  if (kPlan.test(text)) return "plan";
  if (kAgentStart.test(text) || kLinearWord.test(text)) return "agent";
  return "ask";
}
