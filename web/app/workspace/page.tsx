import { PendingView } from "@/components/shell/pending_view";

export default function WorkspacePage() {
  return (
    <main className="os-route-page">
      <PendingView title="Workspace" />
    </main>
  );
}
