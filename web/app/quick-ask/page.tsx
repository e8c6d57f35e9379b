import { QuickAskPanel } from "@/components/quick_ask/quick_ask_panel";

export default function QuickAskPage() {
  return (
    <main className="os-qa-page">
      <QuickAskPanel />
    </main>
  );
}
