import { PendingView } from "@/components/shell/pending_view";

export default function FinancePage() {
  return (
    <main className="os-route-page">
      <PendingView title="Governance" />
    </main>
  );
}
