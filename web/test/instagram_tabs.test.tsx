// The Instagram page's Profile and Plan tabs before the owner's account id is known.
import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { InstagramPage } from "@/components/instagram/instagram_page";
import { resetInstagramQueue } from "@/components/instagram/request_queue";

const owner = "o";

beforeEach(() => {
  resetInstagramQueue();
  fakeBridge.handle("instagram_image", () => "data:image/png;base64,AAAA");
  fakeBridge.handle("social_mirror_status", () => null);
  fakeBridge.handle("instagram_relationships_sync_status", () => null);
  fakeBridge.handle("instagram_send_status", () => ({ owner, enabled: false, connected: true }));
  fakeBridge.handle("instagram_plans", () => ({ plans: [] }));
});

describe("Profile and Plan without the owner's account id", () => {
  it("show no plans and no made-up sentence, and open once the id is known", async () => {
    let ownerId: string | undefined;
    fakeBridge.handle("instagram_operation", () => ({
      connected: true,
      cache: { owner: "me", ...(ownerId ? { ownerId } : {}), profiles: [{ id: "42", username: "me" }], updates: [] },
    }));
    render(<InstagramPage owner={owner} />);
    for (const name of ["Profile", "Plan"]) {
      fireEvent.click(await screen.findByRole("tab", { name }));
      await waitFor(() => expect(fakeBridge.callsOf("instagram_operation").length).toBeGreaterThan(0));
      expect(document.body.textContent).not.toMatch(/opens here once/);
    }
    expect(fakeBridge.callsOf("instagram_plans")).toHaveLength(0);
    ownerId = "42";
    fireEvent.click(screen.getByRole("button", { name: "Refresh profile" }));
    await waitFor(() => expect(fakeBridge.callsOf("instagram_plans").length).toBeGreaterThan(0));
  });
});
