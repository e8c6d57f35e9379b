import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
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
    fireEvent.click(await screen.findByRole("button", { name: "Connect Photos" }));
    expect(await screen.findByRole("button", { name: /^View video, / })).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(2);
    expect(screen.getByText("1:15")).toBeTruthy();
    expect(screen.getByText("3 of 5 available items")).toBeTruthy();
    expect(screen.getByText("3 shown")).toBeTruthy();

    // The grid is short, so the next page loads by itself; it does not advance, and loading stops.
    const kFailed = "Photos could not refresh. Your loaded photos are preserved. Check that your picture folder can be read, then try again.";
    expect(await screen.findByText(kFailed)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /^View / })).toHaveLength(3);
    const pagesAsked = () => fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "list" && a.offset === 3).length;
    expect(pagesAsked()).toBe(1);
    fireEvent.click(await screen.findByRole("button", { name: "Load more photos" }));
    await waitFor(() => expect(pagesAsked()).toBe(2));
    expect(await screen.findByText(kFailed)).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /^View / })).toHaveLength(3);

    fireEvent.change(screen.getByRole("combobox", { name: "Filter loaded photos" }), { target: { value: "videos" } });
    expect(screen.getByText("1 shown")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Turn off" }));
    expect(await screen.findByRole("button", { name: "Connect Photos" })).toBeTruthy();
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
    expect(await screen.findByText("Not on this computer")).toBeTruthy();
    first.unmount();

    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "off" } }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "connect") return { connected: false, authorization: "denied" };
      throw new Error("unexpected");
    });
    show();
    fireEvent.click(await screen.findByRole("button", { name: "Connect Photos" }));
    expect(await screen.findByText("Photos access was denied. You can change it in your system settings.")).toBeTruthy();
  });

  it("opens a tile in the viewer, moves with the arrows, reads its Info once and closes", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    const items = [
      photo(1, { filename: "IMG_1.jpg", width: 4000, height: 3000, location: { latitude: 48.858, longitude: 2.2945 } }),
      photo(2, { filename: "IMG_2.jpg", width: 4000, height: 3000 }),
      { ...photo(3), kind: "video", duration: 9, filename: null },
    ];
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args & { assetId?: string };
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items, total: 3, nextOffset: null };
      if (a.operation === "preview") return { display: "data:image/jpeg;base64,BIG", displayPixels: 1280, previewStatus: "ready" };
      if (a.operation === "details" && a.assetId === "p1.jpg")
        return {
          id: "p1.jpg",
          camera: { make: "Apple", model: "iPhone 15", aperture: 1.8, exposure: 0.01 },
          albums: [{ id: "a1", title: "Trip", kind: "shared", count: 3 }],
          placeName: null,
          traits: [],
        };
      if (a.operation === "details") return "not details";
      if (a.operation === "lookup_place") return { name: "Paris", saved: true };
      throw new Error("unexpected");
    });
    show();
    const tiles = await screen.findAllByRole("button", { name: /^View photo, / });
    fireEvent.click(tiles[0]);
    expect(await screen.findByRole("heading", { name: "IMG_1.jpg" })).toBeTruthy();
    expect(screen.getByText("1 of 3 · 4000 × 3000 pixels")).toBeTruthy();
    await waitFor(() => expect(screen.getByText("Preview 1280px")).toBeTruthy());
    expect(fakeBridge.callsOf("photos_operation")).toContainEqual({ operation: "preview", offset: 0, accessMode: "read_only", assetId: "p1.jpg" });

    fireEvent.click(screen.getByRole("button", { name: "Photo information" }));
    expect(await screen.findByText("Apple iPhone 15 · ƒ/1.8 · 1/100s")).toBeTruthy();
    expect(screen.getByText("Trip · Shared")).toBeTruthy();
    expect(screen.getByText("48.85800, 2.29450")).toBeTruthy();
    expect(screen.getByText(/the location does not leave it/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Look up place name" }));
    expect(await screen.findByText("Paris")).toBeTruthy();

    fireEvent.keyDown(document, { key: "ArrowRight" });
    expect(await screen.findByRole("heading", { name: "IMG_2.jpg" })).toBeTruthy();
    expect(await screen.findByText("Details unavailable. Close and reopen Info to retry.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Next photo" }));
    expect(await screen.findByRole("heading", { name: "Video details" })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Next photo" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document, { key: "ArrowLeft" });
    fireEvent.keyDown(document, { key: "ArrowLeft" });
    expect(await screen.findByRole("heading", { name: "IMG_1.jpg" })).toBeTruthy();
    expect(screen.getByText("Paris")).toBeTruthy();
    const detailCalls = fakeBridge.callsOf("photos_operation").filter((c) => (c as unknown as Args).operation === "details");
    expect(detailCalls).toHaveLength(3);

    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "IMG_1.jpg" })).toBeNull());
  });

  it("selects the photo shown in the viewer for a moment, and opens an album from its Info", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    const items = [photo(1, { previewPixels: 1280, width: 1280, height: 960 }), photo(2, { previewPixels: 1280, width: 1280, height: 960 })];
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args & { filter?: Record<string, unknown> };
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items, total: 2, nextOffset: null };
      if (a.operation === "preview") return { display: "data:image/jpeg;base64,BIG", displayPixels: 2048, previewStatus: "ready" };
      if (a.operation === "details") return { id: "p2.jpg", albums: [{ id: "al9", title: "Family", kind: "shared", count: 1 }], traits: [] };
      if (a.operation === "query" && a.filter?.album === "al9") return { connected: true, authorization: "authorized", items: [items[1]], total: 1, nextOffset: null };
      throw new Error("unexpected");
    });
    show();
    fireEvent.click((await screen.findAllByRole("button", { name: /^View photo, / }))[1]);
    const viewer = await screen.findByRole("dialog");
    fireEvent.click(within(viewer).getByRole("button", { name: "Select for moment review" }));
    expect(within(viewer).getByRole("button", { name: "Remove from selection" })).toBeTruthy();
    fireEvent.click(within(viewer).getByRole("button", { name: "Previous photo" }));
    expect(await within(viewer).findByRole("button", { name: "Select for moment review" })).toBeTruthy();
    fireEvent.click(within(viewer).getByRole("button", { name: "Next photo" }));
    expect(await within(viewer).findByRole("button", { name: "Remove from selection" })).toBeTruthy();
    expect(within(screen.getByRole("group", { name: "Selection" })).getByText("1 selected")).toBeTruthy();

    fireEvent.click(within(viewer).getByRole("button", { name: "Photo information" }));
    fireEvent.click(await within(viewer).findByRole("button", { name: "Family · Shared" }));
    expect(await screen.findByText("Shared album · 1 item")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("searches the library: by dates without an index, the index text for words, by meaning once analysed", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    let catalog: unknown = null;
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items: [photo(1)], total: 1, nextOffset: null, catalog };
      if (a.operation === "query") return { connected: true, authorization: "authorized", items: [photo(5)], total: 1, nextOffset: null };
      throw new Error("unexpected");
    });
    fakeBridge.handle("photo_index_operation", (args) => {
      const a = args as { operation: string };
      if (a.operation === "status") return { photos: 2, analyzed: 1, phase: "idle" };
      if (a.operation === "search") return { connected: true, authorization: "authorized", items: [photo(9), photo(8)], total: 2, nextOffset: null };
      throw new Error("unexpected");
    });
    const first = show();
    const field = await screen.findByRole("textbox", { name: "Search loaded photos" });
    fireEvent.change(field, { target: { value: "beach" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(
      await screen.findByText("Index your library to search filenames and place names across every photo. Date search works without an index."),
    ).toBeTruthy();

    fireEvent.change(field, { target: { value: "" } });
    fireEvent.change(screen.getByLabelText("From date"), { target: { value: "2024-05-05" } });
    fireEvent.change(screen.getByLabelText("To date"), { target: { value: "2024-05-04" } });
    fireEvent.click(screen.getByRole("button", { name: "Search library" }));
    expect(await screen.findByText("Choose an end date on or after the start date.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("To date"), { target: { value: "2024-05-05" } });
    fireEvent.click(screen.getByRole("button", { name: "Search library" }));
    expect(await screen.findByText("Whole library · 1 item")).toBeTruthy();
    const query = fakeBridge.callsOf("photos_operation").find((c) => (c as unknown as Args).operation === "query") as { filter: { from: number; to: number } };
    expect(query.filter.to - query.filter.from).toBe(86_400_000);
    fireEvent.click(screen.getByRole("button", { name: "Back to Library" }));
    first.unmount();

    catalog = { processed: 2, total: 2, complete: true };
    show();
    const indexedField = await screen.findByRole("textbox", { name: "Search loaded photos, or the library by meaning, name or place" });
    fireEvent.change(indexedField, { target: { value: "beach" } });
    fireEvent.keyDown(indexedField, { key: "Enter" });
    expect(await screen.findByText("Best matches by meaning, ranked on this computer · 2 items")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "“beach”" })).toBeTruthy();
    expect(fakeBridge.callsOf("photo_index_operation")).toContainEqual({ operation: "search", text: "beach", filter: {}, offset: 0, accessMode: "read_only" });
    expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(2);
  });
});

describe("Photos sidebar, Organize and the library index", () => {
  type Call = Args & { filter?: Record<string, unknown>; assetId?: string };
  function library(answer: (a: Call) => unknown) {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Call;
      if (a.operation === "restore" || a.operation === "cached")
        return { connected: true, authorization: "authorized", items: [photo(1), photo(2)], total: 2, nextOffset: null, catalog: { processed: 0, total: 2, complete: false } };
      return answer(a);
    });
    show();
  }

  it("opens the sidebar's scopes over the library, and an album from Organize", async () => {
    library((a) => {
      if (a.operation === "query" && a.filter?.favorites) return { connected: true, authorization: "authorized", items: [photo(5, { favorite: true })], total: 1, nextOffset: null };
      if (a.operation === "albums") return { albums: [{ id: "al1", title: "Trip", kind: "shared", count: 3 }] };
      if (a.operation === "query" && a.filter?.album === "al1") return { connected: true, authorization: "authorized", items: [photo(6), photo(7)], total: 2, nextOffset: null };
      throw new Error("unexpected");
    });
    const sidebar = await screen.findByRole("navigation", { name: "Photos library" });
    await screen.findAllByRole("button", { name: /^View photo, / });
    fireEvent.click(within(sidebar).getByRole("button", { name: "Favorites" }));
    expect(await screen.findByRole("heading", { name: "Favorites" })).toBeTruthy();
    await waitFor(() => expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(1));
    expect(screen.getByText("Whole library · 1 item")).toBeTruthy();

    fireEvent.click(within(sidebar).getByRole("button", { name: "Albums" }));
    const albums = await screen.findByRole("region", { name: "Albums" });
    fireEvent.click(await within(albums).findByRole("button", { name: /Trip/ }));
    expect(await screen.findByRole("heading", { name: "Trip" })).toBeTruthy();
    await waitFor(() => expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(2));
    expect(screen.getByText("Shared album · 2 items")).toBeTruthy();
    expect(fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "albums")).toHaveLength(1);

    fireEvent.click(within(sidebar).getByRole("button", { name: "Places" }));
    expect(await screen.findByText("Index your library first. Places groups saved locations on this computer without downloading images.")).toBeTruthy();
  });

  it("titles a moment after a plain album, never after a smart one", async () => {
    library((a) => {
      if (a.operation === "albums")
        return { albums: [{ id: "al1", title: "Recents", kind: "smart", count: 2 }, { id: "al2", title: "Lisbon", kind: "regular", count: 2 }] };
      if (a.operation === "query") return { connected: true, authorization: "authorized", items: [photo(6), photo(7)], total: 2, nextOffset: null };
      throw new Error("unexpected");
    });
    const sidebar = await screen.findByRole("navigation", { name: "Photos library" });
    await screen.findAllByRole("button", { name: /^View photo, / });
    const cases = [
      { album: /Recents/, heading: "Album · 2 items", title: /^Photos from / },
      { album: /Lisbon/, heading: "Album · 2 items", title: /^Lisbon$/ },
    ];
    for (const c of cases) {
      fireEvent.click(within(sidebar).getByRole("button", { name: "Albums" }));
      const albums = await screen.findByRole("region", { name: "Albums" });
      fireEvent.click(await within(albums).findByRole("button", { name: c.album }));
      expect(await screen.findByText(c.heading)).toBeTruthy();
      fireEvent.click(await screen.findByRole("button", { name: "Propose a moment from 2 items" }));
      const dialog = await screen.findByRole("dialog", { name: "Create a moment" });
      expect((within(dialog).getByLabelText("Moment name") as HTMLInputElement).value).toMatch(c.title);
      fireEvent.click(within(dialog).getByRole("button", { name: "Close review" }));
      await waitFor(() => expect(screen.queryByRole("dialog", { name: "Create a moment" })).toBeNull());
    }
  });

  it("names places from the list on this computer, and a place far from every town is not a failure", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Call;
      if (a.operation === "restore")
        return { connected: true, authorization: "authorized", items: [photo(1)], total: 1, nextOffset: null, catalog: { processed: 2, total: 2, complete: true } };
      if (a.operation === "places")
        return {
          connected: true,
          places: [
            { cell: "48.9:2.3", name: null, latitude: 48.86, longitude: 2.34, count: 2, assetId: "p1.jpg" },
            { cell: "0.5:-30.0", name: null, latitude: 0.5, longitude: -30, count: 1, assetId: "sea.jpg" },
          ],
        };
      if (a.operation === "lookup_place" && a.assetId === "p1.jpg") return { name: "Paris, France", cell: "48.9:2.3", saved: true };
      if (a.operation === "lookup_place") return { name: null, cell: "0.5:-30.0", saved: false, nearby: false };
      throw new Error("unexpected");
    });
    show();
    await screen.findAllByRole("button", { name: /^View photo, / });
    fireEvent.click(within(screen.getByRole("navigation", { name: "Photos library" })).getByRole("button", { name: "Places" }));
    const region = await screen.findByRole("region", { name: "Places" });
    // The region is drawn while the places are still being grouped.
    expect(await within(region).findByText(/no location leaves it/)).toBeTruthy();
    expect(within(region).queryByText(/Apple Maps/)).toBeNull();
    fireEvent.click(await within(region).findByRole("button", { name: "Name 2 places" }));
    expect(await within(region).findByRole("button", { name: /Paris, France/ })).toBeTruthy();
    await waitFor(() => expect(within(region).queryByRole("button", { name: /^Name \d+ places$/ })).toBeNull());
    expect(within(region).getByRole("button", { name: /Near 0.50, -30.00/ })).toBeTruthy();
    expect(within(region).queryByText(/could not be named/)).toBeNull();
  });

  it("reconnects the library from the toolbar and lists it again", async () => {
    library((a) => {
      if (a.operation === "connect") return { connected: true, authorization: "authorized" };
      // The library's own pages carry no connection of their own.
      if (a.operation === "list") return { items: [photo(1), photo(2), photo(3)], total: 3, nextOffset: null, limited: false };
      throw new Error("unexpected");
    });
    await screen.findAllByRole("button", { name: /^View photo, / });
    fireEvent.click(screen.getByRole("button", { name: "Reconnect library" }));
    await waitFor(() => expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(3));
    expect(fakeBridge.callsOf("photos_operation").map((a) => a.operation)).toEqual(expect.arrayContaining(["connect", "list"]));
  });

  it("indexes page by page with the scan token, resumes after a pause, and stops on a page that does not advance", async () => {
    let hold: ((value: unknown) => void) | null = null;
    library((a) => {
      if (a.operation !== "index") throw new Error("unexpected");
      if (a.offset === 0) return { catalog: { processed: 1, total: 3, complete: false }, nextOffset: 1, scan: "s1" };
      if (a.offset === 1 && hold === null) return new Promise((resolve) => (hold = resolve));
      if (a.offset === 1) return { catalog: { processed: 2, total: 3, complete: false }, nextOffset: 2, scan: "s1" };
      return { catalog: { processed: 2, total: 3, complete: false }, nextOffset: 2, scan: "s1" };
    });
    const controls = await screen.findByRole("group", { name: "Library index" });
    fireEvent.click(within(controls).getByRole("button", { name: "Index library" }));
    fireEvent.click(await within(controls).findByRole("button", { name: "Pause indexing" }));
    expect(await within(controls).findByRole("button", { name: "Resume indexing" })).toBeTruthy();
    await act(async () => hold!({}));
    fireEvent.click(within(controls).getByRole("button", { name: "Resume indexing" }));
    expect(
      await within(controls).findByText("Library indexing stopped. Saved metadata and previews are preserved. Start again to scan a fresh library snapshot."),
    ).toBeTruthy();
    expect(within(controls).getByText("2 of 3 metadata records saved · Partial library index")).toBeTruthy();
    expect(fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "index").map((a) => [a.offset, a.assetId])).toEqual([
      [0, ""],
      [1, "s1"],
      [1, "s1"],
      [2, "s1"],
    ]);
    expect(within(controls).getByRole("button", { name: "Index library" })).toBeTruthy();
  });

  it("stops indexing and disconnects when Photos is turned off", async () => {
    library((a) => {
      if (a.operation === "index") return new Promise(() => undefined);
      if (a.operation === "disconnect") return { connected: false };
      throw new Error("unexpected");
    });
    const controls = await screen.findByRole("group", { name: "Library index" });
    fireEvent.click(within(controls).getByRole("button", { name: "Index library" }));
    await within(controls).findByRole("button", { name: "Pause indexing" });
    fireEvent.click(screen.getByRole("button", { name: "Turn off" }));
    expect(await screen.findByRole("button", { name: "Connect Photos" })).toBeTruthy();
    await waitFor(() => expect(fakeBridge.callsOf("photos_operation")).toContainEqual({ operation: "disconnect", offset: 0, accessMode: "off" }));
    expect(fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "index")).toHaveLength(1);
  });
});

describe("search by meaning on the Photos page", () => {
  it("launches analysis once for an indexed library, pauses it, and removes the search model after asking", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "restore")
        return { connected: true, authorization: "authorized", items: [photo(1)], total: 1, nextOffset: null, catalog: { processed: 1, total: 1, complete: true } };
      throw new Error("unexpected");
    });
    let model = { state: "installed", consent: "granted", done: 5, total: 5 };
    fakeBridge.handle("photo_index_operation", (args) => {
      const op = (args as { operation: string }).operation;
      if (op === "status") return { photos: 1, analyzed: 0, remaining: 1, phase: "idle", running: false, paused: false };
      if (op === "launch" || op === "pause") return null;
      if (op === "model_status") return model;
      if (op === "model_remove") {
        model = { state: "idle", consent: "declined", done: 0, total: 5 };
        return model;
      }
      throw new Error("unexpected");
    });
    show();
    const line = await screen.findByRole("group", { name: "Search by meaning" });
    expect(line.textContent).toContain("0 of 1 photos ready for search by meaning");
    await waitFor(() => expect(fakeBridge.callsOf("photo_index_operation").filter((a) => a.operation === "launch")).toHaveLength(1));
    fireEvent.click(within(line).getByRole("button", { name: "Pause analysis" }));
    await waitFor(() => expect(fakeBridge.callsOf("photo_index_operation")).toContainEqual({ operation: "pause", accessMode: "read_only" }));

    const card = await screen.findByRole("region", { name: "Search model" });
    expect(within(card).getByText("Improved search model is on this computer")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Remove model" }));
    const ask = within(card).getByRole("group", { name: "Remove the search model?" });
    fireEvent.click(within(ask).getByRole("button", { name: "Keep model" }));
    expect(fakeBridge.callsOf("photo_index_operation").some((a) => a.operation === "model_remove")).toBe(false);
    fireEvent.click(within(card).getByRole("button", { name: "Remove model" }));
    const reads = fakeBridge.callsOf("photo_index_operation").filter((a) => a.operation === "status").length;
    fireEvent.click(within(within(card).getByRole("group")).getByRole("button", { name: "Remove model" }));
    fireEvent.click(await within(card).findByRole("button", { name: "Improve search by meaning" }));
    expect(await within(card).findByRole("button", { name: "Download" })).toBeTruthy();
    await waitFor(() => expect(fakeBridge.callsOf("photo_index_operation").filter((a) => a.operation === "status").length).toBeGreaterThan(reads));
    expect(fakeBridge.callsOf("photo_index_operation").filter((a) => a.operation === "launch")).toHaveLength(1);
  });
});

describe("selection and moments", () => {
  const kMoment = "0123456789abcdef0123456789abcdef0123";
  function library(count: number) {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    const items = Array.from({ length: count }, (_, i) => photo(i + 1, { previewPixels: 1280, width: 1280, height: 960 }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args & { filter?: Record<string, unknown> };
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items, total: count, nextOffset: null };
      if (a.operation === "query") return { connected: true, authorization: "authorized", items: items.slice(0, 2), total: 2, nextOffset: null };
      throw new Error("unexpected");
    });
    show();
  }

  it("allows reviewing at most ten selected photos", async () => {
    library(11);
    fireEvent.click(await screen.findByRole("button", { name: "Select photos" }));
    const tiles = await screen.findAllByRole("button", { name: /^View photo, / });
    tiles.forEach((tile) => fireEvent.click(tile));
    const bar = screen.getByRole("group", { name: "Selection" });
    expect(within(bar).getByText("11 selected")).toBeTruthy();
    expect((within(bar).getByRole("button", { name: "Review 11 selected" }) as HTMLButtonElement).disabled).toBe(true);
    expect((within(bar).getByRole("button", { name: "Load sharp selected previews" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(tiles[10]);
    expect((within(bar).getByRole("button", { name: "Review 10 selected" }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("proposes a moment from a scope, asks for review and saves it with its previews", async () => {
    library(3);
    fakeBridge.handle("prepare_desktop_action", (args) => ({ owner, id: `req-${(args as { tool: string }).tool}` }));
    fakeBridge.handle("execute_desktop_action", (args) =>
      (args as { operation: string }).operation === "req-log_moment" ? { structuredContent: { moment: { id: kMoment } } } : { structuredContent: { attached: true } },
    );
    await screen.findAllByRole("button", { name: /^View photo, / });
    fireEvent.click(within(screen.getByRole("navigation", { name: "Photos library" })).getByRole("button", { name: "Favorites" }));
    fireEvent.click(await screen.findByRole("button", { name: "Propose a moment from 2 items" }));
    const dialog = await screen.findByRole("dialog", { name: "Create a moment" });
    expect(within(dialog).getByText(/^Suggested from 2 items · /)).toBeTruthy();
    expect((within(dialog).getByLabelText("Moment name") as HTMLInputElement).value).toMatch(/^Photos from /);
    fireEvent.click(within(dialog).getByRole("button", { name: "Review moment" }));
    expect(within(dialog).getByRole("status").textContent).toMatch(/and upload 2 selected previews\? This creates a private moment in Ostrel\.$/);
    expect(fakeBridge.callsOf("prepare_desktop_action")).toEqual([]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Confirm & save with previews" }));
    expect(await within(dialog).findByText("Moment complete. It is available in your Ostrel Moments.")).toBeTruthy();
    expect(within(dialog).getByText("Private moment saved. 2 of 2 previews attached.")).toBeTruthy();
    expect(fakeBridge.callsOf("prepare_desktop_action").map((a) => a.tool)).toEqual(["log_moment", "upload_photo", "upload_photo"]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("sharpening the tiles on screen", () => {
  it("marks a default thumbnail, asks the local and then the network thumbnail, and stops at a cache error", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    const items = [photo(1, { width: 4000, height: 3000 }), photo(2, { width: 4000, height: 3000 }), photo(3, { width: 4000, height: 3000 })];
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args & { assetId?: string };
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items, total: 3, nextOffset: null };
      if (a.operation === "thumbnail" && a.assetId === "p1.jpg") return { thumbnail: "data:image/jpeg;base64,LOW", previewPixels: 640, previewStatus: "low_resolution" };
      if (a.operation === "thumbnail_network") return { thumbnail: "data:image/jpeg;base64,NET", previewPixels: 1024, previewStatus: "ready" };
      if (a.operation === "thumbnail") return { cacheError: "Saved previews could not be written." };
      throw new Error("unexpected");
    });
    show();
    expect(await screen.findByText("Saved previews could not be written.")).toBeTruthy();
    const asked = fakeBridge.callsOf("photos_operation").filter((a) => String(a.operation).startsWith("thumbnail"));
    expect(asked.map((a) => [a.operation, a.assetId])).toEqual([
      ["thumbnail", "p1.jpg"],
      ["thumbnail_network", "p1.jpg"],
      ["thumbnail", "p2.jpg"],
    ]);
    expect(asked[0]).not.toHaveProperty("target");
    const first = screen.getAllByRole("button", { name: /^View photo, / })[0];
    await waitFor(() => expect(first.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,NET"));
    expect(within(screen.getAllByRole("button", { name: /^View photo, / })[1]).getByText("Improving preview…")).toBeTruthy();
  });
});

describe("coming back to the Photos page", () => {
  it("reads the saved state again on focus, keeping a scope's own items", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    let saved = [photo(1)];
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items: saved, total: saved.length, nextOffset: null, savedAt: 1 };
      if (a.operation === "query") return { connected: true, authorization: "authorized", items: [photo(9, { favorite: true })], total: 1, nextOffset: null };
      throw new Error("unexpected");
    });
    show();
    await screen.findAllByRole("button", { name: /^View photo, / });
    saved = [photo(1), photo(2)];
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(2));
    fireEvent.click(within(screen.getByRole("navigation", { name: "Photos library" })).getByRole("button", { name: "Favorites" }));
    await waitFor(() => expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(1));
    saved = [photo(1), photo(2), photo(3)];
    act(() => window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "restore")).toHaveLength(3));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(1);
  });
});

describe("continuing the saved list", () => {
  it("reads the rest of a saved list from the saved state, not from the library", async () => {
    window.localStorage.setItem(kPermissionsKey, JSON.stringify({ appAccess: { photos: "read_only" } }));
    fakeBridge.handle("photos_operation", (args) => {
      const a = args as unknown as Args;
      if (a.operation === "restore") return { connected: true, authorization: "authorized", items: [photo(1), photo(2)], total: 4, nextOffset: null, savedAt: 5 };
      if (a.operation === "cached" && a.offset === 2) return { connected: true, authorization: "authorized", items: [photo(3), photo(4)], total: 4, nextOffset: null, savedAt: 5 };
      throw new Error("unexpected");
    });
    show();
    await waitFor(() => expect(screen.getAllByRole("button", { name: /^View photo, / })).toHaveLength(4));
    expect(fakeBridge.callsOf("photos_operation").filter((a) => a.operation === "list")).toEqual([]);
    expect(screen.queryByRole("button", { name: /Load more/ })).toBeNull();
  });
});
