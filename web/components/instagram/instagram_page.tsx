"use client";

// The Instagram page: the local connector's set-up and sign-in, the owner's
// account card and tabs, and the reads that keep the saved view fresh while
// it is shown. Every Instagram read goes through the window's request line.

import { StatusLine } from "@/components/instagram/alert_line";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { invoke, isDesktop } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { addListeners } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { useDeveloperMode } from "@/components/settings/developer_mode";
import { usePageClock, useTicking } from "@/components/records/page_clock";
import { instagramQueue } from "@/components/instagram/request_queue";
import { Feed } from "@/components/instagram/feed";
import { InstagramPicture } from "@/components/instagram/pictures";
import { findHandle, shownErrorText } from "@/components/instagram/instagram_text";
import { feedUpdates, isLive, shownTime, type InstagramAnswer, type Profile } from "@/components/instagram/instagram_answer";
import { ScanCard } from "@/components/instagram/scan_card";
import { PeopleList, type PeopleListKind } from "@/components/instagram/people_lists";
import { UnfollowedTab } from "@/components/instagram/unfollowed_tab";
import { SavedItems } from "@/components/instagram/saved_items";
import { MirrorSwitches } from "@/components/instagram/mirror_switches";
import { PersonPanel, type ProfileContext } from "@/components/instagram/person_panel";
import { InstagramContactsCard } from "@/components/instagram/contacts_card";
import { InstagramInboxTab } from "@/components/instagram/inbox_tab";
import { PlansView, type PlanContext } from "@/components/instagram/plans_tab";
import "@/components/instagram/instagram.css";
import { useAlive } from "@/components/readers/reader_data";
import { InstagramContactLinkDialog } from "@/components/people/instagram_link_dialog";
import { validInstagramId, validInstagramUsername } from "@/components/people/people_names";

export const InstagramTexts = {
  readFailed: "Instagram could not complete this read. Previous results are preserved.",
  refreshSentence: "Visible profiles refresh automatically every five minutes. Failed reads back off; saved content stays available.",
  setupFailed: "Could not install the pinned local client. Check Python 3 and your connection, then retry.",
  signInFailed: "Instagram sign-in could not open.",
  signInStarted: "Finish signing in in the local Terminal window. Your password and two-factor code stay on this computer. Then check the connection below.",
} as const;

export const kTabs = [
  ["profile", "Profile"],
  ["plan", "Plan"],
  ["updates", "Posts & Stories"],
  ["followers", "Followers"],
  ["following", "Following"],
  ["unfollowers", "Unfollowed you"],
  ["profiles", "Saved people"],
  ["contacts", "Contacts"],
  ["saves", "Saves"],
  ["inbox", "Inbox"],
] as const;
export type TabId = (typeof kTabs)[number][0];

const kFindTabs: ReadonlySet<TabId> = new Set(["updates", "followers", "following", "profiles", "saves"]);
const kRefreshTabs: ReadonlySet<TabId> = new Set(["profile", "plan", "updates"]);

export interface InstagramPageContext {
  viewId: string;
  selectedItem?: { type: "instagram_account"; id: string };
}

function clockTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" });
}

// The notice after a read of a person's updates.
export function updatesNotice(result: NonNullable<InstagramAnswer["result"]>, handle: string | null): string | null {
  if (typeof result.checkedAt === "number") {
    const who = result.username ? `@${result.username}` : handle ? `@${handle}` : "your account";
    const parts = [`Checked ${who} at ${clockTime(result.checkedAt)}.`];
    parts.push(typeof result.postsReturned === "number" ? `${result.postsReturned} recent posts returned.` : "Posts could not refresh; previous posts are kept.");
    parts.push(typeof result.storiesReturned === "number" ? `${result.storiesReturned} current Stories returned.` : "Stories could not refresh; previous unexpired Stories are kept.");
    if (result.errors?.relationship) parts.push("Follow status could not refresh; the last verified status is kept.");
    return parts.join(" ");
  }
  if (result.postsReturned === 0) return "Instagram returned no posts for this read. Previous posts are preserved; this does not establish that the profile has no posts.";
  return null;
}

const kValidHandle = /^[A-Za-z0-9_.]{1,30}$/;

// What the page tells its host: the tab and the selected person, or the
// Profile and Plan tabs' own context.
export type InstagramViewContext = InstagramPageContext | PlanContext;

export function InstagramPage({ owner, onContext }: { owner: string | null; onContext?(context: InstagramViewContext): void }) {
  return <InstagramView key={owner ?? ""} owner={owner} onContext={onContext} />;
}

function InstagramView({ owner, onContext }: { owner: string | null; onContext?(context: InstagramViewContext): void }) {
  const developer = useDeveloperMode();
  const clock = usePageClock();
  const now = useTicking(30_000);
  const [answer, setAnswer] = useState<InstagramAnswer | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [tab, setTab] = useState<TabId>("profile");
  const [person, setPerson] = useState<string | null>(null);
  const [find, setFind] = useState("");
  const [username, setUsername] = useState("");
  const [signInStarted, setSignInStarted] = useState(false);
  const [updating, setUpdating] = useState<string | null>(null);
  const [contexts, setContexts] = useState<Record<string, ProfileContext>>({});
  const [inboxEnabled, setInboxEnabled] = useState(false);
  const shown = useAlive();
  const automatic = useRef(false);
  const remembered = useRef<string | null>(null);
  const personRef = useRef(person);
  personRef.current = person;
  const busyRef = useRef(busy);
  busyRef.current = busy;


  const read = useCallback(
    async (action: string, handle: string | null = null, auto = false): Promise<void> => {
      if (!owner && action !== "status") return;
      if (auto) {
        if (automatic.current) {
          if (action === "updates" && handle) remembered.current = handle;
          return;
        }
        automatic.current = true;
      } else {
        setBusy(true);
        setError(null);
        setNotice(null);
      }
      if (action === "updates") setUpdating(handle);
      const guard = () => shown.current && (!auto || action !== "updates" || !handle || personRef.current === handle);
      try {
        const got = await instagramQueue().run<InstagramAnswer>(
          { action, handle, ...(auto ? { automatic: true, expectedOwner: owner } : {}) },
          guard,
        );
        if (!shown.current || got.refreshSkipped) return;
        if (auto) setError(null);
        setAnswer(got);
        if (typeof got.result?.inboxEnabled === "boolean") setInboxEnabled(got.result.inboxEnabled);
        const context = got.result?.profileContext;
        if (context && typeof context.username === "string") {
          const key = context.username.toLowerCase();
          setContexts((all) => ({ ...all, [key]: context as ProfileContext }));
        }
        if (action === "import_preview" && typeof got.result?.profilesImported === "number") {
          setNotice(`Imported ${got.result.profilesImported} profiles and ${got.result.updatesImported ?? 0} updates into this computer’s saved Instagram view.`);
        } else if (action === "updates" && got.result && !auto) {
          setNotice(updatesNotice(got.result, handle));
        }
      } catch (e) {
        if (shown.current) setError(failureText(e).trim() || InstagramTexts.readFailed);
      } finally {
        if (auto) automatic.current = false;
        else setBusy(false);
        if (action === "updates") setUpdating(null);
        const next = remembered.current;
        remembered.current = null;
        if (auto && next && next === personRef.current && shown.current) void read("updates", next, true);
      }
    },
    [owner],
  );

  // The first status read.
  useEffect(() => {
    if (owner && isDesktop()) void read("status");
  }, [owner, read]);

  const connected = answer?.connected === true;
  const ownerName = answer?.cache?.owner ?? null;
  const refreshHandle = tab === "updates" && person && person.toLowerCase() !== ownerName?.toLowerCase() ? person : null;

  // Background refresh of the shown person (or the owner's account).
  useEffect(() => {
    if (!connected || busy || !kRefreshTabs.has(tab)) return;
    const tick = () => {
      if (document.visibilityState === "hidden") return;
      void read("updates", refreshHandle, true);
    };
    tick();
    const timer = window.setInterval(tick, 30_000);
    const stop = addListeners([
      [window, "focus", tick],
      [document, "visibilitychange", tick],
    ]);
    return () => {
      window.clearInterval(timer);
      stop();
    };
  }, [connected, busy, tab, refreshHandle, read]);

  // The selected person's stored context.
  useEffect(() => {
    if (!connected || tab !== "updates" || !person) return;
    void instagramQueue()
      .run<InstagramAnswer>({ action: "profile_context", handle: person, expectedOwner: owner }, () => shown.current && personRef.current === person)
      .then((got) => {
        const context = got.result?.profileContext;
        if (!got.refreshSkipped && context && shown.current) setContexts((all) => ({ ...all, [person.toLowerCase()]: context as ProfileContext }));
      })
      .catch(() => undefined);
  }, [connected, tab, person, owner]);

  // The host learns what is shown.
  useEffect(() => {
    if (!onContext || tab === "profile" || tab === "plan") return;
    onContext({
      viewId: tab,
      ...(tab === "updates" && person && kValidHandle.test(person) ? { selectedItem: { type: "instagram_account" as const, id: person } } : {}),
    });
  }, [onContext, tab, person]);

  const openPerson = useCallback(
    (handle: string) => {
      setPerson(handle);
      setFind(handle);
      setTab("updates");
      void read("updates", handle);
    },
    [read],
  );

  const quietStatus = useCallback(() => {
    void instagramQueue()
      .run<InstagramAnswer>({ action: "status", handle: null }, () => shown.current)
      .then((got) => {
        if (shown.current && got.connected) setAnswer(got);
      })
      .catch(() => undefined);
  }, []);

  const submitFind = (event: FormEvent) => {
    event.preventDefault();
    const handle = findHandle(find);
    if (handle) openPerson(handle);
  };

  const setup = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke("instagram_setup", {});
      setBusy(false);
      await read("status");
    } catch (e) {
      const text = failureText(e);
      setError(text.startsWith("Instagram needs") ? text : InstagramTexts.setupFailed);
      setBusy(false);
    }
  };

  const signIn = async () => {
    const name = username.trim().replace(/^@/, "");
    if (!owner || !name) return;
    setError(null);
    try {
      await invoke("instagram_sign_in", { expectedOwner: owner, username: name });
      setSignInStarted(true);
      setNotice(InstagramTexts.signInStarted);
    } catch (e) {
      setError(failureText(e).trim() || InstagramTexts.signInFailed);
    }
  };

  const cache = answer?.cache ?? null;
  const profiles = cache?.profiles ?? [];
  const updates = cache?.updates ?? [];

  const card = !answer ? (
    signInCard()
  ) : answer.setupUnavailable ? (
    <section className="os-card">
      <h2 className="os-card-title">Instagram isn’t available on this computer yet</h2>
      <p className="os-muted">{answer.setupUnavailable}</p>
      <Button variant="outline" disabled={busy} onClick={() => void read("status")}>
        Check again
      </Button>
    </section>
  ) : answer.setupRequired ? (
    <section className="os-card">
      <h2 className="os-card-title">Set up the local connector</h2>
      <p className="os-muted">
        Installs the inspected Instagram client in a separate Python environment. Your session and downloaded updates stay in Ostrel’s private storage on this
        computer.
      </p>
      <Button disabled={busy} onClick={() => void setup()}>
        {busy ? "Setting up…" : "Set up Instagram"}
      </Button>
    </section>
  ) : connected ? null : (
    signInCard()
  );

  function signInCard() {
    return (
      <section className="os-card" aria-label="Connect your Instagram session">
        <h2 className="os-card-title">Connect your Instagram session</h2>
        <p className="os-muted">Sign in on this computer. Your Instagram session stays here; your password is entered only in the local sign-in window.</p>
        <label className="os-field">
          <span>Your Instagram username</span>
          <input value={username} maxLength={30} onChange={(e) => setUsername(e.target.value)} />
        </label>
        <div className="os-row">
          <Button disabled={busy || !isDesktop() || !owner || !username.trim().replace(/^@/, "")} onClick={() => void signIn()}>
            Sign in to Instagram
          </Button>
          {signInStarted ? (
            <Button variant="outline" disabled={busy} onClick={() => void read("verify")}>
              Check connection
            </Button>
          ) : null}
          <Button variant="outline" disabled={busy || !owner} onClick={() => void read("import")}>
            {busy ? "Checking…" : "Choose private session"}
          </Button>
        </div>
      </section>
    );
  }

  return (
    <div className="os-ig-page">
      <header className="os-page-header">
        <h1 className="os-section-heading">Instagram</h1>
        <p className="os-muted">Your account, your people, connected to Ostrel.</p>
        {connected ? <p className="os-muted">{InstagramTexts.refreshSentence}</p> : null}
        <span className="os-chip">On this computer</span>
      </header>
      {error ? (
        <p role="alert" className="os-alert">
          {shownErrorText(error, developer)}
        </p>
      ) : null}
      <StatusLine text={notice} />
      {answer && !connected ? (
        <InstagramContactsCard owner={owner} onChoose={(username) => setNotice(`Connect Instagram to view @${username}.`)} />
      ) : null}
      {card}
      {connected && cache ? (
        <>
          <OwnerCard
            owner={owner}
            answer={answer!}
            now={now}
            busy={busy}
            developer={developer}
            onVerify={() => void read("verify")}
            onMine={() => {
              if (!ownerName) return;
              openPerson(ownerName);
            }}
            onImportPreview={() => void read("import_preview")}
          />
          <div role="tablist" aria-label="Instagram" className="os-tabs">
            {kTabs.map(([id, label]) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
                {label}
              </button>
            ))}
          </div>
          {kFindTabs.has(tab) ? (
            <form className="os-row" onSubmit={submitFind}>
              <input aria-label="Find a person on Instagram" placeholder="Find a person on Instagram…" maxLength={31} value={find} onChange={(e) => setFind(e.target.value)} />
              <Button type="submit" disabled={busy || !findHandle(find)}>
                Fetch from Instagram
              </Button>
            </form>
          ) : null}
          {tab === "updates" ? (
            <section aria-label="Posts & Stories">
              {person ? (
                <PersonHeader
                  owner={owner}
                  person={person}
                  profile={profiles.find((p) => p.username?.toLowerCase() === person.toLowerCase()) ?? null}
                  checkedAt={cache.reads?.[person.toLowerCase()]?.checkedAt ?? null}
                  busy={busy}
                  updating={updating === person}
                  onRefresh={() => void read("updates", person)}
                  onClear={() => setPerson(null)}
                />
              ) : null}
              {person && owner && person.toLowerCase() !== ownerName?.toLowerCase() ? (
                <PersonPanel
                  key={person.toLowerCase()}
                  owner={owner}
                  username={person}
                  context={contexts[person.toLowerCase()] ?? null}
                  profile={profiles.find((p) => p.username?.toLowerCase() === person.toLowerCase()) ?? null}
                  updating={updating === person}
                  inboxEnabled={inboxEnabled}
                  onOpenPerson={openPerson}
                  onContext={(context) => setContexts((all) => ({ ...all, [person.toLowerCase()]: context }))}
                  onInboxChanged={setInboxEnabled}
                />
              ) : null}
              <Feed
                owner={owner}
                updates={updates}
                now={Math.max(now, clock.now())}
                person={person}
                onOpenPerson={openPerson}
                onCounts={(id, counts) =>
                  setAnswer((a) =>
                    a?.cache ? { ...a, cache: { ...a.cache, updates: (a.cache.updates ?? []).map((u) => (u.id === id ? { ...u, ...counts } : u)) } } : a,
                  )
                }
              />
            </section>
          ) : tab === "followers" || tab === "following" || tab === "profiles" ? (
            <PeopleList
              key={tab}
              owner={owner}
              list={tab as PeopleListKind}
              answer={answer!}
              now={now}
              busy={busy}
              onOpen={(handle) => {
                setFind(handle);
                setPerson(handle);
                setTab("updates");
              }}
              onRefresh={openPerson}
              onScanPass={quietStatus}
            />
          ) : tab === "unfollowers" ? (
            <UnfollowedTab owner={owner} answer={answer!} busy={busy} onOpen={openPerson} onScanPass={quietStatus} />
          ) : tab === "saves" ? (
            <SavedItems owner={owner} personId={null} />
          ) : (tab === "profile" || tab === "plan") && owner && ownerName && cache.ownerId ? (
            <PlansView
              owner={owner}
              account={cache.ownerId}
              username={ownerName}
              updates={updates}
              view={tab}
              now={Math.max(now, clock.now())}
              onOpenPerson={openPerson}
              onOpenOwner={() => openPerson(ownerName)}
              onContext={onContext}
            />
          ) : tab === "inbox" && owner ? (
            <InstagramInboxTab owner={owner} />
          ) : tab === "contacts" ? (
            <InstagramContactsCard owner={owner} onChoose={openPerson} />
          ) : // Profile and Plan wait for the owner's account id and username.
          null}
          {developer ? (
            <details>
              <summary>Instagram diagnostics</summary>
              <p>
                Cached profiles: {profiles.length} · Cached updates: {updates.length}
              </p>
              <pre>{JSON.stringify({ scans: cache.scans ?? null, read: person ? (cache.reads?.[person.toLowerCase()] ?? null) : null }, null, 2)}</pre>
            </details>
          ) : null}
        </>
      ) : null}
      {busy ? <p className="os-muted">Reading Instagram… Your previous results remain available.</p> : null}
      <p className="os-muted os-ig-closing">
        Local pilot · Stories stay on this computer unless you turn on Show Stories on your phone; followers and unfollowers sync to your Ostrel account while that
        sync is on. Reads do not send explicit Story seen receipts; Instagram may still record account access. Expired Stories are hidden.
      </p>
    </div>
  );
}

function countText(n: number | null | undefined, word: string): string {
  return `${typeof n === "number" ? n.toLocaleString("en-US") : "—"} ${word}`;
}

function OwnerCard({
  owner,
  answer,
  now,
  busy,
  developer,
  onVerify,
  onMine,
  onImportPreview,
}: {
  owner: string | null;
  answer: InstagramAnswer;
  now: number;
  busy: boolean;
  developer: boolean;
  onVerify(): void;
  onMine(): void;
  onImportPreview(): void;
}) {
  const cache = answer.cache ?? {};
  const me: Profile | null = (cache.profiles ?? []).find((p) => p.id === cache.ownerId) ?? null;
  const name = cache.owner ?? "";
  const mine = (cache.updates ?? []).filter((u) => u.author?.toLowerCase() === name.toLowerCase());
  const hasStory = mine.some((u) => u.kind === "story" && u.expiresAt && isLive(u, now));
  const posts = feedUpdates(mine, now, null).filter((u) => u.kind !== "story").length;
  return (
    <section className="os-card os-ig-owner" aria-label="Your Instagram account">
      <span className={hasStory ? "os-ig-ring" : undefined} aria-label={hasStory ? "Your account has available Stories" : "Your account avatar"}>
        <InstagramPicture url={me?.avatar} avatar alt="" />
      </span>
      <div>
        <h2 className="os-card-title">{me?.name || name}</h2>
        <p className="os-muted">@{name} · Your account</p>
        <p className="os-muted">
          {countText(me?.followers, "followers")} · {countText(me?.following, "following")} · {posts} posts loaded
        </p>
      </div>
      <div className="os-row">
        <Button variant="outline" disabled={busy} onClick={onVerify}>
          Refresh profile
        </Button>
        <Button variant="outline" disabled={busy} onClick={onMine}>
          Refresh my posts & Stories
        </Button>
        {developer ? (
          <Button variant="ghost" disabled={busy} onClick={onImportPreview}>
            Import saved preview
          </Button>
        ) : null}
      </div>
      {typeof cache.ownerId === "string" && /^[0-9]{1,30}$/.test(cache.ownerId) ? <MirrorSwitches owner={owner} ownerId={cache.ownerId} /> : null}
    </section>
  );
}

function PersonHeader({
  owner,
  person,
  profile,
  checkedAt,
  busy,
  updating,
  onRefresh,
  onClear,
}: {
  owner: string | null;
  person: string;
  profile: Profile | null;
  checkedAt: number | null;
  busy: boolean;
  updating: boolean;
  onRefresh(): void;
  onClear(): void;
}) {
  return (
    <header className="os-card os-ig-person">
      <InstagramPicture url={profile?.avatar} avatar alt="" />
      <div>
        <h2 className="os-card-title">{profile?.name || `@${person}`}</h2>
        <p className="os-muted">
          @{person} · {checkedAt ? `Checked ${shownTime(checkedAt)}` : "Saved updates"}
          {updating ? " · Updating profile…" : ""}
        </p>
      </div>
      <div className="os-row">
        {validInstagramId(profile?.id) && validInstagramUsername(profile?.username) ? (
          <InstagramContactLinkDialog owner={owner} instagramId={profile.id} username={profile.username} />
        ) : null}
        <Button variant="outline" disabled={busy} onClick={onRefresh}>
          Refresh posts & Stories
        </Button>
        <Button variant="ghost" onClick={onClear}>
          Show everyone
        </Button>
      </div>
    </header>
  );
}
