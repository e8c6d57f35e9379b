"use client";

import { LocalServicesPage } from "@/components/integrations/local_services_page";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";

export default function IntegrationsPage() {
  return (
    <WorkspaceFrame path="/integrations">
      <LocalServicesPage />
    </WorkspaceFrame>
  );
}
