import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import {
  buildPreviewDocument,
  buildSnapshotDocument,
  exportFileName,
  kNoNonce,
  kTooLarge,
  prepareSource,
  previewPolicy,
} from "@/components/artifacts/artifact_preview";
import { AnswerArtifacts, savedBlocksForRun } from "@/components/artifacts/artifact_cards";
import { isPreviewReport } from "@/components/artifacts/artifact_frame";
import { dispatchPageEvent, PageEvents } from "@/lib/events";

const kOwner = "owner-1";

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

describe("preview document", () => {
  it("an HTML artifact runs under the closed policy with the nonce on every script", () => {
    const html = buildPreviewDocument({
      prepared: '<p>Hi</p><img src="http://127.0.0.1:9/x.png"><script>var s="</script>";</script>',
      kind: "html",
      nonce: "abc123",
      id: "p1",
      snapshot: false,
      theme: "light",
    });
    expect(html.startsWith("<!doctype html>")).toBe(true);
    const doc = parse(html);
    const policy = doc.head.firstElementChild!;
    expect(policy.getAttribute("http-equiv")).toBe("Content-Security-Policy");
    expect(policy.getAttribute("content")).toBe(previewPolicy("abc123"));
    expect(policy.getAttribute("content")).toContain("img-src data: blob:;");
    expect(policy.getAttribute("content")).toContain("connect-src 'none'");
    expect(doc.head.children[1].id).toBe("ostrel-artifact-theme");
    expect(doc.documentElement.getAttribute("data-os-theme")).toBe("light");
    expect(doc.querySelector('meta[name="referrer"]')!.getAttribute("content")).toBe("no-referrer");
    for (const script of Array.from(doc.querySelectorAll("script"))) expect(script.getAttribute("nonce")).toBe("abc123");
    expect(html).not.toMatch(/<\/script";/);
  });

  it("a React artifact gets a root and its compiled script at the end", () => {
    const doc = parse(buildPreviewDocument({ prepared: "render()", kind: "react", nonce: null, id: "p", snapshot: true, theme: "dark" }));
    expect(doc.getElementById("root")).not.toBeNull();
    expect(doc.body.lastElementChild!.textContent).toBe("render()");
    expect(doc.head.firstElementChild!.getAttribute("content")).not.toContain("nonce");
  });

  it("a snapshot carries no script", () => {
    const doc = parse(buildSnapshotDocument("<html><body><p>x</p><script>1</script></body></html>", "dark"));
    expect(doc.querySelector("script")).toBeNull();
  });

  it("a source of 128,001 characters is refused before compiling", async () => {
    await expect(prepareSource(kOwner, "react", "x".repeat(128_001))).rejects.toThrow(kTooLarge);
    expect(fakeBridge.callsOf("compile_ostrel_artifact")).toEqual([]);
  });

  it("a compiled React source is cached; a failed compile is tried again", async () => {
    let fail = true;
    fakeBridge.handle("compile_ostrel_artifact", () => {
      if (fail) throw new Error("React preview failed");
      return "script();";
    });
    await expect(prepareSource(kOwner, "react", "A")).rejects.toThrow("React preview failed");
    fail = false;
    await expect(prepareSource(kOwner, "react", "A")).resolves.toBe("script();");
    await expect(prepareSource(kOwner, "react", "A")).resolves.toBe("script();");
    expect(fakeBridge.callsOf("compile_ostrel_artifact")).toHaveLength(2);
  });

  it("reports are taken only from the frame's own window with the preview's id", () => {
    const frame = document.createElement("iframe");
    document.body.append(frame);
    const own = frame.contentWindow!;
    const report = (source: Window | null, data: unknown) => new MessageEvent("message", { source, data });
    expect(isPreviewReport(report(own, { type: "ostrel-artifact", id: "p", status: "ready" }), frame, "p")).toBe(true);
    expect(isPreviewReport(report(window, { type: "ostrel-artifact", id: "p", status: "ready" }), frame, "p")).toBe(false);
    expect(isPreviewReport(report(own, { type: "ostrel-artifact", id: "q", status: "ready" }), frame, "p")).toBe(false);
    frame.remove();
  });

  it.each([
    ["Q3 Sales: Plan!", "html", "q3-sales-plan.html"],
    ["", "react", "artifact.tsx"],
    ["!!!", "html", "artifact.html"],
    ["a".repeat(70), "react", `${"a".repeat(60)}.tsx`],
  ] as const)("exports %j as %s", (title, kind, name) => {
    expect(exportFileName(title, kind)).toBe(name);
  });
});

const html = (n: number) => `\`\`\`ostrel-html\n<p>${n}</p>\n\`\`\``;

// The page's script nonce, as the desktop app serves it.
function addPageNonce(): HTMLScriptElement {
  const nonce = document.createElement("script");
  nonce.type = "application/json";
  nonce.id = "ostrel-artifact-nonce";
  nonce.setAttribute("nonce", "n0nce");
  document.head.append(nonce);
  return nonce;
}

describe("artifact cards under an answer", () => {
  it("six blocks show four cards; saved blocks are looked up once for the run", async () => {
    vi.useFakeTimers();
    fakeBridge.handle("ostrel_artifacts", (args) => {
      expect(args).toEqual({ expectedOwner: kOwner, operation: "for_turns", args: { runs: ["run-1"] } });
      return { turns: { "run-1": [{ index: 1, id: "a1", title: "Budget", version: 3 }] } };
    });
    render(<AnswerArtifacts owner={kOwner} runId="run-1" answer={[1, 2, 3, 4, 5, 6].map(html).join("\n")} />);
    await act(async () => vi.advanceTimersByTime(30));
    vi.useRealTimers();
    const cards = document.querySelectorAll(".os-artifact-card");
    expect(cards).toHaveLength(4);
    expect(cards[1].querySelector(".os-card-title")!.textContent).toBe("Budget · HTML · v3");
    expect(cards[0].querySelector(".os-card-title")!.textContent).toBe("HTML artifact");
    expect(screen.getAllByRole("button", { name: "Save to Artifacts" })).toHaveLength(3);
    expect(screen.getByRole("button", { name: "Open in Artifacts" })).toBeTruthy();
  });

  it("lookups within 25 ms travel together", async () => {
    vi.useFakeTimers();
    fakeBridge.handle("ostrel_artifacts", (args) => ({
      turns: Object.fromEntries(((args.args as { runs: string[] }).runs).map((run) => [run, []])),
    }));
    const all = Promise.all([savedBlocksForRun(kOwner, "a"), savedBlocksForRun(kOwner, "b")]);
    await act(async () => vi.advanceTimersByTime(30));
    await all;
    expect(fakeBridge.callsOf("ostrel_artifacts")).toHaveLength(1);
  });

  it("inside the desktop app without the page nonce a preview is refused", async () => {
    fakeBridge.handle("ostrel_artifacts", () => ({ turns: {} }));
    render(<AnswerArtifacts owner={kOwner} runId="run-1" answer={html(1)} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Preview" })));
    expect(screen.getByRole("alert").textContent).toBe(kNoNonce);
    expect(document.querySelector("iframe")).toBeNull();
  });

  // A lookup of the saved blocks may start or answer while a preview is
  // prepared: the card's first lookup answers late, or the library changes
  // before the preparation resolves. Both the preview and the saved state
  // must arrive.
  it.each([
    ["the first lookup answers after the preview opened", false],
    ["the library changes while the preview is prepared", true],
  ])("%s", async (_name, changed) => {
    const nonce = addPageNonce();
    vi.useFakeTimers();
    fakeBridge.handle("ostrel_artifacts", () => ({ turns: { "run-1": [{ index: 0, id: "a1", title: "Rent", version: 1 }] } }));
    render(<AnswerArtifacts owner={kOwner} runId="run-1" answer={html(1)} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Preview" }));
      if (changed) dispatchPageEvent(PageEvents.artifactsChanged);
    });
    await act(async () => vi.advanceTimersByTime(30));
    vi.useRealTimers();
    expect(document.querySelector(".os-artifact-dialog iframe")).not.toBeNull();
    expect(screen.queryByText("Preparing preview…")).toBeNull();
    expect(document.querySelector(".os-artifact-card .os-card-title")!.textContent).toBe("Rent · HTML");
    expect(screen.getByRole("button", { name: "Open in Artifacts" })).toBeTruthy();
    nonce.remove();
  });

  it("a preview frame runs scripts only, never with the interface's origin", async () => {
    const nonce = addPageNonce();
    fakeBridge.handle("ostrel_artifacts", () => ({ turns: {} }));
    render(<AnswerArtifacts owner={kOwner} runId="run-1" answer={html(1)} />);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Preview" })));
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("allow-scripts");
    expect(frame.getAttribute("title")).toBe("Ostrel artifact preview");
    expect(frame.getAttribute("srcdoc")).toContain("'nonce-n0nce'");
    nonce.remove();
  });
});
