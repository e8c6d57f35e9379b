import { PendingView } from "@/components/shell/pending_view";

export default function CursorPage() {
  return (
    <main className="os-route-page">
      <PendingView title="Coding chat" />
    </main>
  );
}
