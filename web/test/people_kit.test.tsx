import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import {
  contactsNeedRefresh,
  ContactsRefreshProvider,
  ContactsRefreshTexts,
  refreshFailureText,
  useContactsRefresh,
} from "@/components/people/contacts_refresh";
import { confirmedPersonId, peerDisplayName } from "@/components/people/people_names";
import { instagramStatus, loadInstagramMatches } from "@/components/people/contact_matches";
import { PeerContactLinkDialog } from "@/components/people/peer_link_dialog";
import { InstagramContactLinkDialog } from "@/components/people/instagram_link_dialog";
import { calendarComplete } from "@/components/people/calendar_refresh";

const owner = "owner-1";
const personId = "0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b";

function Probe() {
  const value = useContactsRefresh();
  return (
    <p data-testid="probe">
      {value.revision}|{value.syncing ? "syncing" : "idle"}|{value.error}
    </p>
  );
}

describe("contacts refresh", () => {
  it.each([
    [899, false],
    [900, true],
    [1_000, true],
    [-120, true], // fetched in the future
  ])("a copy %i seconds old refreshes: %s", (age, refresh) => {
    expect(contactsNeedRefresh(10_000 - age, 10_000)).toBe(refresh);
  });

  it("refreshes a missing copy", () => {
    expect(contactsNeedRefresh(null, 10_000)).toBe(true);
    expect(contactsNeedRefresh(undefined, 10_000)).toBe(true);
  });

  it.each([
    ["token expired", ContactsRefreshTexts.reconnect],
    ["HTTP 401 from the service", ContactsRefreshTexts.reconnect],
    ["http 403", ContactsRefreshTexts.reconnect],
    ["Please RECONNECT", ContactsRefreshTexts.reconnect],
    ["HTTP 500", ContactsRefreshTexts.failedWith("the Ostrel service is temporarily unavailable")],
    [
      "Ostrel read failed (HTTP 404). Your saved data is preserved.",
      "Contacts could not refresh: Ostrel could not read your data. Any saved local contacts remain available. Retry to resume your saved progress.",
    ],
    ["Could not reach Ostrel. Check your connection and retry.", ContactsRefreshTexts.failedWith("Could not reach Ostrel. Check your connection and retry")],
    ["", ContactsRefreshTexts.failed],
    ["Unknown contact sync failure", ContactsRefreshTexts.failed],
  ])("a failure %j says %j", (raw, text) => {
    expect(refreshFailureText(raw)).toBe(text);
  });

  it.each([
    [899, 0],
    [900, 1],
  ])("status %i seconds old makes %i sync calls and the revision grows with a finished sync", async (age, syncs) => {
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: 50_000 - age }));
    fakeBridge.handle("sync_desktop_contacts", () => ({ owner }));
    render(
      <ContactsRefreshProvider owner={owner} now={() => 50_000}>
        <Probe />
      </ContactsRefreshProvider>,
    );
    await waitFor(() => expect(fakeBridge.callsOf("desktop_contacts_status")).toHaveLength(1));
    await waitFor(() => expect(screen.getByTestId("probe").textContent).toBe(`${syncs}|idle|`));
    await act(async () => undefined);
    expect(fakeBridge.callsOf("sync_desktop_contacts")).toHaveLength(syncs);
  });

  it("stops after 20 rounds that still scan and keeps the revision", async () => {
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: null }));
    fakeBridge.handle("sync_desktop_contacts", () => ({ owner, scan: { cursor: "x" } }));
    render(
      <ContactsRefreshProvider owner={owner}>
        <Probe />
      </ContactsRefreshProvider>,
    );
    await waitFor(() => expect(screen.getByTestId("probe").textContent).toBe(`0|idle|${ContactsRefreshTexts.batchLimit}`));
    expect(fakeBridge.callsOf("sync_desktop_contacts")).toHaveLength(20);
  });

  it("counts only complete change events of its owner", async () => {
    fakeBridge.handle("desktop_contacts_status", () => ({ owner, fetchedAt: 50_000 }));
    render(
      <ContactsRefreshProvider owner={owner} now={() => 50_000}>
        <Probe />
      </ContactsRefreshProvider>,
    );
    await waitFor(() => expect(fakeBridge.listenerCount("ostrel-contacts-changed")).toBe(1));
    act(() => {
      fakeBridge.emit("ostrel-contacts-changed", { owner, complete: false });
      fakeBridge.emit("ostrel-contacts-changed", { owner: "someone-else" });
      fakeBridge.emit("ostrel-contacts-changed", { owner });
    });
    expect(screen.getByTestId("probe").textContent).toBe("1|idle|");
  });
});

describe("peer display name", () => {
  it.each([
    ["15551234567@s.whatsapp.net", undefined, "+15551234567"],
    ["15551234567@s.whatsapp.net", "15551234567@s.whatsapp.net", "+15551234567"],
    ["15551234567@s.whatsapp.net", "  Dana  ", "Dana"],
    ["abc123@lid", "", "WhatsApp account (no phone number shared)"],
    ["abc123@lid", "99@lid", "WhatsApp account (no phone number shared)"],
    ["signal:0f1e2d3c-4b5a-6978-8a9b-0c1d2e3f4a5b", null, "Signal account (no phone number shared)"],
    ["telegram:user:42", "", "Telegram account"],
    ["+14155550100", "+14155550100", "+14155550100"],
  ])("%s named %j shows %j", (peer, name, shown) => {
    expect(peerDisplayName(peer, name)).toBe(shown);
  });
});

describe("created contact confirmation", () => {
  it.each([
    [{ structuredContent: { person: { id: personId } } }, personId],
    [{ structuredContent: { person_id: personId } }, personId],
    [{ content: [{ type: "text", text: JSON.stringify({ person: { id: personId } }) }] }, personId],
    [{ content: [{ type: "text", text: "not json" }] }, null],
    [{ isError: true, structuredContent: { person: { id: personId } } }, null],
    [{ structuredContent: { verified: false, person: { id: personId } } }, null],
    [{ structuredContent: { person: { id: "short" } } }, null],
    [null, null],
  ])("%j gives %j", (result, id) => {
    expect(confirmedPersonId(result)).toBe(id);
  });
});

describe("Instagram matcher", () => {
  it("matches 90 partners in requests of 40, 40 and 10", async () => {
    const sizes: number[] = [];
    fakeBridge.handle("read_desktop_contact_matches", (args) => {
      sizes.push((args.instagramIds as string[]).length);
      return { owner, matches: { user5: [{ name: "Five" }] }, links: { items: [{ instagramId: "7", personId, name: "Seven", available: true }] } };
    });
    const partners = Array.from({ length: 90 }, (_, i) => ({ peer: String(i), name: `user${i}` }));
    partners.push({ peer: "bad id", name: "x" }, { peer: "3", name: "user3" });
    const data = await loadInstagramMatches(owner, partners);
    expect(sizes).toEqual([40, 40, 10]);
    expect(instagramStatus({ peer: "7", name: "user7" }, data)).toEqual({ status: "matched", name: "Seven" });
    expect(instagramStatus({ peer: "5", name: "User5" }, data)).toEqual({ status: "matched", name: "Five" });
    expect(instagramStatus({ peer: "6", name: "user6" }, data)).toEqual({ status: "none" });
  });

  it("discards everything when one batch answers for another owner", async () => {
    let n = 0;
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner: n++ === 0 ? owner : "other", matches: {} }));
    const partners = Array.from({ length: 41 }, (_, i) => ({ peer: String(i), name: `u${i}` }));
    expect(await loadInstagramMatches(owner, partners)).toBeNull();
  });
});

describe("calendar refresh freshness", () => {
  it.each([
    [{ scan: false, fetchedAt: 1, snapshotAt: 10_000 }, true],
    [{ scan: false, fetchedAt: 1, snapshotAt: 10_120 }, false], // two minutes ahead
    [{ scan: false, fetchedAt: 1, snapshotAt: 9_100 }, true],
    [{ scan: false, fetchedAt: 1, snapshotAt: 9_099 }, false],
    [{ scan: true, fetchedAt: 1, snapshotAt: 10_000 }, false],
    [{ scan: false, fetchedAt: null, snapshotAt: 10_000 }, false],
  ])("%j is complete: %s", (answer, complete) => {
    expect(calendarComplete(answer, 10_000)).toBe(complete);
  });
});

function answerEmptyDirectory(synced: boolean) {
  fakeBridge.handle("read_desktop_contacts", () => ({ owner, rows: [], hasMore: false, state: { fetchedAt: synced ? 100 : null } }));
}

describe("peer link dialog", () => {
  it("offers no create in a never-synced copy, the Instagram dialog does", async () => {
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null, sync: null }));
    fakeBridge.handle("instagram_contact_link", () => ({ owner, link: null, sync: null }));
    fakeBridge.handle("ostrel_permission_status", () => ({ contactSync: true }));
    answerEmptyDirectory(false);
    const { unmount } = render(<PeerContactLinkDialog owner={owner} source="messages" peer="+14155550100" name="+14155550100" />);
    fireEvent.click(screen.getByRole("button", { name: "Link +14155550100 to a Ostrel contact" }));
    fireEvent.change(screen.getByLabelText("Search Ostrel contacts"), { target: { value: "Ann" } });
    expect(await screen.findByText("Complete Contacts sync first, then choose a person here.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Create and link/ })).toBeNull();
    unmount();

    render(<InstagramContactLinkDialog owner={owner} instagramId="123" username="ann.b" />);
    fireEvent.click(screen.getByRole("button", { name: "Link @ann.b to a Ostrel contact" }));
    fireEvent.change(screen.getByLabelText("Search Ostrel contacts"), { target: { value: "Ann" } });
    expect(await screen.findByRole("button", { name: "Create & link “Ann”" })).toBeTruthy();
  });

  it("says so when cancelling the Instagram dialog's grant connection cannot be confirmed", async () => {
    fakeBridge.handle("instagram_contact_link", () => ({ owner, link: null, sync: null }));
    fakeBridge.handle("ostrel_permission_status", () => ({ contactSync: false }));
    fakeBridge.handle("connect_ostrel_permission", () => new Promise(() => undefined));
    fakeBridge.handle("cancel_ostrel_permission", () => {
      throw new Error("The request is no longer known.");
    });
    answerEmptyDirectory(true);
    render(<InstagramContactLinkDialog owner={owner} instagramId="123" username="ann.b" />);
    fireEvent.click(screen.getByRole("button", { name: "Link @ann.b to a Ostrel contact" }));
    fireEvent.click(await screen.findByRole("button", { name: "Connect Ostrel sync" }));
    fireEvent.click(await screen.findByRole("button", { name: "Cancel connection" }));
    expect(await screen.findByText("Could not confirm cancellation. Your saved link is preserved.")).toBeTruthy();
    expect(fakeBridge.callsOf("cancel_ostrel_permission")).toHaveLength(1);
  });

  it("retries a create whose execution failed with the same prepared action", async () => {
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null, sync: null }));
    answerEmptyDirectory(true);
    fakeBridge.handle("prepare_desktop_action", () => ({ owner, id: "action-1" }));
    let executions = 0;
    fakeBridge.handle("execute_desktop_action", () => {
      executions += 1;
      if (executions === 1) throw new Error("The account could not be reached.");
      return { structuredContent: { person: { id: personId } } };
    });
    fakeBridge.handle("refresh_desktop_contact", () => ({ owner }));
    fakeBridge.handle("sync_peer_contact_link", (args) => ({
      owner,
      link: { available: true, person: { id: args.personId, name: "Ann" } },
      sync: { pending: false, accountId: "acc" },
    }));
    const changed = vi.fn();
    render(<PeerContactLinkDialog owner={owner} source="whatsapp" peer="15551234567@s.whatsapp.net" name="+15551234567" onChanged={changed} />);
    fireEvent.click(screen.getByRole("button", { name: /Link \+15551234567/ }));
    fireEvent.change(screen.getByLabelText("Search Ostrel contacts"), { target: { value: "Ann" } });
    fireEvent.click(await screen.findByRole("button", { name: "Create and link “Ann”" }));
    expect(await screen.findByText("The account could not be reached.")).toBeTruthy();
    // The request is held: the search is locked and the button retries it.
    expect((screen.getByLabelText("Search Ostrel contacts") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Retry create and link" }));
    await waitFor(() => expect(changed).toHaveBeenCalledWith({ id: personId, name: "Ann" }));
    expect(fakeBridge.callsOf("prepare_desktop_action")).toEqual([{ expectedOwner: owner, tool: "create_person", args: { name: "Ann" } }]);
    expect(fakeBridge.callsOf("execute_desktop_action").map((a) => a.operation)).toEqual(["action-1", "action-1"]);
    expect(fakeBridge.callsOf("sync_peer_contact_link")).toEqual([
      { expectedOwner: owner, source: "whatsapp", peer: "15551234567@s.whatsapp.net", operation: "save", personId },
    ]);
  });

  it("an unconfirmed create asks for a retry and executes no second action later", async () => {
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null, sync: null }));
    answerEmptyDirectory(true);
    fakeBridge.handle("prepare_desktop_action", () => ({ owner, id: "action-9" }));
    fakeBridge.handle("execute_desktop_action", () => ({ structuredContent: { verified: false } }));
    render(<PeerContactLinkDialog owner={owner} source="messages" peer="+14155550100" name="Sam" />);
    fireEvent.click(screen.getByRole("button", { name: "Link Sam to a Ostrel contact" }));
    fireEvent.change(screen.getByLabelText("Search Ostrel contacts"), { target: { value: "Sam" } });
    fireEvent.click(await screen.findByRole("button", { name: "Create and link “Sam”" }));
    expect(await screen.findByText("Ostrel has not confirmed this contact. Retry; it will not create another contact.")).toBeTruthy();
    expect(fakeBridge.callsOf("prepare_desktop_action")).toHaveLength(1);
  });

  it("a pending link offers only the retry of the saved request", async () => {
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: { available: true, person: { id: personId, name: "Ann" } }, sync: { pending: true } }));
    answerEmptyDirectory(true);
    fakeBridge.handle("sync_peer_contact_link", () => {
      throw new Error("");
    });
    render(<PeerContactLinkDialog owner={owner} source="messages" peer="+14155550100" name="Ann" />);
    fireEvent.click(await screen.findByRole("button", { name: "Change contact link for Ann to a Ostrel contact" }));
    expect(await screen.findByText("A link request is waiting to finish. Retry it to finish the same request.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Review link" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Retry saved link" }));
    expect(await screen.findByText("The link has not finished saving. Retry the saved request.")).toBeTruthy();
    expect(fakeBridge.callsOf("sync_peer_contact_link")[0]).toMatchObject({ operation: "retry", personId: null });
  });

  it("reviews and saves the chosen contact with the account label of the handle", async () => {
    fakeBridge.handle("peer_contact_link", () => ({ owner, link: null, sync: null }));
    fakeBridge.handle("read_desktop_contacts", (args) => ({
      owner,
      rows: args.query === "" ? [] : [{ id: personId, name: "Dana Scully", relationship: "" }],
      hasMore: false,
      state: { fetchedAt: 100 },
    }));
    fakeBridge.handle("sync_peer_contact_link", (args) => ({
      owner,
      link: { available: true, person: { id: args.personId, name: "Dana Scully" } },
      sync: { pending: false, accountId: "acc-1" },
    }));
    const changed = vi.fn();
    render(<PeerContactLinkDialog owner={owner} source="whatsapp" peer="15551234567@s.whatsapp.net" name="+15551234567" onChanged={changed} />);
    fireEvent.click(screen.getByRole("button", { name: "Link +15551234567 to a Ostrel contact" }));
    expect(await screen.findByText("No matching contacts. Type a name to find or create one.")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Search Ostrel contacts"), { target: { value: "Dana" } });
    fireEvent.click(await screen.findByText("Dana Scully"));
    expect(screen.getByText("Ostrel contact")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Review link" }));
    expect(screen.getByText("Saved to the contact: WhatsApp · +15551234567")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save link to Ostrel" }));
    await waitFor(() => expect(changed).toHaveBeenCalledWith({ id: personId, name: "Dana Scully" }));
    expect(fakeBridge.callsOf("sync_peer_contact_link")).toEqual([
      { expectedOwner: owner, source: "whatsapp", peer: "15551234567@s.whatsapp.net", operation: "save", personId },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Change contact link for +15551234567 to a Ostrel contact" })).toBeTruthy();
  });
});
