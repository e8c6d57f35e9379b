import { describe, expect, it } from "vitest";
import {
  canSaveMoment,
  kAttachmentUnconfirmed,
  kMomentUnconfirmed,
  kNoProgress,
  mainButtonText,
  momentArgs,
  reviewLine,
  saveMoment,
  type MomentForm,
  type MomentProgress,
} from "@/components/photos/photo_moment";
import type { PhotoItem } from "@/components/photos/photo_layout";

const form: MomentForm = { title: " Beach day ", date: "2024-05-04", place: "Sentosa", people: "Ada, , Bo ", notes: "", uploads: true };
const sharp = (n: number): PhotoItem => ({ id: `p${n}`, kind: "photo", width: 4000, height: 3000, thumbnail: `data:image/jpeg;base64,IMG${n}`, previewPixels: 1280, previewStatus: "ready" });
const kId = "0123456789abcdef0123456789abcdef0123";

function steps(results: Record<string, unknown[]>) {
  const prepared: Array<[string, Record<string, unknown>]> = [];
  const executed: string[] = [];
  let next = 0;
  return {
    prepared,
    executed,
    steps: {
      prepare: async (tool: string, args: Record<string, unknown>) => {
        prepared.push([tool, args]);
        return `${tool}-${next++}`;
      },
      execute: async (request: string) => {
        executed.push(request);
        const queue = results[request.replace(/-\d+$/, "")];
        return (queue.shift() ?? null) as never;
      },
    },
  };
}

describe("moment form", () => {
  it("sends trimmed fields and splits people at commas", () => {
    expect(momentArgs(form)).toEqual({ title: "Beach day", moment_date: "2024-05-04", location_name: "Sentosa", people_names: ["Ada", "Bo"] });
  });

  it.each([
    ["ten sharp items", 10, form, true],
    ["eleven items", 11, form, false],
    ["no name", 2, { ...form, title: " " }, false],
    ["no date", 2, { ...form, date: "" }, false],
  ])("saves with %s: %s", (_name, count, f, ok) => {
    expect(canSaveMoment(f, Array.from({ length: count }, (_, i) => sharp(i)))).toBe(ok);
  });

  it("needs sharp previews only while uploading", () => {
    const soft = { ...sharp(1), previewPixels: 640 };
    expect(canSaveMoment(form, [soft])).toBe(false);
    expect(canSaveMoment({ ...form, uploads: false }, [soft])).toBe(true);
  });

  it("reads the review line and the main button", () => {
    expect(reviewLine(form, 2)).toBe("Save “Beach day” on 2024-05-04 at Sentosa and upload 2 selected previews? This creates a private moment in Ostrel.");
    expect(reviewLine({ ...form, place: "", uploads: false }, 2)).toBe("Save “Beach day” on 2024-05-04 without uploading images? This creates a private moment in Ostrel.");
    expect(mainButtonText(false, false, kNoProgress, true)).toBe("Review moment");
    expect(mainButtonText(true, false, kNoProgress, false)).toBe("Confirm & save moment");
    expect(mainButtonText(true, false, { ...kNoProgress, momentRequest: "r" }, true)).toBe("Retry saved moment");
    expect(mainButtonText(true, false, { ...kNoProgress, momentRequest: "r", momentId: kId }, true)).toBe("Retry remaining attachments");
  });
});

describe("saving a moment", () => {
  it("keeps the moment and the first attachment when the second fails, and retries only that one by its asset", async () => {
    const run = steps({
      log_moment: [{ structuredContent: { moment: { id: kId }, unresolved_people: ["Bo"] } }],
      upload_photo: [
        { structuredContent: { attached: true } },
        { structuredContent: { attached: false, asset_id: "asset-2" } },
        { structuredContent: { attached: true } },
      ],
    });
    let progress: MomentProgress = kNoProgress;
    await expect(saveMoment(form, [sharp(1), sharp(2)], progress, run.steps, (p) => (progress = p))).rejects.toThrow(kAttachmentUnconfirmed);
    expect(progress.momentId).toBe(kId);
    expect(progress.unresolved).toEqual(["Bo"]);
    const done = await saveMoment(form, [sharp(1), sharp(2)], progress, run.steps, (p) => (progress = p));
    expect(done.complete).toBe(true);
    expect(run.prepared.map(([tool]) => tool)).toEqual(["log_moment", "upload_photo", "upload_photo", "upload_photo"]);
    expect(run.prepared[2][1]).toMatchObject({ entity_type: "moment", entity_id: kId, role: "thumbnail", image_base64: "IMG2", mime_type: "image/jpeg", filename: "photo-preview.jpg" });
    expect(run.prepared[3][1]).toEqual({ entity_type: "moment", entity_id: kId, role: "thumbnail", asset_id: "asset-2" });
    expect(run.executed).toEqual(["log_moment-0", "upload_photo-1", "upload_photo-2", "upload_photo-3"]);
  });

  it("retries the same saved moment request when the moment was not confirmed", async () => {
    const run = steps({ log_moment: [{ structuredContent: { moment: { id: "short" } } }, { content: [{ type: "text", text: JSON.stringify({ moment: { id: kId } }) }] }] });
    let progress: MomentProgress = kNoProgress;
    const noUploads = { ...form, uploads: false };
    await expect(saveMoment(noUploads, [sharp(1)], progress, run.steps, (p) => (progress = p))).rejects.toThrow(kMomentUnconfirmed);
    expect((await saveMoment(noUploads, [sharp(1)], progress, run.steps, (p) => (progress = p))).momentId).toBe(kId);
    expect(run.prepared).toHaveLength(1);
    expect(run.executed).toEqual(["log_moment-0", "log_moment-0"]);
  });
});
