import { describe, expect, it } from "vitest";
import { analysisControl, analysisLine, modelCard, shouldLaunch } from "@/components/photos/photo_analysis";

describe("analysis line", () => {
  const base = { photos: 1200, analyzed: 300, remaining: 900 };
  it.each([
    [{ ...base, phase: "indexing", running: true }, "300 of 1,200 photos ready for search by meaning · Analyzing on this computer…"],
    [{ ...base, phase: "indexing", paused: true }, "300 of 1,200 photos ready for search by meaning · Paused"],
    [{ ...base, phase: "paused_thermal" }, "300 of 1,200 photos ready for search by meaning · Paused while this computer cools down"],
    [{ ...base, phase: "paused_low_power" }, "300 of 1,200 photos ready for search by meaning · Paused in Low Power Mode"],
    [{ ...base, phase: "checking_new" }, "300 of 1,200 photos ready for search by meaning · Checking for new photos…"],
    [{ photos: 5, analyzed: 5, remaining: 0, phase: "idle", notLocal: 2 }, "5 of 5 photos ready for search by meaning · Up to date · 2 not on this computer, skipped"],
    [{ ...base, phase: "idle", target: { analyzed: 10, photos: 1200 } }, "300 of 1,200 photos ready for search by meaning · Improving search: 10 of 1,200 photos analyzed again"],
    [{ phase: "unsupported" }, "Search by meaning is not available on this computer."],
    [{ phase: "model_error" }, "Search by meaning is unavailable: the on-device model could not load. Name and place search still work."],
  ])("%j", (status, line) => expect(analysisLine(status)).toBe(line));

  it.each([
    [{ running: true }, { text: "Pause analysis", operation: "pause" }, false],
    [{ paused: true, remaining: 3 }, { text: "Resume analysis", operation: "start" }, false],
    [{ remaining: 3, phase: "idle" }, { text: "Pause analysis", operation: "pause" }, true],
    [{ remaining: 0, phase: "idle" }, null, true],
    [{ remaining: 3, phase: "model_error" }, { text: "Pause analysis", operation: "pause" }, false],
  ])("control and launch of %j", (status, control, launch) => {
    expect(analysisControl(status)).toEqual(control);
    expect(shouldLaunch(status)).toBe(launch);
  });
});

describe("search model card", () => {
  const labels = (view: ReturnType<typeof modelCard>) => view.actions.map((a) => a.label);
  it.each([
    [{ state: "installed", consent: "granted" }, false, "Improved search model is on this computer", ["Remove model"]],
    [{ state: "removing" }, false, "Removing the search model…", []],
    [{ state: "downloading", done: 12_499_999, total: 1_234_567_890 }, false, "Downloading search model: 12 of 1,235 MB", ["Cancel download"]],
    [{ state: "verifying" }, false, "Checking the search model…", ["Cancel download"]],
    [{ state: "metered" }, false, expect.stringContaining("may charge for data"), ["Continue anyway", "Cancel download"]],
    [{ state: "failed", error: "disk_full" }, false, "This computer needs about 1.6 GB free for the search model. Search keeps working as it does now.", ["Try again", "Not now"]],
    [{ state: "failed", error: "checksum" }, false, "The download failed its safety check and was removed. Search keeps working as it does now.", ["Try again", "Not now"]],
    [{ state: "failed", error: "other" }, false, expect.stringContaining("could not download"), ["Try again", "Not now"]],
    [{ state: "idle", consent: "granted", done: 3_000_000, total: 9_000_000 }, false, "Search model download paused at 3 of 9 MB", ["Continue download", "Cancel download"]],
    [{ state: "idle", consent: "declined" }, false, "", ["Improve search by meaning"]],
    [{ state: "idle", consent: "declined", total: 600_000_000 }, true, "Improve search by meaning", ["Not now", "Download"]],
    [{ state: "idle", consent: "unknown" }, false, "Improve search by meaning", ["Not now", "Download"]],
  ])("%j (offered %s)", (status, offered, title, actions) => {
    const view = modelCard(status, offered);
    expect(view.title).toEqual(title);
    expect(labels(view)).toEqual(actions);
  });

  it("offers the model's size in megabytes", () => {
    expect(modelCard({ state: "idle", total: 612_400_000 }, false).texts[0]).toContain("It is about 612 MB from Hugging Face");
  });
});
