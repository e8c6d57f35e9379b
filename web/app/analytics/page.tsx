import { PendingView } from "@/components/shell/pending_view";

export default function AnalyticsPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Analytics" />
    </main>
  );
}
