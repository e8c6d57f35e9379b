import { LocalServicesPage } from "@/components/integrations/local_services_page";

export default function IntegrationsPage() {
  return (
    <main className="os-route-page">
      <LocalServicesPage />
    </main>
  );
}
