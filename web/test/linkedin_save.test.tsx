import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { calls, fakeBridge } from "./fake_bridge";
import { LinkedInSaveDialog } from "@/components/records/linkedin_save_dialog";

describe("saving a LinkedIn profile", () => {
  it("saves a name match marked as a different person as a new contact", async () => {
    fakeBridge.handle("linkedin_profile_match", () => ({ basis: "name", person: { id: "p1", name: "Dana Reyes" } }));
    fakeBridge.handle("linkedin_save_profile", () => ({ created: true, workSaved: true }));
    render(<LinkedInSaveDialog owner="o" />);
    await act(async () => {
      fakeBridge.emit("ostrel-linkedin-profile", { owner: "o", fields: { name: "Dana Reyes", company: "Acme", profileUrl: "https://www.linkedin.com/in/dana" } });
    });
    expect(await screen.findByText("Matches Dana Reyes by exact name.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Save to Dana Reyes" })).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox"));
    fireEvent.click(screen.getByRole("button", { name: "Save new contact" }));
    expect(await screen.findByText("Saved Dana Reyes as a new Ostrel contact with their LinkedIn profile. Company and role are on the contact.")).toBeTruthy();
    expect(calls.find((c) => c.command === "linkedin_save_profile")?.args.personId).toBeNull();
  });

  it("ignores a profile for another owner", async () => {
    render(<LinkedInSaveDialog owner="o" />);
    await act(async () => {
      fakeBridge.emit("ostrel-linkedin-profile", { owner: "x", fields: { name: "A", profileUrl: "https://www.linkedin.com/in/a" } });
    });
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
