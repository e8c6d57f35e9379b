"use client";

// The agent's face: a soft glowing blob with two eyes whose shape follows
// the expression. It animates (breathing, blinking, reacting, idling into
// sleep) when motion is welcome and it is large enough or asked to; else it
// is drawn still. Frames are drawn at most 30 times a second and only while
// the page is visible, the face on screen, and the window focused or the
// face has something in motion.

import { useEffect, useId, useRef, useState } from "react";
import type { Expression } from "@/components/agent/agent_expression";
import { addListeners, type DomListener } from "@/lib/events";
import { FaceMotion, kGlyphs, stillPose, type EyeShape, type Pose } from "@/components/agent/face_motion";

const n2 = (value: number) => value.toFixed(2);
const n4 = (value: number) => value.toFixed(4);

// The closed eye path about the origin for openness `s`.
export function eyePath(shape: EyeShape, s = 1): string {
  const top = shape.t * s;
  const bottom = shape.b * s;
  const { w } = shape;
  return `M${n2(-w)},0 C${n2(-w)},${n2(-1.33 * top)} ${n2(w)},${n2(-1.33 * top)} ${n2(w)},0 C${n2(w)},${n2(1.33 * bottom)} ${n2(-w)},${n2(1.33 * bottom)} ${n2(-w)},0 Z`;
}

const kRadius = 44;

interface EyePlace {
  x: number;
  narrow: number;
  hidden: boolean;
}

// An eye carried round a cylinder about the body's centre while turning.
export function eyeOnCylinder(x: number, yawDegrees: number): EyePlace {
  const offset = Math.max(-1, Math.min(1, (x - 50) / kRadius));
  const angle = Math.asin(offset) + (yawDegrees * Math.PI) / 180;
  return { x: 50 + kRadius * Math.sin(angle), narrow: Math.max(0, Math.cos(angle)), hidden: Math.cos(angle) <= 0.02 };
}

function eyeTransform(pose: Pose, side: -1 | 1): { transform: string; hidden: boolean } {
  const turning = pose.yaw % 360 !== 0;
  const place = turning ? eyeOnCylinder(50 + side * 13 + pose.dx, pose.yaw) : { x: 50 + side * 13 + pose.dx, narrow: 1, hidden: false };
  const y = 53 + pose.dy;
  if (pose.glyph) {
    const glyph = kGlyphs[pose.glyph];
    return {
      transform: `translate(${n2(place.x)} ${n2(y)}) rotate(${side}) scale(${n4(pose.gs * 0.46 * place.narrow)} ${n4(pose.gs * pose.s * 0.76)})`,
      hidden: place.hidden || !glyph,
    };
  }
  return {
    transform: `translate(${n2(place.x)} ${n2(y)}) rotate(${n2(side * pose.tilt)}) rotate(${side}) scale(${n4(0.46 * place.narrow)} 0.7600)`,
    hidden: place.hidden,
  };
}

export function bodyTransform(pose: Pose): string {
  const r = 1 - 0.08 * Math.abs(Math.sin((pose.yaw * Math.PI) / 180));
  return `translate(${n2(pose.bx)} ${n2(pose.by)}) rotate(${n2(pose.rot)} 50 90) translate(50 90) scale(${n4(r / (1 + pose.bs))} ${n4(1 + pose.bs)}) translate(-50 -90)`;
}

// ---- the animation loop ----

export interface FaceClock {
  now(): number; // milliseconds
  requestFrame(callback: () => void): number;
  cancelFrame(handle: number): void;
}

const browserClock: FaceClock | null =
  typeof window !== "undefined" && typeof window.requestAnimationFrame === "function"
    ? {
        now: () => performance.now(),
        requestFrame: (callback) => window.requestAnimationFrame(() => callback()),
        cancelFrame: (handle) => window.cancelAnimationFrame(handle),
      }
    : null;

const kFrameMs = 1000 / 30;

function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export function useReducedMotion(): boolean {
  const [reduced, setReduced] = useState(prefersReducedMotion);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia("(prefers-reduced-motion: reduce)");
    const update = () => setReduced(query.matches);
    query.addEventListener?.("change", update);
    return () => query.removeEventListener?.("change", update);
  }, []);
  return reduced;
}

export interface FaceTurns {
  // Turn once each time this number changes (a spin-in on demand).
  spin?: number;
  // Turn every `every` ms, first after `after` ms.
  every?: number;
  after?: number;
}

function useFacePose(
  expression: Expression,
  animate: boolean,
  interactive: boolean,
  turns: FaceTurns,
  svg: React.RefObject<SVGSVGElement | null>,
  clock: FaceClock | null,
  random: () => number,
): { pose: Pose; click(): void } {
  const [pose, setPose] = useState<Pose>(() => stillPose(expression));
  const motion = useRef<FaceMotion | null>(null);
  const expressionRef = useRef(expression);
  expressionRef.current = expression;
  const wake = useRef<() => void>(() => undefined);
  const randomRef = useRef(random);
  randomRef.current = random;

  useEffect(() => {
    if (!animate || !clock) {
      motion.current = null;
      setPose(stillPose(expression));
      return;
    }
    const seconds = () => clock.now() / 1000;
    const face = new FaceMotion(expressionRef.current, seconds(), () => randomRef.current());
    motion.current = face;
    let handle = 0;
    let lastDrawn = -Infinity;
    let onScreen = true;
    const visible = () => typeof document === "undefined" || document.visibilityState !== "hidden";
    const focused = () => typeof document === "undefined" || typeof document.hasFocus !== "function" || document.hasFocus();
    const tick = () => {
      handle = 0;
      const now = clock.now();
      if (now - lastDrawn >= kFrameMs - 1) {
        lastDrawn = now;
        setPose(face.frame(now / 1000));
      }
      schedule();
    };
    const schedule = () => {
      if (handle) return;
      if (!visible() || !onScreen) return;
      if (!focused() && !face.busy(seconds())) return;
      handle = clock.requestFrame(tick);
    };
    wake.current = schedule;
    const activity = () => {
      face.activity(seconds());
      schedule();
    };
    const wobble = () => {
      face.wobble(seconds());
      schedule();
    };
    const onPointer = (event: PointerEvent) => {
      const box = svg.current?.getBoundingClientRect();
      if (!box) return;
      face.setPointer({ dx: event.clientX - (box.left + box.width / 2), dy: event.clientY - (box.top + box.height / 2) });
      // Moving over the face is activity; elsewhere it only draws the gaze.
      if (event.target instanceof Node && svg.current?.contains(event.target)) activity();
      else schedule();
    };
    const removeListeners = addListeners([
      [window, "keydown", activity, true],
      [window, "pointerdown", activity, true],
      [window, "focus", activity],
      [window, "resize", wobble],
      [document, "visibilitychange", schedule],
      ...(interactive ? [[window, "pointermove", onPointer] as DomListener] : []),
    ]);
    let observer: IntersectionObserver | null = null;
    if (svg.current && typeof IntersectionObserver !== "undefined") {
      observer = new IntersectionObserver((entries) => {
        onScreen = entries.some((entry) => entry.isIntersecting);
        schedule();
      });
      observer.observe(svg.current);
    }
    schedule();
    return () => {
      if (handle) clock.cancelFrame(handle);
      handle = 0;
      wake.current = () => undefined;
      observer?.disconnect();
      removeListeners();
      motion.current = null;
    };
    // The loop is set up once per animation mode; the expression is passed on below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [animate, interactive, clock]);

  useEffect(() => {
    if (!motion.current || !clock) {
      if (!animate || !clock) setPose(stillPose(expression));
      return;
    }
    motion.current.setExpression(expression, clock.now() / 1000);
    wake.current();
  }, [expression, animate, clock]);

  // Turns on demand and at a period.
  useEffect(() => {
    if (!motion.current || !clock || turns.spin === undefined || turns.spin === 0) return;
    motion.current.turn(clock.now() / 1000);
    wake.current();
  }, [turns.spin, clock]);
  useEffect(() => {
    if (!animate || !clock || !turns.every) return;
    let timer: ReturnType<typeof setTimeout>;
    const turn = () => {
      motion.current?.turn(clock.now() / 1000);
      wake.current();
      timer = setTimeout(turn, turns.every);
    };
    timer = setTimeout(turn, turns.after ?? turns.every);
    return () => clearTimeout(timer);
  }, [animate, clock, turns.every, turns.after]);

  const click = () => {
    if (!motion.current || !clock) return;
    motion.current.click(clock.now() / 1000);
    wake.current();
  };
  return { pose, click };
}

// ---- drawing ----

export interface AgentFaceProps {
  expression: Expression;
  size: number;
  className?: string;
  label?: string;
  // Animate even below 24 pixels (the status face).
  animated?: boolean;
  // Looks at the pointer and giggles when clicked.
  interactive?: boolean;
  turns?: FaceTurns;
  // For tests: the frame clock and random source.
  clock?: FaceClock | null;
  random?: () => number;
}

export function AgentFace({ expression, size, className, label, animated, interactive = false, turns = {}, clock = browserClock, random = Math.random }: AgentFaceProps) {
  const id = useId().replace(/:/g, "");
  const svg = useRef<SVGSVGElement>(null);
  const reduced = useReducedMotion();
  const animate = !reduced && (size >= 24 || animated === true) && clock !== null;
  const { pose, click } = useFacePose(expression, animate, interactive, turns, svg, clock, random);
  const glyphPath = pose.glyph ? kGlyphs[pose.glyph]?.path : undefined;
  const asleep = pose.z > 0;
  return (
    <svg
      ref={svg}
      viewBox="0 0 100 100"
      width={size}
      height={size}
      overflow="visible"
      className={className}
      data-expression={expression}
      data-animated={animate}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      onClick={interactive ? click : undefined}
    >
      <defs>
        <radialGradient id={`${id}h`}>
          <stop offset="0" stopColor="#ff809f" stopOpacity="0.85" />
          <stop offset="0.48" stopColor="#a28ae8" stopOpacity="0.58" />
          <stop offset="0.8" stopColor="#bca2ed" stopOpacity="0.18" />
          <stop offset="1" stopColor="#ddccef" stopOpacity="0" />
        </radialGradient>
        <radialGradient id={`${id}m`}>
          <stop offset="0" stopColor="#df639e" stopOpacity="1" />
          <stop offset="0.42" stopColor="#99f0d3" stopOpacity="0.95" />
          <stop offset="0.72" stopColor="#803ce3" stopOpacity="0.75" />
          <stop offset="1" stopColor="#a260dc" stopOpacity="0" />
        </radialGradient>
        <radialGradient id={`${id}c`}>
          <stop offset="0" stopColor="#ffce8a" stopOpacity="1" />
          <stop offset="0.48" stopColor="#fbb16b" stopOpacity="1" />
          <stop offset="0.72" stopColor="#ee9b7c" stopOpacity="0.9" />
          <stop offset="1" stopColor="#eb888c" stopOpacity="0" />
        </radialGradient>
        <filter id={`${id}b`} x="-50%" y="-50%" width="200%" height="200%">
          <feGaussianBlur stdDeviation="5.3" />
        </filter>
      </defs>
      <g transform="translate(50 51) scale(1.06 0.86) translate(-50 -51)">
        <g transform={bodyTransform(pose)}>
          <g filter={`url(#${id}b)`}>
            <ellipse cx="50" cy="51" rx={49 * 1.03} ry={49 * 1.03} fill={`url(#${id}h)`} />
            <ellipse cx="50" cy="47" rx="37" ry="45" fill={`url(#${id}m)`} />
            <ellipse cx="50" cy="49" rx="15.5" ry="24" fill={`url(#${id}c)`} />
          </g>
          {([-1, 1] as const).map((side) => {
            const { transform, hidden } = eyeTransform(pose, side);
            if (hidden) return null;
            return <path key={side} d={glyphPath ?? eyePath(pose, pose.s)} transform={transform} fill="#2e2e2e" />;
          })}
          {asleep ? (
            <text x="78" y={n2(22 - 10 * pose.z)} fill="#fff" fontWeight="bold" fontSize={n2(10 + 6 * pose.z)} opacity={n2(1 - pose.z)}>
              z
            </text>
          ) : null}
        </g>
      </g>
    </svg>
  );
}
