// The Instagram page on the fake bridge: the request line, finding a person,
// the feed's expiry, Story players, the likes list, the scan card and the
// switches; and Today's Stories sharing the line.
import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { deferred, fakeBridge } from "./fake_bridge";
import { InstagramPage } from "@/components/instagram/instagram_page";
import { instagramQueue, resetInstagramQueue } from "@/components/instagram/request_queue";
import { StoryPlayer } from "@/components/instagram/story_player";
import { LikesDialog } from "@/components/instagram/likes_dialog";
import { ScanCard } from "@/components/instagram/scan_card";
import { StoriesMirrorSwitch } from "@/components/instagram/mirror_switches";
import { ContactStories } from "@/components/today/contact_stories";
import { forgetInstagramInbox } from "@/components/instagram/conversation";
import { kPageDetailEvent, usePageDetailReport } from "@/components/records/page_detail";
import { PageClockProvider, type PageClock } from "@/components/records/page_clock";
import type { InstagramAnswer } from "@/components/instagram/instagram_answer";

const owner = "o";
const t0 = Date.UTC(2026, 11, 19, 12, 0, 0);

function connected(extra: Partial<NonNullable<InstagramAnswer["cache"]>> = {}): InstagramAnswer {
  return {
    connected: true,
    cache: {
      owner: "me",
      ownerId: "42",
      profiles: [{ id: "42", username: "me", name: "Me Myself", followers: 12, following: 3 }],
      updates: [],
      ...extra,
    },
  };
}

beforeEach(() => {
  resetInstagramQueue();
  forgetInstagramInbox(owner);
  fakeBridge.handle("instagram_image", () => "data:image/png;base64,AAAA");
  URL.createObjectURL = vi.fn(() => `blob:${Math.random()}`);
  URL.revokeObjectURL = vi.fn();
});

describe("the request line", () => {
  it("sends one request at a time and skips a request whose guard refuses", async () => {
    const first = deferred<unknown>();
    const answers: Array<() => unknown> = [() => first.promise, () => ({ connected: true })];
    fakeBridge.handle("instagram_operation", () => answers.shift()!());
    const queue = instagramQueue();
    const a = queue.run({ action: "status" });
    const b = queue.run({ action: "updates" }, () => false);
    const c = queue.run({ action: "verify" });
    await Promise.resolve();
    expect(fakeBridge.callsOf("instagram_operation")).toHaveLength(1);
    first.reject(new Error("boom"));
    await expect(a).rejects.toThrow("boom");
    expect(await b).toEqual({ refreshSkipped: true });
    expect(await c).toEqual({ connected: true });
    expect(fakeBridge.callsOf("instagram_operation").map((x) => x.action)).toEqual(["status", "verify"]);
  });

  it("makes Today's Stories wait their turn", async () => {
    const held = deferred<unknown>();
    fakeBridge.handle("instagram_operation", (args) => (args.action === "verify" ? held.promise : { connected: false }));
    const ahead = instagramQueue().run({ action: "verify" });
    render(<ContactStories owner={owner} nowMs={t0} />);
    await act(async () => {});
    expect(fakeBridge.callsOf("instagram_operation").map((x) => x.action)).toEqual(["verify"]);
    held.resolve({});
    await ahead;
    await waitFor(() => expect(fakeBridge.callsOf("instagram_operation").map((x) => x.action)).toEqual(["verify", "status"]));
  });
});

function answerPage(answer: () => InstagramAnswer) {
  fakeBridge.handle("instagram_operation", () => answer());
  fakeBridge.handle("social_mirror_status", () => null);
  fakeBridge.handle("instagram_relationships_sync_status", () => null);
  fakeBridge.handle("instagram_send_status", () => ({ owner, enabled: false, connected: true }));
}

describe("the Instagram page", () => {
  it("finds a typed @name: selects it, opens Posts & Stories and reads its updates", async () => {
    answerPage(() => connected());
    render(<InstagramPage owner={owner} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Followers" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Find a person on Instagram" }), { target: { value: "@alice" } });
    fireEvent.click(screen.getByRole("button", { name: "Fetch from Instagram" }));
    expect(screen.getByRole("tab", { name: "Posts & Stories" }).getAttribute("aria-selected")).toBe("true");
    await waitFor(() =>
      expect(fakeBridge.callsOf("instagram_operation")).toContainEqual({ action: "updates", handle: "alice" }),
    );
    expect(await screen.findByText("@alice · Saved updates")).toBeTruthy();
  });

  it("drops an expired Story from the feed within 30 seconds", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let at = t0;
    const clock: PageClock = { now: () => at };
    answerPage(() =>
      connected({
        updates: [
          { id: "p1", kind: "post", author: "ana", publishedAt: new Date(t0 - 1000).toISOString(), caption: "Dinner with @bob." },
          { id: "s1", kind: "story", author: "ana", publishedAt: new Date(t0 - 1000).toISOString(), expiresAt: new Date(t0 + 10_000).toISOString(), images: ["https://cdn.example/s.jpg"] },
        ],
      }),
    );
    render(
      <PageClockProvider clock={clock}>
        <InstagramPage owner={owner} />
      </PageClockProvider>,
    );
    fireEvent.click(await screen.findByRole("tab", { name: "Posts & Stories" }));
    expect(await screen.findByRole("article", { name: "Story by @ana" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "@bob" })).toBeTruthy();
    at = t0 + 11_000;
    await act(async () => {
      vi.advanceTimersByTime(30_000);
    });
    expect(screen.queryByRole("article", { name: "Story by @ana" })).toBeNull();
    expect(screen.getByRole("article", { name: "Post by @ana" })).toBeTruthy();
  });

  it.each([
    [false, "The saved data could not open; saved posts are kept."],
    [true, "The cache could not open; cached posts are kept."],
  ])("words a failed read (developer mode %s)", async (developer, text) => {
    if (developer) window.localStorage.setItem("ostrel.developer-mode.v1", "true");
    fakeBridge.handle("instagram_operation", () => {
      throw new Error("The cache could not open; cached posts are kept.");
    });
    render(<InstagramPage owner={owner} />);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
  });

  it("says the sending switch needs Instagram until its status is connected", async () => {
    answerPage(() => connected());
    fakeBridge.handle("instagram_send_status", () => ({ owner, enabled: false, connected: false }));
    render(<InstagramPage owner={owner} />);
    expect(await screen.findByText("Connect Instagram first.")).toBeTruthy();
    expect((screen.getByRole("switch", { name: "Send Instagram messages from Ostrel" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("Story players", () => {
  it("pauses the other Story when one starts", async () => {
    const play = vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    const pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
    fakeBridge.handle("instagram_video", () => [1, 2, 3]);
    const expiresAt = new Date(Date.now() + 3_600_000).toISOString();
    render(
      <>
        <section aria-label="first">
          <StoryPlayer owner={owner} storyId="a" videoUrl="https://v.example/a.mp4" expiresAt={expiresAt} />
        </section>
        <section aria-label="second">
          <StoryPlayer owner={owner} storyId="b" videoUrl="https://v.example/b.mp4" expiresAt={expiresAt} />
        </section>
      </>,
    );
    const first = screen.getByRole("region", { name: "first" });
    const second = screen.getByRole("region", { name: "second" });
    await waitFor(() => expect((within(first).getByRole("button", { name: "Play Story" }) as HTMLButtonElement).disabled).toBe(false));
    await waitFor(() => expect((within(second).getByRole("button", { name: "Play Story" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(first).getByRole("button", { name: "Play Story" }));
    expect(within(first).getByRole("button", { name: "Pause Story" })).toBeTruthy();
    fireEvent.click(within(second).getByRole("button", { name: "Play Story" }));
    expect(within(second).getByRole("button", { name: "Pause Story" })).toBeTruthy();
    expect(within(first).getByRole("button", { name: "Play Story" })).toBeTruthy();
    expect(play).toHaveBeenCalledTimes(2);
    expect(pause.mock.contexts).toContain(first.querySelector("video"));
    expect(fakeBridge.callsOf("instagram_video")).toEqual([
      { expectedOwner: owner, url: "https://v.example/a.mp4", expiresAt },
      { expectedOwner: owner, url: "https://v.example/b.mp4", expiresAt },
    ]);
  });

  it("keeps the sound choice per owner, muted by default", async () => {
    fakeBridge.handle("instagram_video", () => [1]);
    vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => Promise.resolve());
    const expiresAt = new Date(Date.now() + 3_600_000).toISOString();
    render(<StoryPlayer owner={owner} storyId="a" videoUrl="https://v.example/a.mp4" expiresAt={expiresAt} />);
    fireEvent.click(await screen.findByRole("button", { name: "Unmute Story" }));
    expect(window.localStorage.getItem("ostrel:story-muted:o")).toBe("false");
    expect(screen.getByRole("button", { name: "Mute Story" })).toBeTruthy();
  });
});

describe("the likes list", () => {
  it("stops at 500 entries", async () => {
    let page = 0;
    fakeBridge.handle("instagram_operation", (args) => {
      const start = page * 300;
      page += 1;
      return {
        result: {
          engagement: {
            postId: args.mediaId,
            kind: "likes",
            checkedAt: 1_700_000_000,
            likes: 900,
            nextCursor: "more",
            items: Array.from({ length: 300 }, (_, i) => ({ id: String(start + i), username: `u${start + i}` })),
          },
        },
      };
    });
    const counts = vi.fn();
    render(<LikesDialog postId="p1" kind="likes" onClose={() => {}} onOpenPerson={() => {}} onCounts={counts} />);
    // Every entry is a button: a role query would work out the accessible
    // name of hundreds of them on each try, so the button is found by its text.
    fireEvent.click(await screen.findByText("Load more", { selector: "button" }));
    expect(await screen.findByText("Showing up to 500 returned entries.")).toBeTruthy();
    expect(screen.getByRole("dialog").querySelectorAll("li")).toHaveLength(500);
    expect(screen.queryByText("Load more", { selector: "button" })).toBeNull();
    expect(fakeBridge.callsOf("instagram_operation")).toEqual([
      { action: "likes", mediaId: "p1", cursor: null },
      { action: "likes", mediaId: "p1", cursor: "more" },
    ]);
    expect(counts).toHaveBeenLastCalledWith({ likes: 900, likesHidden: undefined, comments: undefined });
  });

  it("treats an answer for another post as a failure", async () => {
    fakeBridge.handle("instagram_operation", () => ({ result: { engagement: { postId: "other", kind: "likes", items: [] } } }));
    render(<LikesDialog postId="p1" kind="likes" onClose={() => {}} onOpenPerson={() => {}} onCounts={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toBe("This list could not load. Try again; any displayed entries are kept.");
  });
});

describe("the scan card", () => {
  it("warns during a back-off without a request, and tries one page only when asked", async () => {
    const later = Date.now() / 1000 + 3_600;
    fakeBridge.handle("instagram_scan_now", () => ({ ok: true }));
    render(<ScanCard owner={owner} initial={{ owner, state: "backoff", progress: { retryAt: later, retryCode: "RateLimitError" } }} onScanPass={() => {}} />);
    fireEvent.click(screen.getByRole("button", { name: "Scan now" }));
    expect((await screen.findByRole("alert")).textContent).toMatch(/^Instagram asked Ostrel to slow down, so reads are paused until/);
    expect(fakeBridge.callsOf("instagram_scan_now")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Try one page anyway" }));
    expect(await screen.findByRole("button", { name: "Scan requested" })).toBeTruthy();
    expect(fakeBridge.callsOf("instagram_scan_now")).toEqual([{ expectedOwner: owner, overrideBackoff: true }]);
  });

  it("follows this owner's scan events and tells the page when a pass finishes", async () => {
    const pass = vi.fn();
    render(<ScanCard owner={owner} initial={{ owner, state: "idle" }} onScanPass={pass} />);
    await waitFor(() => expect(fakeBridge.listenerCount("instagram-scan-status")).toBe(1));
    act(() => fakeBridge.emit("instagram-scan-status", { owner: "else", state: "paused" }));
    expect(screen.queryByText("Automatic scans are paused. Your progress is saved.")).toBeNull();
    act(() => fakeBridge.emit("instagram-scan-status", { owner, state: "idle", progress: { followers: { started: true, complete: true, count: 5, lastCompletedAt: 100 } } }));
    expect(screen.getByText("Followers: 5 loaded · checking for new people soon")).toBeTruthy();
    expect(pass).toHaveBeenCalledTimes(1);
  });
});

describe("the Stories mirror switch", () => {
  it("asks for consent, connects the grant, then turns on", async () => {
    let enabled = false;
    fakeBridge.handle("social_mirror_status", () => ({ owner, enabled, permission: enabled, server: { enabled: true, allowed: true } }));
    fakeBridge.handle("connect_ostrel_permission", () => ({}));
    fakeBridge.handle("social_mirror_enable", () => {
      enabled = true;
      return { ok: true };
    });
    render(<StoriesMirrorSwitch owner={owner} ownerId="42" />);
    fireEvent.click(await screen.findByRole("switch", { name: "Show Stories on your phone" }));
    const consent = screen.getByRole("group", { name: "Show your people’s Stories on your phone?" });
    expect(fakeBridge.commands()).not.toContain("connect_ostrel_permission");
    fireEvent.click(within(consent).getByRole("button", { name: "Turn on" }));
    await waitFor(() => expect(screen.getByRole("switch", { name: "Show Stories on your phone" }).getAttribute("aria-checked")).toBe("true"));
    const order = fakeBridge.commands().filter((c) => c === "connect_ostrel_permission" || c === "social_mirror_enable");
    expect(order).toEqual(["connect_ostrel_permission", "social_mirror_enable"]);
    expect(fakeBridge.callsOf("social_mirror_enable")).toEqual([{ expectedOwner: owner, collector: "42" }]);
    expect(screen.getByText("Synced 0 Stories")).toBeTruthy();
  });

  it("stays hidden while the server does not offer it", async () => {
    fakeBridge.handle("social_mirror_status", () => ({ owner, enabled: false, server: { enabled: true, allowed: false } }));
    render(<StoriesMirrorSwitch owner={owner} ownerId="42" />);
    await act(async () => {});
    expect(screen.queryByRole("switch")).toBeNull();
  });
});

describe("the per-person panel", () => {
  it("shows the follow status and counts, and reads a person's followers saved first, then live", async () => {
    const { PersonPanel } = await import("@/components/instagram/person_panel");
    fakeBridge.handle("instagram_operation", (args) =>
      args.action === "profile_people_saved"
        ? { result: { profilePeople: { people: [], saved: 0, checkedAt: null } } }
        : args.action === "profile_people"
          ? { result: { profilePeople: { people: [{ id: "7", username: "zed", name: "Zed", private: true }], saved: 1, checkedAt: 1_700_000_000 } } }
          : {},
    );
    render(
      <PersonPanel
        owner={owner}
        username="ana"
        context={{ relationship: { followsYou: true, youFollow: true }, person: { followers: 99_950, following: 12_340 } }}
        profile={null}
        updating={false}
        inboxEnabled={false}
        onOpenPerson={() => {}}
        onContext={() => {}}
        onInboxChanged={() => {}}
      />,
    );
    expect(screen.getByText("Follows you · You follow each other")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "100K followers" }));
    expect(screen.getByRole("button", { name: "12.3K following" })).toBeTruthy();
    const people = await screen.findByRole("region", { name: "@ana followers" });
    expect(await within(people).findByText("@zed · Private")).toBeTruthy();
    expect(fakeBridge.callsOf("instagram_operation")).toEqual([
      { action: "profile_people_saved", handle: "ana", list: "followers", cursor: "", expectedOwner: owner },
      { action: "profile_people", handle: "ana", list: "followers", cursor: "", expectedOwner: owner },
    ]);
    expect(screen.getByText("Enable Inbox access to load this conversation automatically.", { exact: false })).toBeTruthy();
  });
});

describe("a person's follower list", () => {
  it("loads the next saved page when scrolled within 120 pixels of its end", async () => {
    const { PersonPanel } = await import("@/components/instagram/person_panel");
    fakeBridge.handle("instagram_operation", (args) =>
      args.action === "profile_people_saved" && args.cursor === ""
        ? { result: { profilePeople: { people: [{ id: "7", username: "zed" }], saved: 2, checkedAt: 1_700_000_000, nextOffset: 1 } } }
        : args.action === "profile_people_saved"
          ? { result: { profilePeople: { people: [{ id: "8", username: "amy" }], saved: 2, checkedAt: 1_700_000_000, nextOffset: null } } }
          : {},
    );
    render(
      <PersonPanel owner={owner} username="ana" context={null} profile={null} updating={false} inboxEnabled={false} onOpenPerson={() => {}} onContext={() => {}} onInboxChanged={() => {}} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Followers" }));
    const people = await screen.findByRole("region", { name: "@ana followers" });
    expect(await within(people).findByText("@zed")).toBeTruthy();
    Object.defineProperty(people, "scrollHeight", { configurable: true, value: 1000 });
    Object.defineProperty(people, "clientHeight", { configurable: true, value: 360 });
    Object.defineProperty(people, "scrollTop", { configurable: true, writable: true, value: 500 });
    fireEvent.scroll(people);
    expect(fakeBridge.callsOf("instagram_operation")).toHaveLength(1);
    people.scrollTop = 520;
    fireEvent.scroll(people);
    expect(await within(people).findByText("@amy")).toBeTruthy();
    expect(within(people).getByText("@zed")).toBeTruthy();
    expect(fakeBridge.callsOf("instagram_operation").map((a) => a.cursor)).toEqual(["", "1"]);
    expect(within(people).queryByRole("button", { name: "More" })).toBeNull();
  });
});

describe("the page context", () => {
  function Reported() {
    const report = usePageDetailReport();
    return <InstagramPage owner={owner} onContext={report} />;
  }

  it("reaches the home view from every tab, Profile and Plan included, and is withdrawn when the page goes", async () => {
    answerPage(() => connected({ profiles: [{ id: "42", username: "me" }, { id: "5", username: "ana" }] }));
    fakeBridge.handle("instagram_plans", () => ({ plans: [] }));
    const details: unknown[] = [];
    const listen = (e: Event) => details.push((e as CustomEvent).detail);
    window.addEventListener(kPageDetailEvent, listen);
    const view = render(<Reported />);
    await waitFor(() => expect(details.at(-1)).toEqual({ viewId: "profile" }));
    fireEvent.click(screen.getByRole("tab", { name: "Plan" }));
    await waitFor(() => expect(details.at(-1)).toMatchObject({ viewId: "plan.month", window: { from: expect.any(String), to: expect.any(String) } }));
    fireEvent.click(screen.getByRole("tab", { name: "Followers" }));
    await waitFor(() => expect(details.at(-1)).toEqual({ viewId: "followers" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Find a person on Instagram" }), { target: { value: "ana" } });
    fireEvent.click(screen.getByRole("button", { name: "Fetch from Instagram" }));
    await waitFor(() => expect(details.at(-1)).toEqual({ viewId: "updates", selectedItem: { type: "instagram_account", id: "ana" } }));
    view.unmount();
    window.removeEventListener(kPageDetailEvent, listen);
    expect(details.at(-1)).toBeNull();
  });
});

describe("contact-link chips", () => {
  it("name the contact of each person row from one matcher read, and of the opened person from its own link", async () => {
    answerPage(() =>
      connected({
        profiles: [
          { id: "42", username: "me", name: "Me Myself" },
          { id: "5", username: "ana", name: "Ana", addedAt: 2 },
          { id: "6", username: "ben", name: "Ben", addedAt: 1 },
        ],
        relationships: { followers: ["5", "6"], following: [] },
      }),
    );
    fakeBridge.handle("read_desktop_contact_matches", () => ({ owner, matches: { ana: [{ id: "p-ana", name: "Ana Berg" }] }, links: { items: [] } }));
    fakeBridge.handle("instagram_contact_link", (args) =>
      args.instagramId === "5" ? { owner, link: { available: true, personId: "p-ana", person: { id: "p-ana", name: "Ana Berg" } }, sync: { accountId: "a" } } : { owner, link: null },
    );
    fakeBridge.handle("read_desktop_contacts", () => ({ owner, rows: [], hasMore: false, state: { fetchedAt: 1 } }));
    render(<InstagramPage owner={owner} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Followers" }));
    const people = await screen.findByRole("list", { name: "People" });
    await waitFor(() => expect(within(people).getByRole("button", { name: "Link @ana to a Ostrel contact" }).textContent).toBe("Contact: Ana Berg"));
    expect(within(people).getByRole("button", { name: "Link @ben to a Ostrel contact" }).textContent).toBe("Link contact");
    expect(fakeBridge.callsOf("read_desktop_contact_matches")).toEqual([{ expectedOwner: owner, kind: "instagram", keys: ["ana", "ben"], instagramIds: ["5", "6"] }]);
    // Deferred: the rows read no link of their own.
    expect(fakeBridge.callsOf("instagram_contact_link")).toEqual([]);

    fireEvent.click(within(people).getByRole("button", { name: /Ana.*@ana/ }));
    const header = (await screen.findByText("@ana · Saved updates", { exact: false })).closest("header")!;
    await waitFor(() => expect(within(header).getByRole("button", { name: "Link @ana to a Ostrel contact" }).textContent).toBe("Linked: Ana Berg"));
  });
});

// The Inbox tab's reads beside Instagram's own: nothing saved, no pause.
function answerInboxReads() {
  fakeBridge.handle("instagram_inbox_saved", () => null);
  fakeBridge.handle("instagram_inbox_view_status", () => ({ owner, pause: null }));
  fakeBridge.handle("saved_recent_interactions", () => ({ owner, inboxEnabled: true, snapshot: { rows: [] } }));
  fakeBridge.handle("instagram_thread_saved", () => null);
  fakeBridge.handle("instagram_send_status", () => ({ owner, enabled: false, connected: true }));
}

describe("the Inbox and Contacts tabs", () => {
  it("lists the read conversations and opens one", async () => {
    answerInboxReads();
    fakeBridge.handle("instagram_operation", (args) =>
      args.action === "status"
        ? { ...connected(), result: { inboxEnabled: true } }
        : args.action === "inbox"
          ? { result: { inboxEnabled: true, threads: [{ participants: [{ id: "5", username: "ana", name: "Ana P" }], lastAt: Date.now() / 1000 - 120, lastFromThem: true }] } }
          : args.action === "profile_thread"
            ? { result: { thread: { ownerId: "42", messages: [{ id: "m1", senderId: "5", publishedAt: "2026-12-18T10:00:00Z", text: "Hello there" }] } } }
            : connected(),
    );
    fakeBridge.handle("social_mirror_status", () => null);
    fakeBridge.handle("instagram_relationships_sync_status", () => null);
    render(<InstagramPage owner={owner} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Inbox" }));
    const list = await screen.findByRole("list", { name: "Instagram conversations" });
    expect(within(list).getByText("Sent you a message", { exact: false })).toBeTruthy();
    fireEvent.click(within(list).getByRole("button", { name: /Ana P/ }));
    expect(await screen.findByText("Hello there")).toBeTruthy();
    expect(fakeBridge.callsOf("instagram_operation")).toContainEqual({ action: "inbox", handle: null, automatic: true, expectedOwner: owner });
    fireEvent.click(screen.getByRole("button", { name: "Back to conversations" }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Search conversations and messages" }), { target: { value: "HÉL" } });
    const hits = screen.getByLabelText("Messages that match");
    expect(within(hits).getByRole("button", { name: /@ana · .* · Hello there/ })).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox", { name: "Search conversations and messages" }), { target: { value: "zz" } });
    expect(screen.getByText("No messages match in conversations opened here.")).toBeTruthy();
  });

  it("names conversations by the contacts the Instagram matcher finds, and says so in the conversation", async () => {
    answerInboxReads();
    const now = Date.now() / 1000;
    fakeBridge.handle("instagram_operation", (args) =>
      args.action === "status"
        ? { ...connected(), result: { inboxEnabled: true } }
        : args.action === "inbox"
          ? {
              result: {
                inboxEnabled: true,
                threads: [
                  { participants: [{ id: "5", username: "ana", name: "Ana P" }], lastAt: now - 60, lastFromThem: true },
                  { participants: [{ id: "6", username: "ben", name: "Ben B" }], lastAt: now - 120, lastFromThem: false },
                ],
              },
            }
          : args.action === "profile_thread"
            ? { result: { thread: { ownerId: "42", messages: [] } } }
            : connected(),
    );
    fakeBridge.handle("read_desktop_contact_matches", () => ({
      owner,
      matches: { ana: [{ id: "p-ana", name: "Ana Berg" }], ben: [{ id: "p1", name: "Ben One" }, { id: "p2", name: "Ben Two" }] },
      links: { items: [] },
    }));
    fakeBridge.handle("social_mirror_status", () => null);
    fakeBridge.handle("instagram_relationships_sync_status", () => null);
    render(<InstagramPage owner={owner} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Inbox" }));
    const list = await screen.findByRole("list", { name: "Instagram conversations" });
    await waitFor(() => expect(within(list).getAllByRole("button").map((b) => b.querySelector(".os-row-title")?.textContent)).toEqual(["Ana Berg", "Ben B"]));
    fireEvent.change(screen.getByRole("searchbox", { name: "Search conversations and messages" }), { target: { value: "berg" } });
    expect(within(screen.getByRole("list", { name: "Instagram conversations" })).getAllByRole("button")).toHaveLength(1);
    fireEvent.click(within(screen.getByRole("list", { name: "Instagram conversations" })).getByRole("button", { name: /Ana Berg/ }));
    const ana = await screen.findByRole("region", { name: "Instagram conversation with Ana Berg" });
    expect(within(ana).getByText("@ana · Ostrel contact")).toBeTruthy();
    // Found by user name alone: no link chip.
    expect(within(ana).queryByRole("button", { name: "Link @ana to a Ostrel contact" })).toBeNull();
    fireEvent.click(within(ana).getByRole("button", { name: "Back to conversations" }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Search conversations and messages" }), { target: { value: "" } });
    fireEvent.click(within(screen.getByRole("list", { name: "Instagram conversations" })).getByRole("button", { name: /Ben B/ }));
    const ben = await screen.findByRole("region", { name: "Instagram conversation with Ben B" });
    expect(within(ben).getByText("@ben · Multiple contact matches")).toBeTruthy();
    expect(within(ben).getByRole("button", { name: "Link @ben to a Ostrel contact" }).textContent).toBe("Multiple contact matches");
    expect(fakeBridge.callsOf("read_desktop_contact_matches")).toEqual([{ expectedOwner: owner, kind: "instagram", keys: ["ana", "ben"], instagramIds: ["5", "6"] }]);
  });

  it("marks an owed reply with its waiting badge, says when the saved activity was checked, and opens the conversation with its picture", async () => {
    answerInboxReads();
    const now = Date.now() / 1000;
    fakeBridge.handle("instagram_inbox_view_status", () => ({ owner, pause: { reason: "rate_limit", retryAt: now + 3_600 } }));
    fakeBridge.handle("saved_recent_interactions", () => ({
      owner,
      inboxEnabled: true,
      snapshot: {
        checkedAt: Date.UTC(2026, 11, 18, 9, 5) / 1000,
        rows: [
          { peer: "5", username: "ana", lastAt: now - 7_200, lastFromMe: false },
          { peer: "6", username: "ben", lastAt: now - 60, lastFromMe: true },
        ],
      },
    }));
    fakeBridge.handle("reply_owed_list", () => ({ owner, items: [{ threadId: "t5", source: "instagram", peer: "5", receivedAt: now - 7_200 }] }));
    fakeBridge.handle("instagram_thread_saved", () => ({ ownerId: "42", messages: [{ id: "m1", senderId: "5", publishedAt: new Date((now - 7_200) * 1000).toISOString(), text: "Lunch?" }] }));
    fakeBridge.handle("instagram_operation", (args) => (args.action === "status" ? { ...connected(), result: { inboxEnabled: true } } : connected()));
    fakeBridge.handle("social_mirror_status", () => null);
    fakeBridge.handle("instagram_relationships_sync_status", () => null);
    render(<InstagramPage owner={owner} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Inbox" }));
    const list = await screen.findByRole("list", { name: "Instagram conversations" });
    const ana = await within(list).findByRole("button", { name: /^ana/ });
    await waitFor(() => expect(within(ana).getByText(/^Needs reply · /)).toBeTruthy());
    expect(ana.classList.contains("os-ig-reply-owed")).toBe(true);
    const ben = within(list).getByRole("button", { name: /^ben/ });
    expect(within(ben).queryByText(/Needs reply/)).toBeNull();
    expect(ben.classList.contains("os-ig-reply-owed")).toBe(false);
    const footer = screen.getByText(/Search covers names and conversations opened here\./);
    expect(footer.textContent).toMatch(/^Saved Dec 18, \d{1,2}:05 [AP]M\. Search covers/);
    // Paused: nothing is read from Instagram.
    expect(fakeBridge.callsOf("instagram_operation").map((c) => c.action)).not.toContain("inbox");
    fireEvent.click(ana);
    const pane = await screen.findByRole("region", { name: "Instagram conversation with @ana" });
    const avatar = within(within(pane).getByRole("banner")).getByRole("img", { name: "@ana profile photo" });
    expect(avatar.style.width).toBe("44px");
    // The saved copy opens; the conversation is not read while paused.
    expect(await within(pane).findByText("Lunch?")).toBeTruthy();
    await act(async () => undefined);
    expect(fakeBridge.callsOf("instagram_operation").map((c) => c.action)).not.toContain("profile_thread");
    expect(within(pane).queryByText("Instagram did not return messages for this conversation.")).toBeNull();
    expect(within(pane).getByText(/^You haven’t replied for/)).toBeTruthy();
    expect(within(pane).getByRole("button", { name: "Reply to @ana…" })).toBeTruthy();
  });

  it("opens a contact's Instagram username on Posts & Stories", async () => {
    answerPage(() => connected());
    fakeBridge.handle("read_desktop_contacts", (args) => ({ owner, rows: [{ id: "p1", name: "Dana Reyes", instagram_usernames: ["dana.r"] }], hasMore: false, state: { fetchedAt: 1 }, args }));
    render(<InstagramPage owner={owner} />);
    fireEvent.click(await screen.findByRole("tab", { name: "Contacts" }));
    fireEvent.click(await screen.findByRole("button", { name: "@dana.r" }));
    expect(await screen.findByText("@dana.r · Saved updates")).toBeTruthy();
    expect(fakeBridge.callsOf("read_desktop_contacts")[0]).toMatchObject({ query: "", offset: 0, instagramOnly: true, instagramUsername: null });
  });
});
