// The small mark of an app whose data Ostrel reads: a rounded tile in the
// app's own colour with a message or camera glyph. Ostrel draws these itself
// rather than showing the apps' artwork.

import { Camera, MessageCircle, Send, type LucideIcon } from "lucide-react";

export type AppMarkName = "messages" | "whatsapp" | "instagram" | "telegram" | "signal";

const GLYPHS: Record<AppMarkName, LucideIcon> = {
  messages: MessageCircle,
  whatsapp: MessageCircle,
  instagram: Camera,
  telegram: Send,
  signal: MessageCircle,
};

export function AppMark({ app, size }: { app: AppMarkName; size: number }) {
  const Glyph = GLYPHS[app];
  return (
    <span
      className={`os-app-mark os-app-mark-${app}`}
      style={{ width: size, height: size, borderRadius: Math.round(size * 0.24) }}
      aria-hidden
      data-app={app}
    >
      <Glyph size={Math.round(size * 0.58)} strokeWidth={2.2} />
    </span>
  );
}
