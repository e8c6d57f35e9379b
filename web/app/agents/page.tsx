"use client";

import { AgentsPage } from "@/components/workspace/agents_page";

export default function AgentsRoute() {
  return <AgentsPage />;
}
