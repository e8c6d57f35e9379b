// Saving a moment from selected photos: the prepared request of the moment
// and of each attachment is kept, so that a retry confirms the same request
// again and uploads only what is still missing.

import { structuredOf, type ExecutionResult } from "@/components/actions/proposed_change";
import { needsSharpening, type PhotoItem } from "@/components/photos/photo_layout";

export const kMaxMomentItems = 10;
export const kSharpPixels = 1280;
const kMomentId = /^[0-9a-fA-F-]{36}$/;

export interface MomentForm {
  title: string;
  date: string;
  place: string;
  people: string;
  notes: string;
  uploads: boolean;
}

export interface MomentProgress {
  momentRequest: string | null;
  momentId: string | null;
  unresolved: string[];
  // Per item id: the prepared upload, the asset an earlier try reported, and whether it is attached.
  attachments: Record<string, { request?: string; assetId?: string; attached?: boolean }>;
  complete: boolean;
}

export const kNoProgress: MomentProgress = { momentRequest: null, momentId: null, unresolved: [], attachments: {}, complete: false };

export interface MomentSteps {
  prepare(tool: "log_moment" | "upload_photo", args: Record<string, unknown>): Promise<string>;
  execute(request: string): Promise<ExecutionResult | null>;
}

export class MomentFailure extends Error {}

export const kMomentUnconfirmed = "Ostrel did not confirm the moment. Retry this saved request.";
export const kAttachmentUnconfirmed = "The moment is saved, but this photo attachment was not confirmed. Retry remaining attachments.";

export function momentArgs(form: MomentForm): Record<string, unknown> {
  const args: Record<string, unknown> = { title: form.title.trim(), moment_date: form.date };
  if (form.place.trim()) args.location_name = form.place.trim();
  if (form.notes.trim()) args.description = form.notes.trim();
  const people = form.people
    .split(",")
    .map((name) => name.trim())
    .filter(Boolean);
  if (people.length > 0) args.people_names = people;
  return args;
}

export function needsSharpPreviews(items: readonly PhotoItem[]): boolean {
  return items.some((item) => needsSharpening(item, kSharpPixels));
}

export function canSaveMoment(form: MomentForm, items: readonly PhotoItem[]): boolean {
  if (!form.title.trim() || !form.date || items.length === 0 || items.length > kMaxMomentItems) return false;
  return !form.uploads || !needsSharpPreviews(items);
}

export function reviewLine(form: MomentForm, count: number): string {
  const at = form.place.trim() ? ` at ${form.place.trim()}` : "";
  const upload = form.uploads ? ` and upload ${count} selected previews` : " without uploading images";
  return `Save “${form.title.trim()}” on ${form.date}${at}${upload}? This creates a private moment in Ostrel.`;
}

export function mainButtonText(reviewing: boolean, saving: boolean, progress: MomentProgress, uploads: boolean): string {
  if (saving) return "Saving…";
  if (progress.momentId) return "Retry remaining attachments";
  if (progress.momentRequest) return "Retry saved moment";
  if (!reviewing) return "Review moment";
  return uploads ? "Confirm & save with previews" : "Confirm & save moment";
}

function imageData(thumbnail: string | null | undefined): string {
  const at = (thumbnail ?? "").indexOf("base64,");
  return at >= 0 ? (thumbnail as string).slice(at + 7) : "";
}

// Runs what is left of saving; `update` is told of every step so that a
// failure keeps the requests already prepared.
export async function saveMoment(
  form: MomentForm,
  items: readonly PhotoItem[],
  start: MomentProgress,
  steps: MomentSteps,
  update: (progress: MomentProgress) => void,
): Promise<MomentProgress> {
  let progress = start;
  const set = (next: Partial<MomentProgress>) => {
    progress = { ...progress, ...next };
    update(progress);
  };
  if (!progress.momentId) {
    const request = progress.momentRequest ?? (await steps.prepare("log_moment", momentArgs(form)));
    if (!progress.momentRequest) set({ momentRequest: request });
    const result = await steps.execute(request);
    const body = result ? structuredOf(result) : null;
    const moment = body?.moment as { id?: unknown } | undefined;
    const id = typeof moment?.id === "string" ? moment.id : "";
    if (!result || result.isError || !kMomentId.test(id)) throw new MomentFailure(kMomentUnconfirmed);
    const unresolved = Array.isArray(body?.unresolved_people) ? (body!.unresolved_people as unknown[]).filter((n): n is string => typeof n === "string") : [];
    set({ momentId: id, unresolved });
  }
  if (form.uploads) {
    for (const item of items) {
      const known = progress.attachments[item.id] ?? {};
      if (known.attached) continue;
      const source = known.assetId
        ? { asset_id: known.assetId }
        : { image_base64: imageData(item.thumbnail), mime_type: "image/jpeg", filename: `${item.kind}-preview.jpg` };
      const request =
        known.request ?? (await steps.prepare("upload_photo", { entity_type: "moment", entity_id: progress.momentId, role: "thumbnail", ...source }));
      set({ attachments: { ...progress.attachments, [item.id]: { ...known, request } } });
      const result = await steps.execute(request);
      const body = result ? structuredOf(result) : null;
      if (result && !result.isError && body?.attached === true) {
        set({ attachments: { ...progress.attachments, [item.id]: { attached: true } } });
        continue;
      }
      const assetId = typeof body?.asset_id === "string" ? body.asset_id : known.assetId;
      set({ attachments: { ...progress.attachments, [item.id]: { assetId } } });
      throw new MomentFailure(kAttachmentUnconfirmed);
    }
  }
  set({ complete: true });
  return progress;
}

export function attachedCount(progress: MomentProgress): number {
  return Object.values(progress.attachments).filter((a) => a.attached).length;
}
