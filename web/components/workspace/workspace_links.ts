// Links from outside that name a workspace page: the back end hands them over
// as { page: "workspace", path }, and only these paths are opened.

import { BackendEvents, useBackendEvent } from "@/lib/events";
import { isDesktop } from "@/lib/bridge";

export const kWorkspacePaths: readonly string[] = ["/agents", "/analytics", "/projects", "/domains", "/finance", "/cursor", "/workspace"];

// Whether a page's path (as the router gives it) is a workspace page.
export function isWorkspacePath(path: string): boolean {
  return kWorkspacePaths.includes(path.length > 1 && path.endsWith("/") ? path.slice(0, -1) : path);
}

// The workspace page a taken link names; none for anything else.
export function workspaceLinkPath(taken: unknown): string | null {
  if (taken === null || typeof taken !== "object") return null;
  const { page, path } = taken as { page?: unknown; path?: unknown };
  if (page !== "workspace" || typeof path !== "string") return null;
  return kWorkspacePaths.includes(path) ? path : null;
}

// Loads a page of the interface in this window.
export function openInterfacePage(path: string) {
  window.location.assign(path);
}

// On a workspace page, a link from outside is taken where every link is:
// the window goes to the home view, which takes it and says what it opened.
export function useLinksTakenAtHome() {
  useBackendEvent(BackendEvents.openLink, () => openInterfacePage("/"), isDesktop());
}
