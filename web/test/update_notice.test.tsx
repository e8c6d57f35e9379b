import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { parseReleaseNotes } from "@/components/update/release_notes";
import {
  acceptUpdateNotice,
  deferUpdate,
  kDeferralMs,
  previewUpdateNotice,
  reopenIfDue,
  resetUpdateNotice,
  updateNoticeState,
} from "@/components/update/update_notice_store";
import { UpdateDialog, UpdatePill } from "@/components/update/update_dialog";
import { setReplyRunning } from "@/lib/reply_running";

const report = { version: "0.2.0", currentVersion: "0.1.1", downloaded: true, notes: "- Faster start", error: null };

beforeEach(() => {
  resetUpdateNotice();
  setReplyRunning(false);
});

function renderNotice() {
  return render(
    <>
      <UpdatePill />
      <UpdateDialog />
    </>,
  );
}

describe("parseReleaseNotes", () => {
  it("reads items and texts without their marks", () => {
    const notes = [
      "## What changed",
      "",
      "1) A **bold** step",
      "* Links like [the guide](https://example.org) keep their text",
      "+ _emphasis_ and `code` lose their marks",
      "Plain closing line",
    ].join("\r\n");
    expect(parseReleaseNotes(notes)).toEqual([
      { kind: "text", text: "What changed" },
      { kind: "item", text: "A bold step" },
      { kind: "item", text: "Links like the guide keep their text" },
      { kind: "item", text: "emphasis and code lose their marks" },
      { kind: "text", text: "Plain closing line" },
    ]);
  });

  it("stops at the limit of entries", () => {
    const notes = Array.from({ length: 15 }, (_, n) => `- item ${n + 1}`).join("\n");
    const entries = parseReleaseNotes(notes);
    expect(entries).toHaveLength(12);
    expect(entries.at(-1)?.text).toBe("item 12");
  });
});

describe("update notice store", () => {
  it("ignores malformed reports", () => {
    for (const bad of [null, "0.2.0", { version: "", currentVersion: "0.1.1" }, { version: "0.2.0" }]) acceptUpdateNotice(bad);
    expect(updateNoticeState().notice).toBeNull();
  });

  it("keeps a deferred version closed for a day, and opens a new version at once", () => {
    const now = Date.now();
    acceptUpdateNotice(report);
    deferUpdate(now);
    acceptUpdateNotice(report);
    expect(updateNoticeState().open).toBe(false);
    reopenIfDue(now + kDeferralMs - 1);
    expect(updateNoticeState().open).toBe(false);
    reopenIfDue(now + kDeferralMs + 1);
    expect(updateNoticeState().open).toBe(true);

    deferUpdate(now);
    acceptUpdateNotice({ ...report, version: "0.3.0" });
    expect(updateNoticeState().open).toBe(true);
  });
});

describe("update dialog", () => {
  it("waits behind the pill while a reply runs, and restarts once the reply has finished", async () => {
    const install = deferred();
    fakeBridge.handle("app_update_install", () => install.promise);
    setReplyRunning(true);
    renderNotice();
    act(() => acceptUpdateNotice(report));
    expect(screen.queryByRole("alertdialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Update ready/ }));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    expect(screen.getByRole("button", { name: "Will restart after this reply" })).toBeTruthy();
    expect(screen.getByText("Will restart after this reply. Your conversation is saved.")).toBeTruthy();
    expect(fakeBridge.callsOf("app_update_install")).toEqual([]);

    act(() => setReplyRunning(false));
    await waitFor(() => expect(fakeBridge.callsOf("app_update_install")).toEqual([{ version: "0.2.0" }]));
    expect(screen.getByRole("button", { name: "Restarting…" })).toBeTruthy();
  });

  it("shows why an installation failed and lets the owner try again", async () => {
    fakeBridge.handle("app_update_install", () => {
      throw new Error("");
    });
    renderNotice();
    act(() => acceptUpdateNotice({ ...report, downloaded: false }));
    fireEvent.click(screen.getByRole("button", { name: "Download and restart" }));
    expect(
      await screen.findByText("Ostrel couldn’t install the update. Your current version is unchanged. Try again."),
    ).toBeTruthy();
    expect((screen.getByRole("button", { name: "Download and restart" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("never installs a preview", async () => {
    renderNotice();
    act(() => previewUpdateNotice("0.1.1"));
    expect(screen.getByText("Ostrel 9.9.9 is ready")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restart to update" }));
    expect(screen.getByText("Preview only. Nothing was downloaded or installed.")).toBeTruthy();
    await act(async () => undefined);
    expect(fakeBridge.callsOf("app_update_install")).toEqual([]);
  });

  it("puts the notice off with Later", () => {
    renderNotice();
    act(() => acceptUpdateNotice(report));
    fireEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("button", { name: /Update ready/ })).toBeTruthy();
    expect(JSON.parse(window.sessionStorage.getItem("ostrel.update-later.v1")!).version).toBe("0.2.0");
  });
});
