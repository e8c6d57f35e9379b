import { PendingView } from "@/components/shell/pending_view";

export default function QuickAskPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Quick Ask" />
    </main>
  );
}
