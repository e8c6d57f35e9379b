"use client";

import { DomainsPage } from "@/components/workspace/domains_page";

export default function DomainsRoute() {
  return <DomainsPage />;
}
