"use client";

import { AnalyticsPage } from "@/components/workspace/analytics_page";

export default function AnalyticsRoute() {
  return <AnalyticsPage />;
}
