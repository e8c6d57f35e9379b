// Every page the main window can show, and every catalogue entry that opens
// something inside the program, reaches a real view: none ends in a
// placeholder or in a view that could not be drawn.
import { describe, expect, it, vi } from "vitest";
import { useState } from "react";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { answerAccessCommands, fakeBridge } from "./fake_bridge";
import { Workspace } from "@/components/home/workspace";
import { PAGES, type PageEntry, type PageId } from "@/components/home/navigation";
import type { AccountContextValue } from "@/components/account/account_context";
import { OstrelCloudProvider } from "@/components/account/account_context";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { forgetStatusCache } from "@/components/integrations/catalogue";

const kOwner = "owner-1";

function account(signedIn: boolean, desktop: boolean): AccountContextValue {
  return {
    identity: signedIn ? ({ sub: kOwner, email: "owner@example.com" } as AccountContextValue["identity"]) : null,
    context: {},
    displayAvatars: null,
    localSnapshot: null,
    loading: false,
    error: "",
    desktop,
    refresh: async () => undefined,
  };
}

// The owner at the window: the workspace as the home frame shows it, with
// the page it opens next in place of the current one.
function Window({ start, signedIn, desktop, localMode }: { start: PageId; signedIn: boolean; desktop: boolean; localMode: boolean }) {
  const [entry, setEntry] = useState<PageEntry>({ page: start });
  return (
    <OstrelCloudProvider>
      <PermissionsProvider>
        <Workspace
          entry={entry}
          account={account(signedIn, desktop)}
          developer={false}
          localMode={localMode}
          onLeaveLocalMode={() => undefined}
          onOpen={setEntry}
        />
      </PermissionsProvider>
    </OstrelCloudProvider>
  );
}

async function settle() {
  for (let i = 0; i < 5; i++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// What a page shows is a view of its own: headed, neither a placeholder nor
// the boundary's failure.
function expectAView(where: string) {
  const text = document.body.textContent ?? "";
  expect(text, where).not.toMatch(/is not available in this version of Ostrel yet/);
  expect(text, where).not.toMatch(/could not be shown\./);
  expect(screen.queryAllByRole("heading").length, where).toBeGreaterThan(0);
}

function backEnd(desktop: boolean) {
  answerAccessCommands();
  fakeBridge.setDesktop(desktop);
  fakeBridge.handle("ostrel_account_status", () => ({ sub: kOwner }));
  fakeBridge.handle("linear_status", () => ({ connected: false }));
  fakeBridge.handle("cloud_integrations_status", () => ({}));
  fakeBridge.handle("open_ostrel_page", () => null);
}

const kModes = [
  { name: "signed in, in local mode", signedIn: true, desktop: true, localMode: true },
  { name: "signed in", signedIn: true, desktop: true, localMode: false },
  { name: "outside the desktop program", signedIn: false, desktop: false, localMode: false },
];

describe("the roads of the main window", () => {
  it.each(kModes)("shows a view of its own for every page, $name", async (mode) => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    for (const page of PAGES) {
      forgetStatusCache();
      backEnd(mode.desktop);
      const shown = render(<Window start={page} {...mode} />);
      await settle();
      expectAView(`${page}, ${mode.name}`);
      shown.unmount();
    }
  });

  it("opens every catalogue entry that leads into the program to a view of its own", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    forgetStatusCache();
    backEnd(true);
    render(<Window start="integrations" signedIn desktop localMode={false} />);
    await settle();
    const names = screen.getAllByRole("article").map((card) => card.getAttribute("aria-label") ?? "");
    expect(names.length).toBeGreaterThan(0);
    const inside: string[] = [];
    for (const name of names) {
      const card = screen.getByRole("article", { name });
      const action = within(card).queryAllByRole("button").find((b) => !(b as HTMLButtonElement).disabled);
      if (!action) continue;
      const browser = fakeBridge.callsOf("open_ostrel_page").length;
      fireEvent.click(action);
      await settle();
      // Entries of the account service open its web page in the browser;
      // others act on their card in place.
      if (fakeBridge.callsOf("open_ostrel_page").length > browser) continue;
      if (!screen.queryByRole("button", { name: "← All integrations" })) continue;
      inside.push(name);
      expectAView(name);
      fireEvent.click(screen.getByRole("button", { name: "← All integrations" }));
      await settle();
      expect(screen.getByRole("region", { name: "Integrations" }), name).toBeTruthy();
    }
    // The local apps, Instagram and LinkedIn at least open in the program.
    for (const name of ["Messages", "WhatsApp", "Signal", "Telegram", "Photos", "Instagram", "LinkedIn"]) {
      expect(inside.some((n) => n.startsWith(name)), name).toBe(true);
    }
  });
});
