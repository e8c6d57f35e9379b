import { PendingView } from "@/components/shell/pending_view";

export default function IntegrationsPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Integrations" />
    </main>
  );
}
