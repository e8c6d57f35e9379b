import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { ArtifactsPage } from "@/components/artifacts/artifact_library";
import { kChangeFailed, kCopyUnavailable, kGone, kNoRun, kNotLoaded } from "@/components/artifacts/artifact_detail";
import { SlotQueue } from "@/components/artifacts/artifact_thumbnails";
import { artifactDate, filterArtifacts, listOf, sizeLine, artifactOf } from "@/components/artifacts/artifact_library_data";
import { PageEvents } from "@/lib/events";

const kOwner = "owner-1";
const T = new Date(2025, 4, 3, 14, 5).getTime();

const summary = (id: string, title: string, kind = "html", extra: object = {}) => ({
  id,
  title,
  kind,
  updatedAt: T,
  versionCount: 1,
  pinned: false,
  latestVersion: 1,
  ...extra,
});

const artifact = (extra: object = {}) => ({
  ...summary("a1", "Water tracker", "html", { versionCount: 2, latestVersion: 2 }),
  source: "<p>water</p>",
  version: 2,
  versions: [
    { version: 2, createdAt: T, size: 1536 },
    { version: 1, createdAt: T, size: 900 },
  ],
  createdAt: T,
  runId: "run-9",
  ...extra,
});

// The nonce the program puts into every page it serves.
let nonce: HTMLScriptElement;
beforeEach(() => {
  nonce = document.createElement("script");
  nonce.type = "application/json";
  nonce.id = "ostrel-artifact-nonce";
  nonce.setAttribute("nonce", "n0nce");
  document.head.append(nonce);
});
afterEach(() => nonce.remove());

async function frameOf(root: ParentNode, selector = "iframe"): Promise<HTMLIFrameElement> {
  return waitFor(() => {
    const found = root.querySelector<HTMLIFrameElement>(selector);
    if (!found) throw new Error(`no ${selector}`);
    return found;
  });
}

type Handler = (args: Record<string, unknown>) => unknown;

function library(ops: Record<string, Handler>) {
  fakeBridge.handle("ostrel_artifacts", (request) => {
    expect(request.expectedOwner).toBe(kOwner);
    const handler = ops[request.operation as string];
    if (!handler) throw new Error("unexpected operation");
    return handler((request.args ?? {}) as Record<string, unknown>);
  });
}

function libraryCalls(operation: string) {
  return fakeBridge.callsOf("ostrel_artifacts").filter((call) => call.operation === operation);
}

describe("library rules", () => {
  const items = listOf({ items: [summary("a", "Sales chart"), summary("b", "Habit app", "react"), { id: 3 }], hasMore: true }).items;

  it("drops malformed items", () => {
    expect(items.map((item) => item.id)).toEqual(["a", "b"]);
  });

  it.each([
    ["", ["a", "b"]],
    ["CHART", ["a"]],
    ["react", ["b"]],
    ["html", ["a"]],
    ["reac", []],
  ])("search %j keeps %j", (query, ids) => {
    expect(filterArtifacts(items, query).map((item) => item.id)).toEqual(ids);
  });

  it.each([
    [T, new Date(2025, 6, 1), "3 May, 14:05"],
    [T, new Date(2026, 0, 1), "3 May 2025, 14:05"],
    [Number.NaN, new Date(), "Date unavailable"],
  ])("date %d reads %s", (ms, now, text) => {
    expect(artifactDate(ms, now)).toBe(text);
  });

  it("size line names the shown version in kilobytes", () => {
    expect(sizeLine(artifactOf(artifact())!)).toBe("v2 · 1.5 KB");
  });

  it("thumbnail slots: at most four at once, the rest in order; a waiting one can leave", () => {
    const queue = new SlotQueue(4);
    const started: number[] = [];
    const release = [0, 1, 2, 3, 4, 5].map((n) => queue.take(() => started.push(n)));
    expect(started).toEqual([0, 1, 2, 3]);
    release[4]();
    release[1]();
    expect(started).toEqual([0, 1, 2, 3, 5]);
    release[1]();
    expect(queue.active).toBe(4);
  });
});

describe("library page", () => {
  it("lists cards, searches, pins and opens; reloads on a change", async () => {
    let pinned = false;
    library({
      list: () => ({ items: [summary("a1", "Sales chart", "html", { pinned, versionCount: 3 }), summary("a2", "Habit app", "react")], hasMore: true }),
      pin: (args) => {
        pinned = args.pinned as boolean;
        return { pinned };
      },
      get: () => artifact(),
    });
    const onOpen = vi.fn();
    render(<ArtifactsPage owner={kOwner} path={null} onOpen={onOpen} />);
    const grid = await screen.findByRole("list", { name: "Saved artifacts" });
    expect(grid.querySelectorAll("li")).toHaveLength(2);
    expect(screen.getByText(/^HTML · .* · 3 versions$/)).toBeTruthy();
    expect(screen.getByText(/Showing the 200 most recent artifacts/)).toBeTruthy();

    fireEvent.change(screen.getByRole("searchbox", { name: "Search artifacts" }), { target: { value: "zzz" } });
    expect(screen.getByText("No artifacts match “zzz”.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Clear search" }));

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Pin Sales chart" })));
    expect(libraryCalls("pin")[0].args).toEqual({ id: "a1", pinned: true });
    expect(await screen.findByRole("button", { name: "Unpin Sales chart" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Open Habit app" }));
    expect(onOpen).toHaveBeenCalledWith("a2");

    const lists = libraryCalls("list").length;
    await act(async () => window.dispatchEvent(new CustomEvent(PageEvents.artifactsChanged)));
    expect(libraryCalls("list").length).toBe(lists + 1);
  });

  it.each([
    ["empty", () => ({ items: [], hasMore: false }), "No artifacts yet"],
    ["a failure with its text", () => Promise.reject(new Error("Sign in to Ostrel first")), "Sign in to Ostrel first"],
  ])("%s", async (_name, list, text) => {
    library({ list });
    render(<ArtifactsPage owner={kOwner} path={null} onOpen={() => undefined} />);
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("a failed pin says so", async () => {
    library({ list: () => ({ items: [summary("a1", "Chart")] }), pin: () => Promise.reject(new Error("")) });
    render(<ArtifactsPage owner={kOwner} path={null} onOpen={() => undefined} />);
    const pin = await screen.findByRole("button", { name: "Pin Chart" });
    await act(async () => fireEvent.click(pin));
    expect(screen.getByRole("alert").textContent).toBe("Could not update the pin. Try again.");
  });

  it("a thumbnail runs in a scripts-only frame and shows its snapshot in an empty sandbox", async () => {
    library({ list: () => ({ items: [summary("a1", "Chart", "html", { thumbnail: "<p>hi</p>" })] }) });
    render(<ArtifactsPage owner={kOwner} path={null} onOpen={() => undefined} />);
    await screen.findByRole("list", { name: "Saved artifacts" });
    const thumb = document.querySelector(".os-artifact-thumb")!;
    const frame = await frameOf(thumb);
    await act(async () => undefined);
    expect(thumb.getAttribute("data-thumbnail")).toBe("rendering");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    const id = /var ID="([^"]+)"/.exec(frame.getAttribute("srcdoc")!)![1];
    await act(async () =>
      window.dispatchEvent(
        new MessageEvent("message", { source: frame.contentWindow, data: { type: "ostrel-artifact", id, status: "snapshot", html: "<p>still</p>" } }),
      ),
    );
    expect(thumb.getAttribute("data-thumbnail")).toBe("snapshot");
    const still = thumb.querySelector("iframe")!;
    expect(still.getAttribute("sandbox")).toBe("");
    expect(still.getAttribute("srcdoc")).toContain("<p>still</p>");
    expect(fakeBridge.callsOf("ostrel_artifacts").some((call) => call.operation === "get")).toBe(false);
  });
});

describe("detail page", () => {
  async function open(ops: Record<string, Handler> = {}, onOpen = vi.fn()) {
    library({ get: () => artifact(), ...ops });
    render(<ArtifactsPage owner={kOwner} path="a1" onOpen={onOpen} />);
    await screen.findByRole("heading", { name: "Water tracker" });
    return onOpen;
  }

  it("shows versions, loads an older one and says it is older", async () => {
    await open({ get: (args) => (args.version === 1 ? artifact({ version: 1, source: "<p>old</p>" }) : artifact()) });
    expect(screen.getByText("v2 · 1.5 KB")).toBeTruthy();
    await act(async () => fireEvent.change(screen.getByRole("combobox", { name: "Version" }), { target: { value: "1" } }));
    expect(libraryCalls("get").at(-1)!.args).toEqual({ id: "a1", version: 1 });
    expect(screen.getByText("Viewing v1. Ask Ostrel to update this artifact to build on the latest version, v2.")).toBeTruthy();
  });

  it("a missing artifact says it is gone", async () => {
    library({ get: () => Promise.reject(new Error("not found")) });
    render(<ArtifactsPage owner={kOwner} path="a1" onOpen={() => undefined} />);
    expect(await screen.findByText(kGone)).toBeTruthy();
  });

  it("renames with the trimmed title and announces the change", async () => {
    const changed = vi.fn();
    window.addEventListener(PageEvents.artifactsChanged, changed);
    await open({ rename: () => ({ title: "Water" }) });
    fireEvent.click(screen.getByRole("button", { name: "Rename artifact" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Artifact title" }), { target: { value: "  Water  " } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Save" })));
    expect(libraryCalls("rename")[0].args).toEqual({ id: "a1", title: "Water" });
    expect(changed).toHaveBeenCalled();
    window.removeEventListener(PageEvents.artifactsChanged, changed);
  });

  it("duplicates into the copy and deletes after confirming", async () => {
    const onOpen = await open({ duplicate: () => ({ id: "a2" }), delete: () => ({ deleted: true }) });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Duplicate" })));
    expect(onOpen).toHaveBeenLastCalledWith("a2");
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    expect(screen.getByText("This removes the artifact and all 2 saved versions from this computer. The chat message keeps its copy.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete artifact" })));
    expect(libraryCalls("delete")[0].args).toEqual({ id: "a1" });
    expect(onOpen).toHaveBeenLastCalledWith(null);
  });

  it("a failed change shows the fixed text when the command gives none", async () => {
    await open({ pin: () => Promise.reject(new Error(" ")) });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Pin" })));
    expect(screen.getByRole("alert").textContent).toBe(kChangeFailed);
  });

  it.each([
    ["no run", { runId: null }, false, kNoRun],
    ["a run not loaded", {}, false, kNotLoaded],
    ["a loaded run", {}, true, null],
  ])("Open in chat with %s", async (_name, extra, loaded, text) => {
    const answer = document.createElement("div");
    answer.setAttribute("data-ostrel-run", "run-9");
    if (loaded) document.body.append(answer);
    await open({ get: () => artifact(extra) });
    fireEvent.click(screen.getByRole("button", { name: "Open in chat" }));
    if (text) expect(screen.getByRole("status").textContent).toBe(text);
    else expect(answer.classList.contains("ostrel-turn-highlight")).toBe(true);
    answer.remove();
  });

  it("copy without a clipboard points at the Code tab; arrows switch tabs", async () => {
    await open();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Copy code" })));
    expect(screen.getByRole("alert").textContent).toBe(kCopyUnavailable);
    fireEvent.keyDown(screen.getByRole("tab", { name: "Preview" }), { key: "ArrowRight" });
    expect(screen.getByRole("tab", { name: "Code" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByLabelText("Artifact code").textContent).toBe("<p>water</p>");
  });

  it("the inline preview runs in a scripts-only frame; without the page nonce it explains", async () => {
    await open();
    const frame = await frameOf(document, "iframe[title='Artifact preview']");
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("srcdoc")).toContain("'nonce-n0nce'");
    cleanup();
    nonce.remove();
    await open();
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Reopen the latest Ostrel build to enable previews. Open the Code tab to inspect the source, or ask Ostrel to repair the artifact.",
    );
  });
});
