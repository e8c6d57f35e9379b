import { PendingView } from "@/components/shell/pending_view";

export default function CalendarPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Calendar" />
    </main>
  );
}
