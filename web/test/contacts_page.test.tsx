import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { ContactsPage, contactLine } from "@/components/records/contacts_page";
import { canApply, editStatus, type OfflineEdit } from "@/components/records/offline_edits";
import type { AccountContextValue } from "@/components/account/account_context";

const account: AccountContextValue = {
  identity: { sub: "o", email: "o@example.com" } as AccountContextValue["identity"],
  context: {},
  displayAvatars: null,
  localSnapshot: null,
  loading: false,
  error: "",
  desktop: true,
  refresh: async () => undefined,
};

describe("contacts", () => {
  it.each([
    [{ relationship: "Friend", company: "Acme", occupation: "acme" }, "Friend · Acme"],
    [{ company: "Acme", occupation: "Engineer" }, "Acme · Engineer"],
    [{}, "Contact"],
  ])("%j reads %s", (row, line) => expect(contactLine(row)).toBe(line));

  it("opens a contact offline with its saved details and still queues an edit", async () => {
    fakeBridge.handle("read_desktop_contacts", () => ({ owner: "o", rows: [{ id: "p1", name: "Dana" }], state: { total: 1, fetchedAt: 100 }, matched: 1 }));
    fakeBridge.handle("read_desktop_contact", () => ({ owner: "o", data: { person: { id: "p1", name: "Dana", notes: "old", updated_at: "2026-01-01" } }, cached: { fetchedAt: 100 } }));
    fakeBridge.handle("list_offline_edits", () => ({ owner: "o", edits: [] }));
    fakeBridge.handle("queue_offline_edit", () => ({ owner: "o", edit: { id: "e1" } }));
    fakeBridge.handle("sync_offline_edits", () => {
      throw new Error("offline");
    });
    render(<ContactsPage account={account} />);
    fireEvent.click(await screen.findByRole("button", { name: "Open Dana" }, { timeout: 5000 }));
    expect(await screen.findByText(/^Offline\. Showing details saved on this computer/, undefined, { timeout: 5000 })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Edit contact" }));
    fireEvent.change(screen.getByLabelText("Notes"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Review changes" }));
    expect(screen.getByText("Notes: Clear this field")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save changes" }));
    expect(await screen.findByText("Saved on this computer. It will be checked and sent to Ostrel automatically.")).toBeTruthy();
    expect(calls.find((c) => c.command === "queue_offline_edit")?.args).toMatchObject({
      kind: "contact",
      record: "p1",
      changes: { notes: null },
      base: { notes: "old", updated_at: "2026-01-01" },
    });
  });

  it("refuses a merged empty name and reads the states of queued changes", () => {
    const edit: OfflineEdit = { id: "e", kind: "contact", record: "p", state: "conflict", changes: { name: "A" }, base: {}, remote: { name: "B" }, conflicts: ["name"] };
    expect(canApply(edit, { name: { value: "  " } })).toBe(false);
    expect(canApply(edit, { name: { value: "A B" } })).toBe(true);
    expect(canApply(edit, {})).toBe(false);
    expect(editStatus({ ...edit, state: "pending", error: "busy" })).toBe("Saved on this computer. Waiting for another Ostrel operation to finish.");
    expect(editStatus({ ...edit, remote: null })).toMatch(/could not find this record/);
  });
});

import { AppPhotos } from "@/components/records/app_photos";
import { defaultPermissionSettings, savePermissionSettings, withAppAccess } from "@/components/permissions/permission_settings";

describe("photos from the owner's apps", () => {
  it.each([
    [false, 1],
    [true, 0],
  ])("with an Ostrel photo already (%s) the first press saves %i times", async (hasPhoto, saves) => {
    savePermissionSettings(withAppAccess(defaultPermissionSettings(), "whatsapp", "read_only")!);
    fakeBridge.handle("source_avatars_refresh", () => ({}));
    fakeBridge.handle("source_avatars_for_person", () => ({ owner: "o", personId: "p1", photos: [{ source: "whatsapp", sha256: "ab", image: "data:image/png;base64,AA", handle: "+1" }] }));
    fakeBridge.handle("source_avatar_use", () => ({}));
    render(<AppPhotos owner="o" personId="p1" name="Dana" hasPhoto={hasPhoto} onSaved={() => undefined} />);
    fireEvent.click(await screen.findByRole("button", { name: "Use WhatsApp photo as Ostrel photo" }));
    if (hasPhoto) expect(screen.getByText(/Replace the current Ostrel photo\?/)).toBeTruthy();
    else await screen.findByText("Saved as Dana's Ostrel photo.");
    expect(calls.filter((c) => c.command === "source_avatar_use")).toHaveLength(saves);
  });
});
