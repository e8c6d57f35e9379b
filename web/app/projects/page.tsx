import { PendingView } from "@/components/shell/pending_view";

export default function ProjectsPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Projects" />
    </main>
  );
}
