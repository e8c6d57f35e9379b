"use client";

import { CalendarPage } from "@/components/calendar/calendar_page";

export default function CalendarRoute() {
  return <CalendarPage />;
}
