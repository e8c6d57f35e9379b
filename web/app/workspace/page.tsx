"use client";

import { FileWorkspace } from "@/components/workspace/file_workspace";

export default function WorkspaceRoute() {
  return <FileWorkspace />;
}
