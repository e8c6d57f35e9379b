// A tile's "Improving preview…" badge once its sharper preview is settled.
import { describe, expect, it } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ApplePhotosConnector } from "@/components/photos/apple_photos_connector";
import { PermissionsProvider } from "@/components/permissions/permissions_provider";
import { kPermissionsKey } from "@/components/permissions/permission_settings";

function photo(n: number, width: number) {
  return {
    id: `p${n}.jpg`,
    kind: "photo",
    width,
    height: (width * 3) / 4,
    createdAt: Date.UTC(2024, 4, n),
    thumbnail: "data:image/jpeg;base64,AA",
    previewPixels: 640,
    previewStatus: "ready",
  };
}

describe("a tile's preview badge", () => {
  it("goes once the thumbnail asked for is as sharp as the picture gets", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    // A 640-pixel picture, and a large one whose sharper thumbnail comes.
    const items = [photo(1, 640), photo(2, 4000)];
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as { operation: string; assetId?: string };
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items, total: 2, nextOffset: null };
      if (a.operation === "thumbnail" && a.assetId === "p1.jpg") return { thumbnail: "data:image/jpeg;base64,SAME", previewPixels: 640, previewStatus: "ready" };
      if (a.operation === "thumbnail") return { thumbnail: "data:image/jpeg;base64,BIG", previewPixels: 1024, previewStatus: "ready" };
      throw new Error("unexpected");
    });
    render(
      <PermissionsProvider>
        <ApplePhotosConnector owner="owner-1" />
      </PermissionsProvider>,
    );
    await waitFor(() => expect(fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "thumbnail")).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText("Improving preview…")).toBeNull());
    expect(fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "thumbnail_network")).toHaveLength(0);
  });
});
