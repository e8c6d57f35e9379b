import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { LinkedInPage } from "@/components/integrations/linkedin_page";

const flush = async () => {
  for (let round = 0; round < 3; round++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

const kOwner = "owner-1";
const preview = { token: "tok-1", files: { connections: true }, connections: 10, new: 10, matchList: [], review: [] };

async function show() {
  fakeBridge.handle("linkedin_status", () => ({ owner: kOwner, linkedContacts: 1, messages: 2 }));
  fakeBridge.handle("linkedin_export_preview", () => preview);
  render(<LinkedInPage owner={kOwner} />);
  await flush();
}

describe("LinkedIn page", () => {
  it("reviews, stops and continues an import with the same token", async () => {
    await show();
    expect(screen.getByText("1 contact linked to LinkedIn · 2 LinkedIn messages saved on this computer")).toBeTruthy();
    fakeBridge.handle("linkedin_export_import", () => ({ done: 3, total: 10, cancelled: true, created: 3, updated: 0 }));
    fireEvent.click(screen.getByRole("button", { name: "Import LinkedIn data export" }));
    const dialog = await screen.findByRole("dialog", { name: "Review your LinkedIn import" });
    expect(dialog.textContent).toContain("Import creates 10 contacts and saves LinkedIn on 10 contacts in your Ostrel account.");
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(await screen.findByText("Import stopped after 3 of 10.")).toBeTruthy();
    fakeBridge.handle("linkedin_export_import", () => ({ done: 10, total: 10, created: 7, updated: 0 }));
    fireEvent.click(screen.getByRole("button", { name: "Continue import" }));
    expect(await screen.findByText("Import finished.")).toBeTruthy();
    expect(fakeBridge.callsOf("linkedin_export_import").map((args) => args.token)).toEqual(["tok-1", "tok-1"]);
    expect(fakeBridge.callsOf("linkedin_export_preview")).toEqual([{ expectedOwner: kOwner, choose: "zip" }]);
  });

  it("forgets the preview on Not now", async () => {
    await show();
    fakeBridge.handle("linkedin_import_discard", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Choose extracted folder" }));
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: "Not now" }));
    await waitFor(() => expect(fakeBridge.callsOf("linkedin_import_discard")).toEqual([{}]));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fakeBridge.commands()).not.toContain("linkedin_export_import");
  });

  it("takes a closed chooser as no choice, and a chooser that cannot open as a failure", async () => {
    await show();
    fakeBridge.handle("linkedin_export_preview", () => {
      throw new Error("No LinkedIn export selected");
    });
    fireEvent.click(screen.getByRole("button", { name: "Choose extracted folder" }));
    await flush();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("button", { name: "Choose extracted folder" }).hasAttribute("disabled")).toBe(false);
    fakeBridge.handle("linkedin_export_preview", () => {
      throw new Error("The file picker is unavailable");
    });
    fireEvent.click(screen.getByRole("button", { name: "Import LinkedIn data export" }));
    expect((await screen.findByRole("alert")).textContent).toContain("The file picker is unavailable");
  });

  it("offers to connect Ostrel sync when contact access was not granted", async () => {
    await show();
    fakeBridge.handle("linkedin_export_import", () => {
      throw new Error("Ostrel did not grant contact access");
    });
    fireEvent.click(screen.getByRole("button", { name: "Import LinkedIn data export" }));
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: "Import" }));
    expect(await screen.findByRole("button", { name: "Connect Ostrel sync" })).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("Ostrel did not grant contact access");
  });
});
