"use client";

import { PendingView } from "@/components/shell/pending_view";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";

export default function IntegrationsPage() {
  return (
    <WorkspaceFrame path="/integrations">
      <PendingView title="Integrations" />
    </WorkspaceFrame>
  );
}
