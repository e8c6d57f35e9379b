"use client";

import { OstrelCloudProvider } from "@/components/account/account_context";
import { SettingsView } from "@/components/settings/settings_view";

export default function SettingsPage() {
  return (
    <OstrelCloudProvider>
      <SettingsView />
    </OstrelCloudProvider>
  );
}
