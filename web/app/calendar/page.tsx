"use client";

import { CalendarPage } from "@/components/calendar/calendar_page";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";

export default function CalendarRoute() {
  return (
    <WorkspaceFrame path="/calendar">
      <CalendarPage />
    </WorkspaceFrame>
  );
}
