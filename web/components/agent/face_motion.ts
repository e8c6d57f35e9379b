// How the agent's face moves: a pose per frame from the expression, the
// time and what happened (blinks, glances, idling into sleep, reactions,
// turns). Pure apart from the random source the caller gives, so that tests
// step it with their own clock.

import type { Expression } from "@/components/agent/agent_expression";

export interface EyeShape {
  w: number;
  t: number;
  b: number;
  tilt: number;
  dx: number;
  dy: number;
}

export const kEyes: Record<string, EyeShape> = {
  neutral: { w: 14.85, t: 17.55, b: 17.55, tilt: 0, dx: 0, dy: 0 },
  happy: { w: 16.2, t: 16.2, b: -8.1, tilt: 0, dx: 0, dy: 1 },
  squint: { w: 16.2, t: 12.15, b: -8.1, tilt: 0, dx: 0, dy: 1 },
  proud: { w: 16.2, t: 14.85, b: -6.75, tilt: -8, dx: 0, dy: -2 },
  surprised: { w: 16.2, t: 21.6, b: 21.6, tilt: 0, dx: 0, dy: -1 },
  thinking: { w: 13.5, t: 16.2, b: 16.2, tilt: 0, dx: 5, dy: -6 },
  focused: { w: 16.2, t: 6.75, b: 10.8, tilt: 0, dx: 0, dy: 2 },
  effort: { w: 14.85, t: 12.15, b: -4.05, tilt: 22, dx: 0, dy: 1 },
  waiting: { w: 14.85, t: 17.55, b: 17.55, tilt: 0, dx: -6, dy: 5 },
  typing: { w: 14.85, t: 16.2, b: 16.2, tilt: 0, dx: 0, dy: 7 },
  sad: { w: 14.85, t: 10.8, b: 14.85, tilt: -16, dx: 0, dy: 3 },
  drowsy: { w: 16.2, t: 8.1, b: 12.15, tilt: 0, dx: 0, dy: 3 },
  sleepy: { w: 16.2, t: 2.03, b: 2.03, tilt: 0, dx: 0, dy: 4 },
};

export const kGlyphs: Record<string, { path: string; scale: number }> = {
  heart: { path: "M0,7 C-14,-3 -9,-14 0,-7 C9,-14 14,-3 0,7 Z", scale: 1.45 },
  star: { path: "M0,-12 L3.5,-4 L12,-3.5 L5.5,2 L7.5,11 L0,6 L-7.5,11 L-5.5,2 L-12,-3.5 L-3.5,-4 Z", scale: 1.45 },
  cross: {
    path: "M-7.2,-12 L0,-4.8 L7.2,-12 L12,-7.2 L4.8,0 L12,7.2 L7.2,12 L0,4.8 L-7.2,12 L-12,7.2 L-4.8,0 L-12,-7.2 Z",
    scale: 1.15,
  },
};

export interface Pose extends EyeShape {
  glyph: string | null;
  s: number;
  gs: number;
  bx: number;
  by: number;
  rot: number;
  bs: number;
  z: number;
  yaw: number;
}

export type IdleState = "awake" | "yawn" | "look" | "asleep";

const kResting: ReadonlySet<Expression> = new Set(["neutral", "drowsy", "proud", "happy"]);

export const kTiming = {
  idleYawnS: 150,
  idleLookS: 153.2,
  idleSleepS: 158.2,
  popS: 0.9,
  blinkS: 0.25,
  secondBlinkS: 0.34,
  squashS: 0.12,
  settleS: 1.2,
  giggleS: 1.2,
  wobbleS: 1.1,
  wobbleGapS: 0.25,
  turnS: 0.84,
  turnSpinS: 0.68,
};

function shapeOf(expression: Expression): EyeShape {
  return kEyes[kGlyphs[expression] ? "neutral" : expression] ?? kEyes.neutral;
}

// The still pose of an expression (the sleeping "z" half risen).
export function stillPose(expression: Expression): Pose {
  const glyph = kGlyphs[expression];
  return {
    ...shapeOf(expression),
    glyph: glyph ? expression : null,
    s: 1,
    gs: glyph?.scale ?? 1,
    bx: 0,
    by: 0,
    rot: 0,
    bs: 0,
    z: expression === "sleepy" ? 0.5 : 0,
    yaw: 0,
  };
}

// A damped spring's step response: 0 at t = 0, settling at 1.
export function springProgress(t: number, damping: number, frequency: number): number {
  if (t <= 0) return 0;
  const wd = frequency * Math.sqrt(1 - damping * damping);
  return 1 - Math.exp(-damping * frequency * t) * (Math.cos(wd * t) + ((damping * frequency) / wd) * Math.sin(wd * t));
}

export function easeInOutCubic(p: number): number {
  return p < 0.5 ? 4 * p * p * p : 1 - Math.pow(-2 * p + 2, 3) / 2;
}

const lerp = (a: number, b: number, p: number) => a + (b - a) * p;

function mixShape(a: EyeShape, b: EyeShape, p: number): EyeShape {
  return { w: lerp(a.w, b.w, p), t: lerp(a.t, b.t, p), b: lerp(a.b, b.b, p), tilt: lerp(a.tilt, b.tilt, p), dx: lerp(a.dx, b.dx, p), dy: lerp(a.dy, b.dy, p) };
}

// Blink openness over its progress p: fully open at both ends, 8 % at the middle.
export function blinkOpenness(p: number): number {
  return 0.92 * Math.abs(1 - 2 * p) + 0.08;
}

export interface Pointer {
  dx: number;
  dy: number;
}

export class FaceMotion {
  private expression: Expression;
  private previous: Expression;
  private changedAt = -Infinity;
  private lastActive: number;
  private wokeAt = -Infinity;
  private nextEventAt: number;
  private blinks: number[] = [];
  private glance: { x: number; y: number; until: number } | null = null;
  private gaze = { x: 0, y: 0, vx: 0, vy: 0 };
  private lastFrame: number | null = null;
  private giggleAt = -Infinity;
  private wobbleAt = -Infinity;
  private turnAt = -Infinity;
  private pointer: Pointer | null = null;

  // Times are in seconds; `random` gives numbers in [0, 1).
  constructor(expression: Expression, now: number, private readonly random: () => number = Math.random) {
    this.expression = expression;
    this.previous = expression;
    this.lastActive = now;
    this.nextEventAt = now + this.eventGap();
  }

  private eventGap(): number {
    return 6 + 6 * this.random();
  }

  private get resting(): boolean {
    return kResting.has(this.expression);
  }

  setExpression(expression: Expression, now: number): void {
    if (expression === this.expression) return;
    this.previous = this.expression;
    this.expression = expression;
    this.changedAt = now;
    if (!kResting.has(expression)) this.activity(now);
  }

  // A key or pointer press, focus, a click on the face: wakes a sleeping face.
  activity(now: number): void {
    if (this.idle(now) === "asleep") this.wokeAt = now;
    this.lastActive = now;
  }

  click(now: number): void {
    this.activity(now);
    this.giggleAt = now;
  }

  // A window resize or move; a second one within 0.25 s is ignored.
  wobble(now: number): void {
    if (now - this.wobbleAt < kTiming.wobbleGapS) return;
    this.wobbleAt = now;
  }

  turn(now: number): void {
    if (now - this.turnAt >= kTiming.turnS) this.turnAt = now;
  }

  setPointer(pointer: Pointer | null): void {
    this.pointer = pointer;
  }

  idle(now: number): IdleState {
    if (!this.resting) return "awake";
    const quiet = now - this.lastActive;
    if (quiet < kTiming.idleYawnS) return "awake";
    if (quiet < kTiming.idleLookS) return "yawn";
    if (quiet < kTiming.idleSleepS) return "look";
    return "asleep";
  }

  // True while the face has something moving beyond breathing, so frames
  // are worth drawing even without window focus.
  busy(now: number): boolean {
    return (
      now - this.changedAt < kTiming.settleS ||
      now - this.giggleAt < kTiming.giggleS ||
      now - this.wobbleAt < kTiming.wobbleS ||
      now - this.turnAt < kTiming.turnS ||
      this.blinks.some((at) => now >= at && now - at < kTiming.blinkS) ||
      (this.glance !== null && now < this.glance.until) ||
      Math.abs(this.gaze.vx) + Math.abs(this.gaze.vy) > 0.01
    );
  }

  private shownExpression(now: number): Expression {
    return this.idle(now) === "asleep" ? "sleepy" : this.expression;
  }

  private scheduleEvents(now: number, glyph: boolean, asleep: boolean): void {
    if (now < this.nextEventAt) return;
    this.nextEventAt = now + this.eventGap();
    if (asleep || glyph) return;
    if (!this.resting || this.random() < 0.6) {
      this.blinks.push(now);
      if (this.random() < 0.25) this.blinks.push(now + kTiming.secondBlinkS);
    } else {
      const angle = this.random() * Math.PI * 2;
      this.glance = { x: 0.8 * Math.cos(angle), y: 0.5 * Math.sin(angle), until: now + 0.7 + 0.6 * this.random() };
    }
  }

  private gazeTarget(now: number, expression: Expression, idle: IdleState): { x: number; y: number } {
    switch (expression) {
      case "focused": {
        const steps = [-0.8, 0.15, 1, 0];
        return { x: steps[Math.floor(now * 3.4) % steps.length], y: 0 };
      }
      case "thinking":
        return { x: 0.4 * Math.sin(4 * now), y: 0 };
      case "typing":
        return { x: 0.35 * Math.sin(3 * now), y: 0 };
      case "waiting":
        return { x: 0.2 * Math.sin(9 * now), y: 0 };
    }
    if (idle === "look") return { x: 0.95 * Math.sin(2.2 * (now - this.lastActive - kTiming.idleLookS)), y: 0 };
    if (idle === "awake" && this.resting) {
      if (this.glance && now < this.glance.until) return { x: this.glance.x, y: this.glance.y };
      if (this.pointer) return { x: Math.tanh(this.pointer.dx / 260), y: Math.tanh(this.pointer.dy / 200) };
    }
    return { x: 0, y: 0 };
  }

  private stepGaze(now: number, target: { x: number; y: number }): void {
    const k = 140;
    const c = 0.7 * Math.sqrt(k);
    let left = this.lastFrame === null ? 0 : Math.min(0.25, Math.max(0, now - this.lastFrame));
    while (left > 0) {
      const dt = Math.min(left, 1 / 120);
      const g = this.gaze;
      g.vx += (k * (target.x - g.x) - c * g.vx) * dt;
      g.vy += (k * (target.y - g.y) - c * g.vy) * dt;
      g.x += g.vx * dt;
      g.y += g.vy * dt;
      left -= dt;
    }
  }

  frame(now: number): Pose {
    const idle = this.idle(now);
    const expression = this.shownExpression(now);
    const glyph = kGlyphs[expression];
    const asleep = idle === "asleep";
    this.scheduleEvents(now, Boolean(glyph), asleep);
    this.blinks = this.blinks.filter((at) => now - at < kTiming.blinkS);
    if (this.glance && now >= this.glance.until) this.glance = null;
    this.stepGaze(now, this.gazeTarget(now, expression, idle));
    this.lastFrame = now;

    const pose = stillPose(expression);
    pose.z = 0;

    // Changing expression: the old shape squashes, then springs into the new.
    const since = now - this.changedAt;
    if (since < kTiming.settleS && this.previous !== this.expression) {
      const old = shapeOf(this.previous);
      const glyphChange = Boolean(kGlyphs[this.previous]) !== Boolean(glyph) || (glyph && this.previous !== expression);
      if (since < kTiming.squashS) {
        const p = since / kTiming.squashS;
        Object.assign(pose, mixShape(old, shapeOf(expression), 0.5 * p));
        if (glyphChange) pose.gs *= 1 - p;
        else pose.s *= 1 - 0.35 * p;
      } else {
        const x = glyphChange ? springProgress(since - kTiming.squashS, 0.22, 16) : springProgress(since - kTiming.squashS, 0.3, 13);
        Object.assign(pose, mixShape(old, shapeOf(expression), x));
        if (glyphChange) pose.gs *= x;
        else pose.s *= 0.65 + 0.35 * x;
      }
    }

    const t = now;
    // Breathing.
    pose.by += 2.4 * Math.sin(2.4 * t);
    pose.bs += 0.025 * Math.sin(2.4 * t + 1.2);

    // Blinks.
    for (const at of this.blinks) {
      if (now >= at && now - at < kTiming.blinkS) pose.s *= blinkOpenness((now - at) / kTiming.blinkS);
    }

    // Idling: a yawn, then asleep with the rising "z".
    if (idle === "yawn") {
      const p = (now - this.lastActive - kTiming.idleYawnS) / (kTiming.idleLookS - kTiming.idleYawnS);
      const depth = Math.sin(Math.PI * Math.min(1, Math.max(0, p)));
      pose.s *= 1 - 0.85 * depth;
      pose.bs -= 0.06 * depth;
      pose.by -= 3 * depth;
    }

    // Gaze.
    const g = this.gaze;
    pose.dx += 8 * g.x;
    pose.dy += 5 * g.y;
    if (this.resting && !glyph && !asleep) {
      pose.bx += 3 * g.x;
      pose.rot += 6 * g.x;
    }

    switch (expression) {
      case "thinking":
        pose.rot += 6 * Math.sin(2 * t) + 7;
        pose.by -= 2;
        break;
      case "surprised": {
        if (since < 0.7) {
          const hop = since < 0.35 ? Math.sin((Math.PI * since) / 0.35) : 0;
          pose.by -= 14 * hop * (1 - since / 0.7);
          pose.bs -= 0.08 * hop;
        }
        break;
      }
      case "focused":
        pose.rot -= 3;
        pose.bx += 0.6 * Math.sin(3.4 * Math.PI * t);
        break;
      case "waiting":
        pose.rot -= 6;
        pose.bx -= 3;
        break;
      case "typing":
        pose.by -= 1.5 * Math.abs(Math.sin(9 * t));
        break;
      case "effort":
        pose.bx += 2.2 * Math.sin(55 * t);
        pose.rot += 1.5 * Math.sin(41 * t);
        pose.bs += 0.08;
        break;
      case "happy":
      case "proud":
        if (since < 1.6) pose.by -= 16 * Math.abs(Math.sin((3 * Math.PI * since) / 1.6)) * (1 - since / 1.6);
        break;
      case "heart":
        pose.gs *= 1 + 0.3 * Math.max(0, Math.sin(9 * t));
        pose.by -= 3;
        break;
      case "star":
        pose.rot += 12 * Math.sin(6 * t);
        pose.by -= 6 * Math.abs(Math.sin(6 * t));
        pose.gs *= 1 + 0.15 * Math.sin(6 * t);
        break;
      case "cross":
        if (since < 0.9) pose.bx += 9 * Math.sin(42 * t) * (1 - since / 0.9);
        break;
      case "sad":
        pose.by += 5;
        pose.bs -= 0.06;
        pose.rot += 2 * Math.sin(0.8 * t);
        break;
      case "sleepy":
        pose.by += 4 * Math.sin(1.4 * t);
        pose.rot += 5 * Math.sin(0.7 * t);
        pose.z = (t * 0.6) % 1;
        break;
    }

    // Waking pops; a click giggles; a window move wobbles.
    const woke = now - this.wokeAt;
    if (woke < kTiming.popS) pose.bs -= 0.12 * Math.sin((Math.PI * woke) / kTiming.popS);
    const giggle = now - this.giggleAt;
    if (giggle < kTiming.giggleS && !glyph) {
      const fade = 1 - giggle / kTiming.giggleS;
      Object.assign(pose, mixShape(pose, { ...kEyes.squint, dx: pose.dx, dy: pose.dy }, fade));
      pose.by -= 6 * Math.abs(Math.sin(10 * giggle)) * fade;
      pose.rot += 8 * Math.sin(14 * giggle) * fade;
    }
    const wobble = now - this.wobbleAt;
    if (wobble < kTiming.wobbleS) pose.rot += 10 * Math.exp(-4 * wobble) * Math.sin(22 * wobble);

    // Turning: spin to 374 degrees, settle back to a full turn.
    const turning = now - this.turnAt;
    if (turning < kTiming.turnS) {
      pose.yaw =
        turning < kTiming.turnSpinS
          ? 374 * easeInOutCubic(turning / kTiming.turnSpinS)
          : 374 - 14 * ((turning - kTiming.turnSpinS) / (kTiming.turnS - kTiming.turnSpinS));
      const lift = Math.sin((Math.PI * turning) / kTiming.turnS);
      pose.by -= 4 * lift;
      pose.bs -= 0.04 * lift;
    }
    return pose;
  }
}
