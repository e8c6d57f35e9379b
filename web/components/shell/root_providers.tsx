"use client";

// The state providers at the root of every page but Quick Ask: the local app
// access settings, the first-run gate inside them (told whether the route is
// a workspace page, which a link opens by its path), and around the route's
// view the local assistant's indexing state, the window provider that opens
// the settings window and the local chat sessions. The gate's own
// screens stand outside the window provider, so Ctrl+comma does nothing
// there.

import type { ReactNode } from "react";
import { usePathname } from "next/navigation";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { FirstRunGate } from "@/components/shell/first_run_gate";
import { WindowProvider } from "@/components/settings/window_provider";
import { HomeView } from "@/components/home/home_view";
import { IndexingProvider } from "@/components/local_chat/indexing_state";
import { ChatSessionsProvider } from "@/components/local_chat/chat_sessions";
import { isWorkspacePath } from "@/components/workspace/workspace_links";

function inner(content: ReactNode): ReactNode {
  return (
    <IndexingProvider>
      <WindowProvider>
        <ChatSessionsProvider>{content}</ChatSessionsProvider>
      </WindowProvider>
    </IndexingProvider>
  );
}

export function RootProviders({ children }: { children: ReactNode }) {
  const pathname = usePathname() ?? "/";
  if (pathname.startsWith("/quick-ask")) return <>{children}</>;
  return (
    <PermissionsProvider>
      <FirstRunGate inner={inner} home={<HomeView />} routeOwnPage={isWorkspacePath(pathname)}>
        {children}
      </FirstRunGate>
    </PermissionsProvider>
  );
}
