// Which expression the agent's face shows, from what the chat is doing and
// the owner's day. Moments (a failure, a finished turn, thanks) show for a
// short while after they happened; the caller records their times.

export type Expression =
  | "neutral" | "happy" | "squint" | "proud" | "surprised" | "thinking" | "focused" | "effort"
  | "waiting" | "typing" | "sad" | "drowsy" | "sleepy" | "heart" | "star" | "cross";

export interface LifeContext {
  birthday?: string;
  goals?: { status?: string; progress_pct?: number }[];
  pulse_streak?: number;
  streaks?: { active?: boolean; unit?: string; current_value?: number }[];
}

export interface Mood {
  resting: Expression;
  greeting: "star" | "proud" | null;
}

export function moodOf(now: Date, context: LifeContext | null | undefined): Mood {
  const hour = now.getHours();
  const late = hour >= 23 || hour < 5;
  const birthday = context?.birthday?.match(/^(?:\d{4})?-(\d{2})-(\d{2})$/);
  if (birthday && Number(birthday[1]) === now.getMonth() + 1 && Number(birthday[2]) === now.getDate()) {
    return { resting: late ? "drowsy" : "happy", greeting: "star" };
  }
  const resting = late ? "drowsy" : "neutral";
  if (context?.goals?.some((goal) => (goal.status ?? "active") === "active" && (goal.progress_pct ?? 0) >= 100)) {
    return { resting, greeting: "star" };
  }
  const streak = context?.streaks?.some((s) => (s.active ?? true) && s.unit === "days" && (s.current_value ?? 0) >= 7);
  if ((context?.pulse_streak ?? 0) >= 7 || streak) return { resting, greeting: "proud" };
  return { resting, greeting: null };
}

const kThanks = /\b(thanks|thank\s*(you|u)|thx|tysm|ty|cheers|appreciate (it|you)|you'?re (the best|amazing)|love (it|you))\b/i;

export function isThanks(message: string): boolean {
  return Array.from(message).length <= 160 && kThanks.test(message);
}

export interface ExpressionInputs {
  now: number;
  mood: Mood;
  outOfUsage: boolean;
  error: boolean;
  permission: boolean;
  busy: boolean;
  streaming: boolean;
  stopped: boolean;
  busySince: number | null;
  failedAt: number | null;
  thanksAt: number | null;
  newMessageAt: number | null;
  doneAt: number | null;
  typedAt: number | null;
  greetedAt: number | null;
}

const within = (at: number | null, now: number, ms: number) => at !== null && now - at < ms;

export function chooseExpression(i: ExpressionInputs): Expression {
  if (i.outOfUsage || within(i.failedAt, i.now, 1400)) return "cross";
  if (i.error) return "sad";
  if (i.permission) return "waiting";
  if (within(i.thanksAt, i.now, 2600)) return "heart";
  if (within(i.newMessageAt, i.now, 1100)) return "surprised";
  if (i.busy) {
    if (i.streaming) return "focused";
    return i.busySince !== null && i.now - i.busySince >= 45_000 ? "effort" : "thinking";
  }
  if (within(i.doneAt, i.now, 2400)) return "happy";
  if (i.stopped) return "sleepy";
  if (within(i.typedAt, i.now, 4000)) return "typing";
  if (i.mood.greeting && within(i.greetedAt, i.now, 2800)) return i.mood.greeting;
  return i.mood.resting;
}

// When the choice must be made again: the earliest moment to expire, plus
// 5 ms, never sooner than 16 ms; null when nothing is pending.
export function nextExpressionCheck(i: ExpressionInputs): number | null {
  const ends = [
    i.failedAt !== null ? i.failedAt + 1400 : null,
    i.thanksAt !== null ? i.thanksAt + 2600 : null,
    i.newMessageAt !== null ? i.newMessageAt + 1100 : null,
    i.busy && i.busySince !== null ? i.busySince + 45_000 : null,
    i.doneAt !== null ? i.doneAt + 2400 : null,
    i.typedAt !== null ? i.typedAt + 4000 : null,
    i.greetedAt !== null ? i.greetedAt + 2800 : null,
  ].filter((end): end is number => end !== null && end > i.now);
  if (ends.length === 0) return null;
  return Math.max(16, Math.min(...ends) - i.now + 5);
}
