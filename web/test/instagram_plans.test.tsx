// The Plan tab: the calendar, a new draft dated 18:00 local, the editor's
// rules and saving.
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { PlansView, type PlanContext } from "@/components/instagram/plans_tab";
import { PageClockProvider } from "@/components/records/page_clock";

const zoneBefore = process.env.TZ;
process.env.TZ = "America/New_York";
afterAll(() => {
  if (zoneBefore === undefined) delete process.env.TZ;
  else process.env.TZ = zoneBefore;
});

const owner = "o";
const now = new Date(2026, 11, 16, 9, 0).getTime();

beforeEach(() => {
  fakeBridge.handle("instagram_image", () => "data:image/png;base64,AAAA");
});

function renderPlan(contexts: PlanContext[] = []) {
  return render(
    <PageClockProvider clock={{ now: () => now }}>
      <PlansView owner={owner} account="42" username="me" updates={[]} view="plan" now={now} onOpenPerson={() => {}} onOpenOwner={() => {}} onContext={(c) => contexts.push(c)} />
    </PageClockProvider>,
  );
}

describe("post plans", () => {
  it("adds a draft on a day at 18:00 local, needs a photo to save, and saves an existing plan", async () => {
    const saved: unknown[] = [];
    fakeBridge.handle("instagram_plans", (args) => {
      if (args.operation === "list") return { plans: [{ id: "p1", version: 2, kind: "story", caption: "Beach", scheduledAt: new Date(2026, 11, 18, 18).getTime(), archived: false, media: [], mediaCount: 3 }] };
      if (args.operation === "get") return { plan: { id: "p1", version: 2, kind: "story", caption: "Beach", scheduledAt: new Date(2026, 11, 18, 18).getTime(), archived: false, media: [{ assetId: "a", filename: "A", thumbnail: "data:image/jpeg;base64,AA" }] } };
      saved.push(args.plan);
      return { plan: args.plan };
    });
    fakeBridge.handle("photos_operation", () => {
      throw new Error("photos_operation is not available yet");
    });
    const contexts: PlanContext[] = [];
    renderPlan(contexts);
    expect(screen.getByText("December 2026")).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Add plan on 2026-12-17" }));
    const dialog = screen.getByRole("dialog", { name: "Plan a little ahead" });
    expect((within(dialog).getByLabelText(/^Planned date and time \(America\/New_York\)/) as HTMLInputElement).value).toBe("2026-12-17T18:00");
    expect((within(dialog).getByRole("button", { name: "Save plan" }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(dialog).getByText("Choose at least one photo to save this plan.")).toBeTruthy();
    expect(contexts.at(-1)).toEqual({ viewId: "plan.editor", window: { from: "2026-11-30", to: "2027-01-10" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Choose from Photos" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Connect Photos" }));
    expect(await within(dialog).findByText("photos_operation is not available yet")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });

    fireEvent.click(screen.getByRole("button", { name: /Story · 3 · Beach/ }));
    const edit = await screen.findByRole("dialog", { name: "Plan a little ahead" });
    fireEvent.click(within(edit).getByRole("button", { name: "Keep as undated draft" }));
    fireEvent.click(within(edit).getByRole("button", { name: "Save plan" }));
    expect(await screen.findByText("Plan saved on this computer.")).toBeTruthy();
    expect(saved).toEqual([expect.objectContaining({ id: "p1", scheduledAt: null, archived: false })]);
    await waitFor(() => expect(fakeBridge.callsOf("instagram_plans").filter((a) => a.operation === "list")).toHaveLength(2));
    expect(fakeBridge.callsOf("instagram_plans")[0]).toEqual({ expectedOwner: owner, instagramAccount: "42", operation: "list" });
  });

  it("says when the plans could not open", async () => {
    fakeBridge.handle("instagram_plans", () => {
      throw new Error("x");
    });
    renderPlan();
    expect((await screen.findByRole("alert")).textContent).toContain("Your plans could not open. Retry without changing saved plans.");
    expect(screen.queryByRole("button", { name: "New draft" })).toBeNull();
  });
});
