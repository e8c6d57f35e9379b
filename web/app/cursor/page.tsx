"use client";

import { CursorPage } from "@/components/workspace/cursor_page";

export default function CursorRoute() {
  return <CursorPage />;
}
