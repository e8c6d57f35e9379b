import { PendingView } from "@/components/shell/pending_view";

export default function AgentsPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Agents" />
    </main>
  );
}
