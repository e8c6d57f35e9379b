"use client";

// The moment dialog: the owner reviews the name, date, place and people of
// a private moment made from selected photos, confirms once, and the
// moment and its preview attachments are saved through reviewed requests.

import { useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { connectPermission } from "@/components/actions/action_access";
import type { ExecutionResult } from "@/components/actions/proposed_change";
import { coordinatesLabel, type MomentProposal, type PhotoItem } from "@/components/photos/photo_layout";
import {
  attachedCount,
  canSaveMoment,
  kNoProgress,
  MomentFailure,
  mainButtonText,
  needsSharpPreviews,
  reviewLine,
  saveMoment,
  type MomentForm,
  type MomentProgress,
} from "@/components/photos/photo_moment";

function localDay(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function startingForm(items: readonly PhotoItem[], proposal: MomentProposal | null): MomentForm {
  const first = items[0];
  return {
    title: proposal?.title ?? "",
    date: proposal?.date || localDay(first?.createdAt),
    place: proposal ? proposal.place : first?.location ? coordinatesLabel(first.location) : "",
    people: "",
    notes: "",
    uploads: true,
  };
}

export function MomentDialog({
  owner,
  items,
  proposal,
  loadingSharp,
  onLoadSharp,
  onClose,
}: {
  owner: string;
  items: readonly PhotoItem[];
  proposal: MomentProposal | null;
  loadingSharp: boolean;
  onLoadSharp(): void;
  onClose(): void;
}) {
  const [form, setForm] = useState(() => startingForm(items, proposal));
  const [reviewing, setReviewing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [progress, setProgress] = useState<MomentProgress>(kNoProgress);
  const [error, setError] = useState("");
  const [connectError, setConnectError] = useState("");
  const running = useRef(false);
  const locked = progress.momentRequest !== null;
  const edit = (change: Partial<MomentForm>) => {
    setForm((f) => ({ ...f, ...change }));
    setReviewing(false);
  };

  const steps = {
    prepare: async (tool: "log_moment" | "upload_photo", args: Record<string, unknown>) => {
      const answer = await invoke<{ owner?: unknown; id?: unknown } | null>("prepare_desktop_action", { expectedOwner: owner, tool, args });
      if (answer?.owner !== owner || typeof answer.id !== "string") throw new MomentFailure("Account changed.");
      return answer.id;
    },
    execute: (id: string) => invoke<ExecutionResult | null>("execute_desktop_action", { expectedOwner: owner, operation: id }),
  };

  async function main() {
    if (running.current || !canSaveMoment(form, items)) return;
    if (!reviewing && !locked) {
      setReviewing(true);
      return;
    }
    running.current = true;
    setSaving(true);
    setError("");
    try {
      await saveMoment(form, items, progress, steps, setProgress);
    } catch (failure) {
      setError(failure instanceof MomentFailure ? failure.message : failureText(failure).trim() || "The saved request could not finish.");
    } finally {
      running.current = false;
      setSaving(false);
    }
  }

  const sharpNeeded = form.uploads && needsSharpPreviews(items);
  const count = form.uploads ? items.length : 0;
  return (
    <ModalDialog label="Create a moment" closeOnOutsidePress={false} onClose={onClose} className="os-photos-moment">
      <form
        aria-label="Create a moment"
        className="os-photos-moment-form"
        onSubmit={(event) => {
          event.preventDefault();
          void main();
        }}
      >
        <h2 className="os-section-heading">Create a moment</h2>
        <p className="os-muted">{items.length} selected items. Review the date, place and people. Photos stay unchanged in your picture folder.</p>
        {proposal && <p className="os-note">Suggested from {proposal.basis}. Nothing is saved until you confirm.</p>}
        <fieldset className="os-fieldset" disabled={locked}>
          <label className="os-field">
            <span>Moment name</span>
            <input value={form.title} maxLength={200} onChange={(e) => edit({ title: e.target.value })} />
          </label>
          <div className="os-field-row">
            <label className="os-field">
              <span>Date</span>
              <input type="date" value={form.date} onChange={(e) => edit({ date: e.target.value })} />
            </label>
            <label className="os-field">
              <span>Place</span>
              <input value={form.place} maxLength={300} onChange={(e) => edit({ place: e.target.value })} />
            </label>
          </div>
          <label className="os-field">
            <span>People (comma separated)</span>
            <input value={form.people} onChange={(e) => edit({ people: e.target.value })} />
          </label>
          <label className="os-field">
            <span>Notes</span>
            <textarea value={form.notes} maxLength={4000} onChange={(e) => edit({ notes: e.target.value })} />
          </label>
          <label className="ostrel-check">
            <input type="checkbox" checked={form.uploads} onChange={(e) => edit({ uploads: e.target.checked })} />
            <span>Upload selected image previews to this private Ostrel moment</span>
          </label>
        </fieldset>
        <p className="os-note">
          Uploads use the displayed JPEG previews, up to 10 items. Videos contribute a poster image, not the video. Originals stay in your picture folder.
          Contact names tag existing contacts only; unmatched names are not created.
        </p>
        {sharpNeeded && !locked && (
          <div className="os-setting-row">
            <p className="os-note os-grow">Load sharp previews before attaching, or uncheck image uploads to save the moment text.</p>
            <Button variant="outline" size="sm" disabled={loadingSharp} onClick={onLoadSharp}>
              {loadingSharp ? "Loading selected previews…" : "Load sharp previews"}
            </Button>
          </div>
        )}
        {reviewing && !progress.complete && <p role="status">{reviewLine(form, items.length)}</p>}
        {progress.momentId && (
          <p role="status">
            Private moment saved. {attachedCount(progress)} of {count} previews attached.
          </p>
        )}
        {progress.unresolved.length > 0 && (
          <p className="os-note">No matching contact was found for: {progress.unresolved.join(", ")}. These people were not tagged.</p>
        )}
        {error && (
          <p role="alert" className="os-alert">
            {error}
          </p>
        )}
        {progress.complete ? (
          <p role="status">Moment complete. It is available in your Ostrel Moments.</p>
        ) : (
          <div className="os-button-row">
            <Button type="submit" disabled={saving || !canSaveMoment(form, items)}>
              {mainButtonText(reviewing, saving, progress, form.uploads)}
            </Button>
            {error && (
              <Button
                variant="outline"
                onClick={() => {
                  setConnectError("");
                  connectPermission(owner, "tools").catch(() => setConnectError("Connection did not finish. Your saved request is preserved."));
                }}
              >
                Connect moment saving
              </Button>
            )}
          </div>
        )}
        {connectError && <p className="os-alert">{connectError}</p>}
        <Button variant="ghost" onClick={onClose}>
          {progress.complete ? "Close" : "Close review"}
        </Button>
      </form>
    </ModalDialog>
  );
}
