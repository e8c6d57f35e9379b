"use client";

// The agent's face: a soft glowing blob with two eyes whose shape follows
// the expression. Drawn still here; the pose values are those of the face
// format, so an animated face only varies them per frame.

import { useId } from "react";
import type { Expression } from "@/components/agent/agent_expression";

interface EyeShape {
  w: number;
  t: number;
  b: number;
  tilt: number;
  dx: number;
  dy: number;
}

const kEyes: Record<string, EyeShape> = {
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

const kGlyphs: Record<string, { path: string; scale: number }> = {
  heart: { path: "M0,7 C-14,-3 -9,-14 0,-7 C9,-14 14,-3 0,7 Z", scale: 1.45 },
  star: { path: "M0,-12 L3.5,-4 L12,-3.5 L5.5,2 L7.5,11 L0,6 L-7.5,11 L-5.5,2 L-12,-3.5 L-3.5,-4 Z", scale: 1.45 },
  cross: {
    path: "M-7.2,-12 L0,-4.8 L7.2,-12 L12,-7.2 L4.8,0 L12,7.2 L7.2,12 L0,4.8 L-7.2,12 L-12,7.2 L-4.8,0 L-12,-7.2 Z",
    scale: 1.15,
  },
};

const n2 = (value: number) => value.toFixed(2);
const n4 = (value: number) => value.toFixed(4);

// The closed eye path about the origin for openness `s`.
export function eyePath(shape: EyeShape, s = 1): string {
  const top = shape.t * s;
  const bottom = shape.b * s;
  const { w } = shape;
  return `M${n2(-w)},0 C${n2(-w)},${n2(-1.33 * top)} ${n2(w)},${n2(-1.33 * top)} ${n2(w)},0 C${n2(w)},${n2(1.33 * bottom)} ${n2(-w)},${n2(1.33 * bottom)} ${n2(-w)},0 Z`;
}

export interface AgentFaceProps {
  expression: Expression;
  size: number;
  className?: string;
  label?: string;
}

export function AgentFace({ expression, size, className, label }: AgentFaceProps) {
  const id = useId().replace(/:/g, "");
  const glyph = kGlyphs[expression];
  const shape = kEyes[glyph ? "neutral" : expression] ?? kEyes.neutral;
  const asleep = expression === "sleepy";
  return (
    <svg
      viewBox="0 0 100 100"
      width={size}
      height={size}
      overflow="visible"
      className={className}
      data-expression={expression}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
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
        <g filter={`url(#${id}b)`}>
          <ellipse cx="50" cy="51" rx={49 * 1.03} ry={49 * 1.03} fill={`url(#${id}h)`} />
          <ellipse cx="50" cy="47" rx="37" ry="45" fill={`url(#${id}m)`} />
          <ellipse cx="50" cy="49" rx="15.5" ry="24" fill={`url(#${id}c)`} />
        </g>
        {[-1, 1].map((side) => {
          const x = 50 + side * 13 + shape.dx;
          const y = 53 + shape.dy;
          const transform = glyph
            ? `translate(${n2(x)} ${n2(y)}) rotate(${side}) scale(${n4(glyph.scale * 0.46)} ${n4(glyph.scale * 0.76)})`
            : `translate(${n2(x)} ${n2(y)}) rotate(${n2(side * shape.tilt)}) rotate(${side}) scale(0.4600 0.7600)`;
          return <path key={side} d={glyph ? glyph.path : eyePath(shape)} transform={transform} fill="#2e2e2e" />;
        })}
        {asleep ? (
          <text x="78" y="17" fill="#fff" fontWeight="bold" fontSize="13" opacity="0.5">
            z
          </text>
        ) : null}
      </g>
    </svg>
  );
}
