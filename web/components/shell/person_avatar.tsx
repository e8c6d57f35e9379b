"use client";

// A round avatar: the picture when there is one, else the name's initial.

import { useState } from "react";

export function PersonAvatar({ name, image, size = 40 }: { name: string; image?: string | null; size?: number }) {
  const [broken, setBroken] = useState(false);
  const initial = name.trim().charAt(0).toUpperCase() || "O";
  return (
    <span className="os-avatar" style={{ width: size, height: size }} aria-label={name} role="img">
      {image && !broken ? (
        // eslint-disable-next-line @next/next/no-img-element
        <img src={image} alt="" width={size} height={size} onError={() => setBroken(true)} />
      ) : (
        <span aria-hidden>{initial}</span>
      )}
    </span>
  );
}
