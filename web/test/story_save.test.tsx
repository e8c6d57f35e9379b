import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { ContactStories } from "@/components/today/contact_stories";
import { SaveToContactTexts } from "@/components/instagram/save_to_contact";
import { PageClockProvider } from "@/components/records/page_clock";

const owner = "o";
const now = Date.now();
const later = new Date(now + 3_600_000).toISOString();

function stories() {
  fakeBridge.handle("instagram_operation", (args) =>
    args.action === "status"
      ? {
          connected: true,
          cache: {
            updates: [
              { id: "s1", kind: "story", author: "dana", publishedAt: "2026-12-18T10:00:00Z", expiresAt: later, videoUrl: "https://v.example/1.mp4", caption: "Morning" },
              { id: "s2", kind: "story", author: "dana", publishedAt: "2026-12-18T11:00:00Z", expiresAt: later, images: ["https://i.example/2.jpg"] },
            ],
            profiles: [{ id: "77", username: "dana" }],
          },
        }
      : { refreshSkipped: true },
  );
  fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, links: { items: [] }, matches: { dana: [{ id: "p1", name: "Dana Reyes" }] } }));
  fakeBridge.handle("instagram_video", () => [0, 0, 0, 24, 102, 116, 121, 112]);
  fakeBridge.handle("instagram_image", () => "data:image/jpeg;base64,AAAA");
  fakeBridge.handle("read_desktop_contacts", (args) => ({
    owner,
    rows: args.query === "zz" ? [] : [{ id: "p1", name: "Dana Reyes" }, { id: "p2", name: "Eli Park" }],
    hasMore: false,
    state: { fetchedAt: 100 },
  }));
}

async function openViewer() {
  render(<ContactStories owner={owner} nowMs={now} />);
  fireEvent.click(await screen.findByRole("button", { name: "Open Dana Reyes Instagram Stories" }));
  return screen.findByRole("dialog", { name: "Dana Reyes Instagram Stories" });
}

async function openSave(viewer: HTMLElement) {
  fireEvent.click(within(viewer).getByRole("button", { name: "Save to a contact" }));
  const dialog = await screen.findByRole("dialog", { name: "Save from @dana" });
  fireEvent.click(await within(dialog).findByRole("button", { name: "Dana Reyes" }));
  return dialog;
}

const made: Blob[] = [];
const freed: string[] = [];

beforeEach(() => {
  stories();
  made.length = 0;
  freed.length = 0;
  URL.createObjectURL = (blob: Blob) => {
    made.push(blob);
    return `blob:story-${made.length}`;
  };
  URL.revokeObjectURL = (url: string) => {
    freed.push(url);
  };
});

describe("saving a Story to a contact from the viewer", () => {
  it("saves the open Story once for the chosen contact, closes, tells the page and shows who it was saved for", async () => {
    const changed: string[] = [];
    window.addEventListener("ostrel-instagram-saves-changed", (e) => changed.push(e.type), { once: true });
    const hold = deferred<unknown>();
    fakeBridge.handle("save_instagram_item", () => hold.promise);
    const viewer = await openViewer();
    const dialog = await openSave(viewer);
    expect(within(dialog).getByText("Save for Dana Reyes")).toBeTruthy();

    const save = within(dialog).getByRole("button", { name: "Save for selected contact" });
    fireEvent.click(save);
    fireEvent.click(save);
    await within(dialog).findByRole("button", { name: "Saving media…" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("dialog", { name: "Save from @dana" })).toBeTruthy();
    hold.resolve({ saved: true });

    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Save from @dana" })).toBeNull());
    expect(fakeBridge.callsOf("save_instagram_item")).toEqual([{ expectedOwner: owner, sourceId: "s1", personId: "p1" }]);
    expect(changed).toEqual(["ostrel-instagram-saves-changed"]);
    expect(within(viewer).getByRole("button", { name: "Saved for Dana Reyes" })).toBeTruthy();

    fireEvent.click(within(viewer).getByRole("button", { name: "Next" }));
    expect(await within(viewer).findByRole("button", { name: "Save to a contact" })).toBeTruthy();
    fireEvent.click(within(viewer).getByRole("button", { name: "Previous" }));
    expect(await within(viewer).findByRole("button", { name: "Saved for Dana Reyes" })).toBeTruthy();
  });

  it.each([
    ["an answer without saved", () => ({ saved: false }), SaveToContactTexts.failed],
    ["a failure with its own text", () => {
      throw new Error("Instagram scans is not available yet");
    }, "Instagram scans is not available yet"],
  ])("keeps the dialog open on %s", async (_name, answer, text) => {
    fakeBridge.handle("save_instagram_item", answer);
    const viewer = await openViewer();
    const dialog = await openSave(viewer);
    fireEvent.click(within(dialog).getByRole("button", { name: "Save for selected contact" }));
    expect((await within(dialog).findByRole("alert")).textContent).toBe(text);
    expect(within(dialog).getByRole("button", { name: "Save for selected contact" })).toBeTruthy();
    expect(within(viewer).getByRole("button", { name: "Save to a contact" })).toBeTruthy();
  });

  it("searches contacts as typed and says when none are found", async () => {
    const viewer = await openViewer();
    const dialog = await openSave(viewer);
    fireEvent.change(within(dialog).getByRole("searchbox", { name: "Find a contact for this save" }), { target: { value: "zz" } });
    expect(await within(dialog).findByText(SaveToContactTexts.empty)).toBeTruthy();
    expect(fakeBridge.callsOf("read_desktop_contacts").map((a) => [a.query, a.offset])).toEqual([
      ["", 0],
      ["zz", 0],
    ]);
  });

  it("holds the Story still while the save dialog is open, and moves on after it closes", async () => {
    const viewer = await openViewer();
    const video = await waitFor(() => {
      const found = viewer.querySelector("video");
      if (!found) throw new Error("no video yet");
      return found;
    });
    await openSave(viewer);
    fireEvent.ended(video);
    expect(within(viewer).getByText("1 / 2")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    fireEvent.ended(video);
    expect(await within(viewer).findByText("2 / 2")).toBeTruthy();
  });
});

describe("contacts' Stories on Today", () => {
  it("draws each author with the profile picture from the Instagram cache, else initials", async () => {
    fakeBridge.handle("instagram_operation", () => ({
      connected: true,
      cache: {
        updates: [
          { id: "s1", kind: "story", author: "dana", expiresAt: later },
          { id: "s2", kind: "story", author: "eli", expiresAt: later },
        ],
        profiles: [{ id: "77", username: "dana", avatar: "https://cdn.example/dana.jpg" }, { id: "78", username: "eli" }],
      },
    }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, links: { items: [] }, matches: { dana: [{ id: "p1", name: "Dana Reyes" }], eli: [{ id: "p2", name: "Eli Park" }] } }));
    fakeBridge.handle("instagram_image", () => "data:image/jpeg;base64,DANA");
    render(<ContactStories owner={owner} nowMs={now} />);
    const dana = await screen.findByRole("button", { name: "Open Dana Reyes Instagram Stories" });
    await waitFor(() => expect(dana.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,DANA"));
    expect(fakeBridge.callsOf("instagram_image")).toEqual([{ expectedOwner: owner, url: "https://cdn.example/dana.jpg", purpose: "avatar" }]);
    const eli = screen.getByRole("button", { name: "Open Eli Park Instagram Stories" });
    expect(eli.querySelector("img")).toBeNull();
    expect(eli.textContent).toBe("EP");
  });

  it("plays a Story's video from its bytes, frees it when the viewer moves on, and shows the first image when the video fails", async () => {
    const viewer = await openViewer();
    await waitFor(() => expect(viewer.querySelector("video")?.getAttribute("src")).toBe("blob:story-1"));
    expect(made[0].type).toBe("video/mp4");
    expect(fakeBridge.callsOf("instagram_video")).toEqual([{ expectedOwner: owner, url: "https://v.example/1.mp4", expiresAt: later }]);
    fireEvent.click(within(viewer).getByRole("button", { name: "Next" }));
    await waitFor(() => expect(viewer.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,AAAA"));
    expect(freed).toEqual(["blob:story-1"]);
  });

  it.each([
    ["its first image", () => "data:image/jpeg;base64,BBBB", "img"],
    ["that the media is unavailable", () => {
      throw new Error("expired");
    }, "text"],
  ])("shows %s when the video fails", async (_name, image, shown) => {
    fakeBridge.handle("instagram_video", () => {
      throw new Error("Video could not load");
    });
    fakeBridge.handle("instagram_image", image);
    fakeBridge.handle("instagram_operation", () => ({
      connected: true,
      cache: { updates: [{ id: "s3", kind: "story", author: "dana", expiresAt: later, videoUrl: "https://v.example/3.mp4", images: ["https://i.example/3.jpg"] }], profiles: [] },
    }));
    const viewer = await openViewer();
    if (shown === "img") await waitFor(() => expect(viewer.querySelector("img")?.getAttribute("src")).toBe("data:image/jpeg;base64,BBBB"));
    else expect(await within(viewer).findByText("Story media unavailable.")).toBeTruthy();
    expect(viewer.querySelector("video")).toBeNull();
    expect(made).toHaveLength(0);
  });

  it("reads the Stories again after a contact change of this owner", async () => {
    render(<ContactStories owner={owner} nowMs={now} />);
    await screen.findByRole("button", { name: "Open Dana Reyes Instagram Stories" });
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, links: { items: [] }, matches: { dana: [{ id: "p9", name: "Dana R." }] } }));
    act(() => fakeBridge.emit("ostrel-contacts-changed", { owner: "someone-else" }));
    expect(fakeBridge.callsOf("read_desktop_contact_matches")).toHaveLength(1);
    act(() => fakeBridge.emit("ostrel-contacts-changed", { owner }));
    expect(await screen.findByRole("button", { name: "Open Dana R. Instagram Stories" })).toBeTruthy();
  });

  it("drops a Story within a second of its expiry, though the page ticks less often", async () => {
    const soon = Date.now() + 5_000;
    fakeBridge.handle("instagram_operation", () => ({
      connected: true,
      cache: { updates: [{ id: "s1", kind: "story", author: "dana", expiresAt: new Date(soon).toISOString() }], profiles: [] },
    }));
    let clockMs = Date.now();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    render(
      <PageClockProvider clock={{ now: () => clockMs }}>
        <ContactStories owner={owner} nowMs={clockMs} />
      </PageClockProvider>,
    );
    expect(await screen.findByRole("button", { name: "Open Dana Reyes Instagram Stories" })).toBeTruthy();
    clockMs = soon + 1;
    act(() => vi.advanceTimersByTime(1_000));
    expect(screen.queryByRole("region", { name: "Contacts’ Instagram Stories" })).toBeNull();
  });
});
