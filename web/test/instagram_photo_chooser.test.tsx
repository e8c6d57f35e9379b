// The plan editor's photo chooser on the fake bridge: connecting, browsing
// photos only, loading a photo without a preview, choosing up to ten with
// prepared JPEG previews, and emptying when Photos may no longer be read.
import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { PlanPhotoChooser } from "@/components/instagram/plan_photo_chooser";
import { defaultPermissionSettings, savePermissionSettings, withAppAccess } from "@/components/permissions/permission_settings";
import type { PlanMedia } from "@/components/instagram/plan_days";
import { rememberPhotosConnected } from "@/components/instagram/plan_photos";

const jpeg = (n: number) => `data:image/jpeg;base64,${"A".repeat(n)}`;
const thumb = "data:image/jpeg;base64,TH";

function photosMode(mode: "off" | "read_only") {
  savePermissionSettings(withAppAccess(defaultPermissionSettings(), "photos", mode)!);
}

function answerLibrary() {
  fakeBridge.handle("photos_operation", (args) => {
    if (args.operation === "connect") return { connected: true };
    if (args.operation === "preview") return args.assetId === "b" ? { thumbnail: thumb } : {};
    if (args.offset === 0)
      return {
        items: [
          { id: "a", kind: "photo", filename: "beach.jpg", thumbnail: thumb },
          { id: "v", kind: "video", thumbnail: thumb },
          { id: "b", kind: "photo" },
        ],
        nextOffset: 3,
      };
    return { items: [{ id: "c", kind: "photo", thumbnail: thumb }], nextOffset: null };
  });
}

function Chooser({ initial = [], prepare }: { initial?: PlanMedia[]; prepare(source: string): Promise<string> }) {
  const changes: PlanMedia[][] = [];
  const view = render(<PlanPhotoChooser media={initial} onChange={(m) => changes.push(m)} onDone={() => undefined} prepare={prepare} />);
  return { view, changes };
}

beforeEach(() => {
  photosMode("off");
  rememberPhotosConnected(false);
});

describe("the plan's photo chooser", () => {
  it("asks for the system's permission when Photos does not connect, and offers no browsing", async () => {
    fakeBridge.handle("photos_operation", () => ({ connected: false }));
    Chooser({ prepare: async () => jpeg(10) });
    fireEvent.click(screen.getByRole("button", { name: "Connect Photos" }));
    expect(await screen.findByText("Ostrel could not read your picture folder. Check that it can be read, then try again.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Browse library" })).toBeNull();
  });

  it("connects, browses photos four across page by page, loads a missing preview and chooses with a prepared JPEG", async () => {
    answerLibrary();
    const prepared: string[] = [];
    const { changes } = Chooser({ prepare: async (source) => (prepared.push(source), jpeg(100)) });
    fireEvent.click(screen.getByRole("button", { name: "Connect Photos" }));
    fireEvent.click(await screen.findByRole("button", { name: "Browse library" }));
    expect(screen.getByRole("button", { name: "Reconnect Photos" })).toBeTruthy();
    const library = await screen.findByRole("list", { name: "Library photos" });
    expect(within(library).getAllByRole("listitem")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "More photos" }));
    await waitFor(() => expect(within(library).getAllByRole("listitem")).toHaveLength(3));
    expect(screen.queryByRole("button", { name: "More photos" })).toBeNull();

    fireEvent.click(within(library).getByRole("button", { name: "Load photo" }));
    expect(await within(library).findByRole("button", { name: "Choose Photo" })).toBeTruthy();
    fireEvent.click(within(library).getByRole("button", { name: "Choose beach.jpg" }));
    await waitFor(() => expect(changes).toHaveLength(1));
    expect(changes[0]).toEqual([{ assetId: "a", filename: "beach.jpg", thumbnail: jpeg(100) }]);
    expect(prepared).toEqual([thumb]);
    expect(fakeBridge.callsOf("photos_operation")).toEqual([
      { operation: "connect", offset: null, accessMode: "read_only" },
      { operation: "list", offset: 0, assetId: null, accessMode: "read_only" },
      { operation: "list", offset: 3, assetId: null, accessMode: "read_only" },
      { operation: "preview", offset: 0, assetId: "b", accessMode: "read_only" },
    ]);
  });

  it.each([
    ["longer than 90,000 characters", async () => jpeg(90_000)],
    ["that could not be drawn", async () => Promise.reject(new Error("no canvas"))],
  ])("refuses a preview %s", async (_, prepare) => {
    answerLibrary();
    const { changes } = Chooser({ prepare });
    fireEvent.click(screen.getByRole("button", { name: "Connect Photos" }));
    fireEvent.click(await screen.findByRole("button", { name: "Browse library" }));
    fireEvent.click(await screen.findByRole("button", { name: "Choose beach.jpg" }));
    expect(await screen.findByText("This photo preview could not be prepared. Choose another photo or load it again.")).toBeTruthy();
    expect(changes).toEqual([]);
  });

  it("takes no eleventh photo, lets a chosen one go, and empties when Photos may not be read", async () => {
    answerLibrary();
    const full = Array.from({ length: 10 }, (_, i) => ({ assetId: i === 0 ? "a" : `x${i}`, filename: "Photo", thumbnail: jpeg(4) }));
    const { view, changes } = Chooser({ initial: full, prepare: async () => jpeg(4) });
    fireEvent.click(screen.getByRole("button", { name: "Connect Photos" }));
    fireEvent.click(await screen.findByRole("button", { name: "Browse library" }));
    const library = await screen.findByRole("list", { name: "Library photos" });
    fireEvent.click(within(library).getByRole("button", { name: "Load photo" }));
    expect(((await within(library).findByRole("button", { name: "Choose Photo" })) as HTMLButtonElement).disabled).toBe(true);
    expect((within(library).getByRole("button", { name: "Remove beach.jpg from the plan" }) as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(within(library).getByRole("button", { name: "Remove beach.jpg from the plan" }));
    expect(changes[0].map((m) => m.assetId)).not.toContain("a");

    photosMode("off");
    view.rerender(<PlanPhotoChooser media={full} onChange={() => undefined} onDone={() => undefined} />);
    await waitFor(() => expect(screen.queryByRole("list", { name: "Library photos" })).toBeNull());
    expect(screen.queryByRole("button", { name: "Browse library" })).toBeNull();
  });

  it("stays connected when the editor shows it again, until Photos may no longer be read", async () => {
    answerLibrary();
    const first = Chooser({ prepare: async () => jpeg(4) });
    fireEvent.click(screen.getByRole("button", { name: "Connect Photos" }));
    await screen.findByRole("button", { name: "Browse library" });
    first.view.unmount();

    const again = Chooser({ prepare: async () => jpeg(4) });
    expect(screen.getByRole("button", { name: "Reconnect Photos" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Browse library" }));
    expect(await screen.findByRole("list", { name: "Library photos" })).toBeTruthy();
    expect(fakeBridge.callsOf("photos_operation").map((c) => c.operation)).toEqual(["connect", "list"]);

    photosMode("off");
    again.view.rerender(<PlanPhotoChooser media={[]} onChange={() => undefined} onDone={() => undefined} />);
    await waitFor(() => expect(screen.getByRole("button", { name: "Connect Photos" })).toBeTruthy());
    again.view.unmount();
    photosMode("read_only");
    Chooser({ prepare: async () => jpeg(4) });
    expect(screen.getByRole("button", { name: "Connect Photos" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Browse library" })).toBeNull();
  });
});
