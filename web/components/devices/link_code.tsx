// A QR link code drawn as one path: black units on white, with sharp edges.

import { linkCodePath, linkCodeSide } from "@/components/devices/link_rules";

export function LinkCode({ size, modules, label, pixels = 240 }: { size: number; modules: string; label: string; pixels?: number }) {
  const side = linkCodeSide(size);
  return (
    <svg role="img" aria-label={label} width={pixels} height={pixels} viewBox={`0 0 ${side} ${side}`} shapeRendering="crispEdges">
      <rect width={side} height={side} fill="#fff" />
      <path d={linkCodePath(size, modules)} fill="#000" />
    </svg>
  );
}
