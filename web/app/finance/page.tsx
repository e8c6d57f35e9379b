"use client";

import { GovernancePage } from "@/components/workspace/governance_page";

export default function FinanceRoute() {
  return <GovernancePage />;
}
