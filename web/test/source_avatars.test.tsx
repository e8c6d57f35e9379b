import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeBridge } from "./fake_bridge";
import { InboxPage } from "@/components/inbox/inbox_page";
import { resetFeedStores } from "@/components/inbox/feed_store";
import { resetBirthdayCaches } from "@/components/today/birthday_store";
import { PeopleToReply } from "@/components/today/people_to_reply";
import { forgetAvatarRefreshes, sourcePictures } from "@/components/readers/source_avatars";
import { defaultPermissionSettings, savePermissionSettings, withAppAccess } from "@/components/permissions/permission_settings";
import type { AccountContextValue } from "@/components/account/account_context";

const owner = "o";
const jpeg = (tag: string) => `data:image/jpeg;base64,${tag}`;
const picture = (row: HTMLElement, name: string) => within(row).getByRole("img", { name: `${name} profile photo` });
const src = (row: HTMLElement, name: string) => picture(row, name).querySelector("img")?.getAttribute("src") ?? null;

const account: AccountContextValue = {
  identity: { sub: owner, email: "o@example.com" } as AccountContextValue["identity"],
  context: {},
  displayAvatars: null,
  localSnapshot: null,
  loading: false,
  error: "",
  desktop: true,
  refresh: async () => undefined,
};

beforeEach(() => {
  forgetAvatarRefreshes();
  resetFeedStores();
  resetBirthdayCaches();
});

describe("source pictures", () => {
  it("refreshes the store once a minute, asks only keys it has not asked since, and 200 at a time", async () => {
    fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
    fakeBridge.handle("source_avatars_lookup", (args) => ({
      owner,
      photos: Object.fromEntries((args.keys as string[]).filter((k) => k.endsWith("1")).map((k) => [k, [{ source: "imessage", image: jpeg("AA") }]])),
    }));
    const keys = Array.from({ length: 250 }, (_, i) => `phone:+1415555${String(i).padStart(4, "0")}`);
    const first = await sourcePictures(owner, keys, 1_000);
    expect(Object.keys(first)).toHaveLength(25);
    expect(fakeBridge.callsOf("source_avatars_lookup").map((a) => (a.keys as string[]).length)).toEqual([200, 50]);

    await sourcePictures(owner, [...keys, "email:dana@example.com"], 59_000);
    expect(fakeBridge.callsOf("source_avatars_refresh")).toHaveLength(1);
    expect(fakeBridge.callsOf("source_avatars_lookup").at(-1)?.keys).toEqual(["email:dana@example.com"]);

    await sourcePictures(owner, keys.slice(0, 2), 61_000);
    expect(fakeBridge.callsOf("source_avatars_refresh")).toEqual([{ expectedOwner: owner, force: false }, { expectedOwner: owner, force: false }]);
    expect(fakeBridge.callsOf("source_avatars_lookup").at(-1)?.keys).toEqual(keys.slice(0, 2));
  });

  it("gives nothing for an answer of another owner, and keeps nothing of it", async () => {
    let who = "other";
    fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
    fakeBridge.handle("source_avatars_lookup", () => ({ owner: who, photos: { "phone:+14155550001": [{ source: "imessage", image: jpeg("AA") }] } }));
    expect(await sourcePictures(owner, ["phone:+14155550001"], 1_000)).toEqual({});
    who = owner;
    expect(Object.keys(await sourcePictures(owner, ["phone:+14155550001"], 2_000))).toEqual(["phone:+14155550001"]);
  });
});

describe("Inbox rows", () => {
  function inbox(chats: Array<Record<string, unknown>>, matches: Record<string, unknown> = {}) {
    savePermissionSettings(withAppAccess(defaultPermissionSettings(), "messages", "read_only")!);
    fakeBridge.handle("ostrel_inbox_feed", () => ({ owner, status: "ok" }));
    fakeBridge.handle("imessage_local_chats", () => ({ owner, chats }));
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches }));
    render(<InboxPage account={account} onOpen={() => undefined} />);
    fireEvent.click(screen.getByRole("tab", { name: /Messages/ }));
  }
  const row = async (name: string) => {
    const list = await screen.findByRole("list", { name: "Conversations" });
    return within(list).findByRole("button", { name });
  };

  it("shows the contact's photo, else a member's app picture, else initials, asking only for the rows in view", async () => {
    fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
    fakeBridge.handle("source_avatars_lookup", () => ({
      owner,
      photos: {
        "phone:+14155550001": [
          { source: "contacts", image: jpeg("CC") },
          { source: "imessage", image: jpeg("IM") },
        ],
        "phone:+14155550002": [{ source: "imessage", image: jpeg("DD") }],
      },
    }));
    const many = Array.from({ length: 300 }, (_, i) => ({ peer: `+1415556${String(i).padStart(4, "0")}`, last: 100 - i / 10 }));
    inbox(
      [{ peer: "+14155550001", last: 900 }, { peer: "+14155550002", last: 800 }, { peer: "+14155550003", last: 700 }, ...many],
      {
        "phone:+14155550001": [{ id: "p1", name: "Dana Reyes", profile_image_url: null, basis: "phone" }],
        "phone:+14155550002": [{ id: "p2", name: "Eli Park", profile_image_url: "https://photos.example/eli.jpg", basis: "phone" }],
      },
    );
    const dana = await row("Dana Reyes");
    await waitFor(() => expect(src(dana, "Dana Reyes")).toBe(jpeg("IM")));
    expect(src(await row("Eli Park"), "Eli Park")).toBe("https://photos.example/eli.jpg");
    const stranger = await row("+1 (415) 555-0003");
    expect(src(stranger, "+1 (415) 555-0003")).toBeNull();
    expect(picture(stranger, "+1 (415) 555-0003").textContent).toBe("");
    const asked = fakeBridge.callsOf("source_avatars_lookup").flatMap((a) => a.keys as string[]);
    expect(asked).toContain("phone:+14155550001");
    expect(asked.length).toBeLessThan(40);
    expect(fakeBridge.callsOf("source_avatars_refresh")).toHaveLength(1);
  });

  it.each([
    ["its Messages picture", "imessage", jpeg("IM")],
    ["no picture of another app", "whatsapp", null],
  ])("gives an opened iMessage conversation %s", async (_name, source, shown) => {
    fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
    fakeBridge.handle("source_avatars_lookup", () => ({ owner, photos: { "phone:+14155550001": [{ source, image: jpeg("IM") }] } }));
    fakeBridge.handle("imessage_local_conversation", () => ({ owner, messages: [], more: false }));
    fakeBridge.handle("reply_owed_list", () => ({ owner, items: [] }));
    inbox([{ peer: "+14155550001", contactName: "Dana Reyes", last: 900 }]);
    const dana = await row("Dana Reyes");
    await waitFor(() => expect(src(dana, "Dana Reyes")).toBe(jpeg("IM")));
    fireEvent.click(dana);
    await screen.findByRole("tablist", { name: "Dana Reyes on" });
    const headerSrc = () => {
      const header = screen.getAllByRole("img", { name: /Dana Reyes/ }).filter((img) => !dana.contains(img));
      expect(header).toHaveLength(1);
      return header[0].querySelector("img")?.getAttribute("src") ?? null;
    };
    // The opened conversation reads its picture on its own, a moment later.
    if (shown !== null) await waitFor(() => expect(headerSrc()).toBe(shown));
    else expect(headerSrc()).toBeNull();
  });

  it("falls back to initials when the avatar store fails", async () => {
    fakeBridge.handle("source_avatars_refresh", () => {
      throw new Error("Source photos is not available yet");
    });
    inbox([{ peer: "dana@example.com", contactName: "Dana Reyes", last: 900 }]);
    const dana = await row("Dana Reyes");
    await waitFor(() => expect(fakeBridge.callsOf("source_avatars_refresh")).toHaveLength(1));
    expect(src(dana, "Dana Reyes")).toBeNull();
    expect(picture(dana, "Dana Reyes").textContent).toBe("DR");
    expect(fakeBridge.callsOf("source_avatars_lookup")).toHaveLength(0);
  });
});

describe("People to reply to rows", () => {
  const now = Date.UTC(2027, 1, 27, 8, 0);
  const item = (threadId: string, source: string, peer: string, name: string, extra: Record<string, unknown> = {}) => ({
    threadId,
    source,
    peer,
    name,
    receivedAt: now / 1000 - 3600,
    ...extra,
  });

  it("shows the contact's photo, else the sender's app picture of its own app, and never looks up Instagram", async () => {
    fakeBridge.handle("interaction_sync_status", () => ({ owner, sources: {} }));
    fakeBridge.handle("reply_owed_list", () => ({
      owner,
      items: [
        item("t1", "whatsapp", "14155550001@s.whatsapp.net", "Dana Reyes"),
        item("t2", "messages", "+14155550002", "Eli Park", { personId: "p2" }),
        item("t3", "instagram", "12345", "Ig Person", { key: "instagram:12345" }),
        item("t4", "messages", "+14155550004", "No Picture"),
      ],
    }));
    fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
    fakeBridge.handle("source_avatars_lookup", () => ({
      owner,
      photos: {
        "phone:+14155550001": [
          { source: "imessage", image: jpeg("IM") },
          { source: "whatsapp", image: jpeg("WA") },
        ],
        "phone:+14155550002": [{ source: "imessage", image: jpeg("EL") }],
      },
    }));
    render(<PeopleToReply owner={owner} nowMs={now} contactPhotos={{ p2: "https://photos.example/eli.jpg" }} />);
    const section = await screen.findByRole("region", { name: "People to reply to" });
    fireEvent.click(await within(section).findByRole("button", { name: /Unknown numbers/ }));
    await waitFor(() => expect(src(section, "Dana Reyes")).toBe(jpeg("WA")));
    expect(src(section, "Eli Park")).toBe("https://photos.example/eli.jpg");
    expect(src(section, "No Picture")).toBeNull();
    expect(picture(section, "No Picture").textContent).toBe("NP");
    expect(picture(section, "Ig Person").textContent).toBe("IP");
    expect(fakeBridge.callsOf("source_avatars_lookup").flatMap((a) => a.keys as string[]).sort()).toEqual([
      "phone:+14155550001",
      "phone:+14155550002",
      "phone:+14155550004",
    ]);
  });

  it("shows initials when the lookup fails, and asks again after a contact change without refreshing twice", async () => {
    fakeBridge.handle("interaction_sync_status", () => ({ owner, sources: {} }));
    fakeBridge.handle("reply_owed_list", () => ({ owner, items: [item("t1", "messages", "+14155550001", "Dana Reyes")] }));
    fakeBridge.handle("source_avatars_refresh", () => ({ owner }));
    fakeBridge.handle("source_avatars_lookup", () => {
      throw new Error("The local store is locked");
    });
    render(<PeopleToReply owner={owner} nowMs={now} />);
    const section = await screen.findByRole("region", { name: "People to reply to" });
    await waitFor(() => expect(fakeBridge.callsOf("source_avatars_lookup")).toHaveLength(1));
    expect(picture(section, "Dana Reyes").textContent).toBe("DR");

    fakeBridge.handle("source_avatars_lookup", () => ({ owner, photos: { "phone:+14155550001": [{ source: "imessage", image: jpeg("IM") }] } }));
    act(() => fakeBridge.emit("ostrel-contacts-changed", { owner: "someone-else" }));
    act(() => fakeBridge.emit("ostrel-contacts-changed", { owner }));
    await waitFor(() => expect(src(section, "Dana Reyes")).toBe(jpeg("IM")));
    expect(fakeBridge.callsOf("source_avatars_lookup")).toHaveLength(2);
    expect(fakeBridge.callsOf("source_avatars_refresh")).toHaveLength(1);
  });
});
