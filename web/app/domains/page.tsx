import { PendingView } from "@/components/shell/pending_view";

export default function DomainsPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Paths and storage" />
    </main>
  );
}
