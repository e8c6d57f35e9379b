import { describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ApplePhotosConnector } from "@/components/photos/apple_photos_connector";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

const owner = "owner-1";

function photo(n: number, extra: Record<string, unknown> = {}) {
  return {
    id: `p${n}.jpg`,
    kind: "photo",
    width: 4,
    height: 3,
    createdAt: Date.UTC(2024, 4, n),
    thumbnail: "data:image/jpeg;base64,AA",
    previewPixels: 640,
    previewStatus: "ready",
    ...extra,
  };
}

function show() {
  return render(
    <PermissionsProvider>
      <ApplePhotosConnector owner={owner} />
    </PermissionsProvider>,
  );
}

type Args = { operation: string; offset: number; accessMode: string };

describe("Apple Photos page", () => {
  it("connects, lists the library in tiles and keeps them when a page does not advance", async () => {
    const pages: Record<number, unknown> = {
      0: { connected: true, authorization: "authorized", items: [photo(1), photo(2), { ...photo(3), kind: "video", duration: 75 }], total: 5, nextOffset: 3, savedAt: 1_700_000_000 },
      3: { connected: true, authorization: "authorized", items: [photo(4)], total: 5, nextOffset: 3 },
    };
    let linked = false;
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "restore") return { connected: linked, authorization: linked ? "authorized" : "not_determined" };
      if (a.operation === "connect") {
        linked = true;
        return { connected: true, authorization: "authorized" };
      }
      if (a.operation === "list") return pages[a.offset];
      if (a.operation === "disconnect") return { connected: false };
      throw new Error("unexpected");
    });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Connect Apple Photos" }));
    expect(await screen.findByRole("button", { name: /^View video, / })).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(2);
    expect(screen.getByText("1:15")).toBeTruthy();
    expect(screen.getByText("3 of 5 available items")).toBeTruthy();
    expect(screen.getByText("3 shown")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Load more photos" }));
    expect(
      await screen.findByText("Photos could not refresh. Your loaded photos are preserved. Check macOS Photos permission, then try again."),
    ).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /^View / })).toHaveLength(3);

    fireEvent.change(screen.getByRole("combobox", { name: "Filter loaded photos" }), { target: { value: "videos" } });
    expect(screen.getByText("1 shown")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Turn off" }));
    expect(await screen.findByRole("button", { name: "Connect Apple Photos" })).toBeTruthy();
    await waitFor(() =>
      expect(fakeBridge.callsOf("photos_operation")).toContainEqual({ operation: "disconnect", offset: 0, accessMode: "off" }),
    );
  });

  it("restores the saved previews when Photos is on, and names a denied connection", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items: [photo(7, { thumbnail: null, previewStatus: "icloud_only" })], total: 1, nextOffset: null };
      throw new Error("unexpected");
    });
    const first = show();
    expect(await screen.findByText("Stored in iCloud · Open in Photos to download")).toBeTruthy();
    first.unmount();

    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "off" } }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "connect") return { connected: false, authorization: "denied" };
      throw new Error("unexpected");
    });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Connect Apple Photos" }));
    expect(await screen.findByText("Photos access was denied. You can change it in your system settings.")).toBeTruthy();
  });
});
