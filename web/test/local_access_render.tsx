// Renders the Local app access page for a signed-in owner, with the access
// commands answered and the given status command answered by `status`.

import { render } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { LocalAppAccessList } from "@/components/permissions/local_app_access_list";

export function renderLocalAppAccess(owner: string, command: string, status: (args: unknown) => unknown) {
  answerAccessCommands();
  fakeBridge.handle("ostrel_account_status", () => ({ sub: owner }));
  fakeBridge.handle(command, status);
  return render(
    <PermissionsProvider>
      <OstrelCloudProvider>
        <LocalAppAccessList />
      </OstrelCloudProvider>
    </PermissionsProvider>,
  );
}
