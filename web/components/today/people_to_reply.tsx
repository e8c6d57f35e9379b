"use client";

// Today's "People to reply to": who waits on the owner, grouped by person,
// with search and filters for long lists, snoozes, hides and the reply panel.

import { useEffect, useMemo, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { dispatchPageEvent, PageEvents } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { ContactAvatar } from "@/components/readers/reader_parts";
import { choosePicture, pictureKey, pictureSourceOf, useSourcePictures, type SourcePicture } from "@/components/readers/source_avatars";
import { opensInItsApp } from "@/components/readers/source_files";
import { ReplyDraftPanel } from "@/components/replies/reply_draft_panel";
import { notifyRepliesChanged, useAutoDraftRunner, watchRepliesOwed } from "@/components/replies/replies_watch";
import {
  formatHandle,
  groupReplies,
  isSnoozed,
  searchReplies,
  SOURCE_LABELS,
  splitKnown,
  waitingBadge,
  type ReplyGroup,
  type ReplyItem,
} from "@/components/replies/replies_owed";
import { joinNames } from "@/components/inbox/inbox_rows";
import { addHandleText, linkSlot, type LinkedContact } from "@/components/today/link_seam";

const FILTERS = [
  ["all", "All"],
  ["known", "People you know"],
  ["unknown", "Unknown"],
  ["messages", "iMessage"],
  ["whatsapp", "WhatsApp"],
  ["instagram", "Instagram"],
  ["draft", "Draft ready"],
] as const;

const kFailed = "That did not work. Try again.";

function openSettings(section: string) {
  dispatchPageEvent(PageEvents.openWorkspaceSettings, { section });
}

// The local picture of a group's sender: the first of its threads (Instagram
// threads are never looked up) whose handle the avatar store has a picture
// for, preferring the thread's own app.
export function senderPicture(group: ReplyGroup, pictures: Record<string, SourcePicture[]>): string | null {
  for (const item of group.items) {
    if (item.source === "instagram") continue;
    const key = pictureKey(item.key) ?? pictureKey(item.peer);
    const picture = key ? choosePicture(pictures[key], pictureSourceOf(item.source)) : null;
    if (picture) return picture;
  }
  return null;
}

export function PeopleToReply({ owner, nowMs, contactPhotos }: { owner: string; nowMs: number; contactPhotos?: Record<string, string> | null }) {
  const { list } = watchRepliesOwed(owner);
  // The page's background drafting of owed replies starts here.
  useAutoDraftRunner(owner, list);
  const [sync, setSync] = useState<Record<string, boolean> | null>(null);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState("all");
  const [showAllKnown, setShowAllKnown] = useState(false);
  const [unknownOpen, setUnknownOpen] = useState(false);
  const [showAllUnknown, setShowAllUnknown] = useState(false);
  const [snoozedOpen, setSnoozedOpen] = useState(false);
  const [note, setNote] = useState("");

  useEffect(() => {
    invoke<{ owner?: string; sources?: Record<string, { enabled?: boolean }> }>("interaction_sync_status", { expectedOwner: owner }).then(
      (answer) => {
        if (answer?.owner !== owner) return;
        const on: Record<string, boolean> = {};
        for (const [app, value] of Object.entries(answer.sources ?? {})) on[app] = value?.enabled === true;
        setSync(on);
      },
      () => setSync({}),
    );
  }, [owner]);

  const items = list?.items ?? [];
  const groups = useMemo(() => groupReplies(items, nowMs), [items, nowMs]);
  const pictureKeys = useMemo(
    () => items.filter((item) => item.source !== "instagram").map((item) => pictureKey(item.key) ?? pictureKey(item.peer)).filter((k): k is string => k !== null),
    [items],
  );
  const pictures = useSourcePictures(owner, pictureKeys);
  const snoozed = items.filter((item) => isSnoozed(item, nowMs));
  const hidden: string[] = Array.isArray((list as { hidden?: unknown } | null)?.hidden) ? ((list as unknown as { hidden: string[] }).hidden) : [];

  if (groups.length === 0) {
    const apps = (["messages", "whatsapp", "instagram"] as const).filter((app) => sync?.[app]).map((app) => SOURCE_LABELS[app]);
    return (
      <section className="os-card" aria-label="People to reply to">
        <h2 className="os-card-title">You’re all caught up</h2>
        {apps.length > 0 ? (
          <p className="os-muted">
            Nobody is waiting on a reply in {joinNames(apps)}.{snoozed.length > 0 ? ` ${snoozed.length} snoozed.` : ""}
          </p>
        ) : (
          <>
            <p className="os-muted">Turn on “Update Ostrel contacts” for iMessage, WhatsApp or Instagram so Ostrel can show who is waiting on you.</p>
            <Button variant="outline" size="sm" onClick={() => openSettings("permissions")}>
              Open Local app access
            </Button>
          </>
        )}
      </section>
    );
  }

  const searching = groups.length > 5 && (query.trim() !== "" || filter !== "all");
  const { known, unknown } = splitKnown(groups);
  const row = (group: ReplyGroup) => (
    <ReplyGroupRow
      key={group.key}
      owner={owner}
      group={group}
      photo={group.personId ? contactPhotos?.[group.personId] ?? null : null}
      picture={senderPicture(group, pictures)}
      nowMs={nowMs}
      onNote={setNote}
    />
  );
  return (
    <section className="os-card" aria-label="People to reply to">
      <header className="os-card-head">
        <h2 className="os-card-title">
          People to reply to <span className="os-count">{groups.length}</span>
        </h2>
        <Button variant="ghost" size="sm" onClick={() => openSettings("reply-suggestions")}>
          Reply settings
        </Button>
      </header>
      <p className="os-muted">Message text stays hidden until you open a reply.</p>
      {note ? <p role="status" className="os-status-line">{note}</p> : null}
      {groups.length > 5 ? (
        <>
          <input
            type="search"
            aria-label="Search people to reply to"
            placeholder="Search by name, number or app"
            maxLength={80}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          <div role="group" aria-label="Filter people to reply to" className="os-chip-row">
            {FILTERS.filter(([id]) => id === filter || id === "all" || searchReplies(groups, "", id).length > 0).map(([id, label]) => (
              <button key={id} type="button" className="os-chip" aria-pressed={filter === id} onClick={() => setFilter(id)}>
                {label}
              </button>
            ))}
          </div>
        </>
      ) : null}
      {searching ? (
        (() => {
          const matching = searchReplies(groups, query, filter);
          return (
            <div aria-label="Matching people">
              <h3 className="os-section-label">Matching people</h3>
              {matching.length === 0 ? <p className="os-muted">No one waiting matches.</p> : matching.map(row)}
            </div>
          );
        })()
      ) : (
        <>
          {known.length > 0 ? (
            <div>
              <h3 className="os-section-label">People you know</h3>
              {(showAllKnown ? known : known.slice(0, 5)).map(row)}
              {known.length > 5 ? (
                <Button variant="ghost" size="sm" onClick={() => setShowAllKnown(!showAllKnown)}>
                  {showAllKnown ? "Show fewer" : `Show all ${known.length}`}
                </Button>
              ) : null}
            </div>
          ) : null}
          {unknown.length > 0 ? (
            <div>
              {known.length > 0 ? (
                <button type="button" className="os-section-toggle" aria-expanded={unknownOpen} onClick={() => setUnknownOpen(!unknownOpen)}>
                  Unknown numbers <span className="os-count">{unknown.length}</span>
                </button>
              ) : (
                <h3 className="os-section-label">
                  Unknown numbers <span className="os-count">{unknown.length}</span>
                </h3>
              )}
              {known.length === 0 || unknownOpen ? (
                <>
                  {(showAllUnknown ? unknown : unknown.slice(0, 5)).map(row)}
                  {unknown.length > 5 && !showAllUnknown ? (
                    <Button variant="ghost" size="sm" onClick={() => setShowAllUnknown(true)}>
                      Show all {unknown.length} unknown
                    </Button>
                  ) : null}
                </>
              ) : null}
            </div>
          ) : null}
        </>
      )}
      {snoozed.length > 0 ? (
        <div>
          <button type="button" className="os-section-toggle" onClick={() => setSnoozedOpen(!snoozedOpen)}>
            {snoozed.length} snoozed · {snoozedOpen ? "Hide" : "Show"}
          </button>
          {snoozedOpen
            ? snoozed.map((item) => (
                <div key={item.threadId} className="os-list-row">
                  <span>
                    {item.name || item.contactName || formatHandle(item.peer)} · {SOURCE_LABELS[item.source] ?? item.source} · until{" "}
                    {new Date((item.snoozeUntil ?? 0) * 1000).toLocaleDateString()}
                  </span>
                  <Button
                    variant="ghost"
                    size="sm"
                    onClick={() =>
                      invoke("reply_snooze", { expectedOwner: owner, threadId: item.threadId, until: null }).then(notifyRepliesChanged, (e) =>
                        setNote(failureText(e).trim() || kFailed),
                      )
                    }
                  >
                    Unsnooze
                  </Button>
                </div>
              ))
            : null}
        </div>
      ) : null}
      {hidden.length > 0 ? <HiddenNumbers owner={owner} keys={hidden} onNote={setNote} /> : null}
      {groups.some((g) => g.local) ? (
        <p className="os-muted">People who are not Ostrel contacts, and names from Contacts or Messages, stay on this computer.</p>
      ) : null}
    </section>
  );
}

function HiddenNumbers({ owner, keys, onNote }: { owner: string; keys: string[]; onNote(text: string): void }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button type="button" className="os-section-toggle" onClick={() => setOpen(!open)}>
        {keys.length} hidden number{keys.length === 1 ? "" : "s"} · {open ? "Hide" : "Show"}
      </button>
      {open
        ? keys.map((key) => (
            <div key={key} className="os-list-row">
              <span>{key.startsWith("instagram:") ? "Instagram account" : formatHandle(key.replace(/^(phone|email):/, ""))}</span>
              <Button
                variant="ghost"
                size="sm"
                onClick={() =>
                  invoke("reply_unhide_peer", { expectedOwner: owner, key }).then(notifyRepliesChanged, (e) => onNote(failureText(e).trim() || kFailed))
                }
              >
                Show again
              </Button>
            </div>
          ))
        : null}
    </div>
  );
}

function ReplyGroupRow({
  owner,
  group,
  photo,
  picture,
  nowMs,
  onNote,
}: {
  owner: string;
  group: ReplyGroup;
  photo: string | null;
  picture: string | null;
  nowMs: number;
  onNote(text: string): void;
}) {
  const [busy, setBusy] = useState(false);
  const [menu, setMenu] = useState(false);
  const [replying, setReplying] = useState<ReplyItem | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [linking, setLinking] = useState(false);
  const [replace, setReplace] = useState<{ person: LinkedContact; field: string; value: string; current: string } | null>(null);
  const first = group.items[0];
  const badge = waitingBadge(group.since, nowMs / 1000);
  const since = new Date(group.since * 1000).toLocaleDateString(undefined, { month: "short", day: "numeric" });
  const linkable = !group.known && (first.source === "messages" || first.source === "whatsapp");

  const run = async (work: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    setMenu(false);
    try {
      await work();
      notifyRepliesChanged();
    } catch (error) {
      onNote(failureText(error).trim() || kFailed);
    } finally {
      setBusy(false);
    }
  };
  const snooze = (seconds: number) =>
    run(() => Promise.all(group.items.map((item) => invoke("reply_snooze", { expectedOwner: owner, threadId: item.threadId, until: Math.floor(nowMs / 1000) + seconds }))));
  const handled = () => run(() => Promise.all(group.items.map((item) => invoke("reply_dismiss", { expectedOwner: owner, threadId: item.threadId }))));
  const hide = () =>
    run(() => invoke("reply_hide_peer", { expectedOwner: owner, source: first.source, peer: first.peer, threadIds: group.items.map((i) => i.threadId) }));
  const reply = () => {
    if (replying || choosing) {
      setReplying(null);
      setChoosing(false);
    } else if (group.items.length > 1) setChoosing(true);
    else setReplying(first);
  };
  const linked = async (person: LinkedContact | null) => {
    if (!person) return;
    const out = await addHandleText(owner, person, first.source, first.peer, false);
    if (out.confirm) setReplace({ person, ...out.confirm });
    else onNote(out.text);
    notifyRepliesChanged();
  };
  const Dialog = linkSlot.Dialog;
  return (
    <div className="os-reply-row" aria-busy={busy}>
      <div className="os-list-row">
        <ContactAvatar owner={owner} name={group.name} webPicture={photo} localPicture={picture} size={36} />
        <div className="os-grow">
          <div className="os-row-title">{group.name}</div>
          <div className="os-muted">
            {group.sources.map((s) => SOURCE_LABELS[s] ?? s).join(" · ")}
            {group.items.some((i) => i.draft?.trim()) ? " · Draft ready" : ""}
          </div>
        </div>
        <span className={`ostrel-reply-wait-pill ostrel-tone-${badge.tone}`} title={`${badge.label} · since ${since}`}>
          {badge.text}
        </span>
        <Button variant="ghost" size="sm" className="os-reply-hover" aria-label={`Snooze ${group.name} for 1 day`} disabled={busy} onClick={() => snooze(86_400)}>
          Snooze
        </Button>
        <Button variant="ghost" size="sm" className="os-reply-hover" aria-label={`Mark ${group.name} as handled`} disabled={busy} onClick={handled}>
          Done
        </Button>
        {linkable ? (
          <Button variant="ghost" size="sm" aria-label={`Link ${group.name} to a contact`} disabled={busy} onClick={() => setLinking(true)}>
            Link
          </Button>
        ) : null}
        <Button variant="outline" size="sm" disabled={busy} onClick={reply}>
          {replying || choosing ? "Close" : "Reply"}
        </Button>
        <Button variant="ghost" size="sm" aria-label={`More for ${group.name}`} aria-expanded={menu} disabled={busy} onClick={() => setMenu(!menu)}>
          …
        </Button>
      </div>
      {menu ? (
        <div role="menu" className="os-menu">
          {linkable ? (
            <button type="button" role="menuitem" onClick={() => setLinking(true)}>
              Link to contact
            </button>
          ) : null}
          {group.items.filter((item) => opensInItsApp(item.source)).map((item) => (
            <button
              key={item.threadId}
              type="button"
              role="menuitem"
              onClick={() => run(() => invoke("open_reply_app", { expectedOwner: owner, source: item.source, peer: item.peer }))}
            >
              Open in {SOURCE_LABELS[item.source] ?? item.source}
            </button>
          ))}
          <button type="button" role="menuitem" onClick={() => snooze(86_400)}>
            Snooze 1 day
          </button>
          <button type="button" role="menuitem" onClick={() => snooze(604_800)}>
            Snooze 1 week
          </button>
          <button type="button" role="menuitem" title="Hide until they message again" onClick={handled}>
            Mark as handled
          </button>
          {!group.personId ? (
            <button type="button" role="menuitem" title="Not a person: hide this number from People to reply to" onClick={hide}>
              Hide this number
            </button>
          ) : null}
        </div>
      ) : null}
      {choosing && !replying ? (
        <div role="group" aria-label="Choose a conversation">
          {group.items.map((item) => (
            <Button key={item.threadId} variant="outline" size="sm" onClick={() => setReplying(item)}>
              {SOURCE_LABELS[item.source] ?? item.source} · {waitingBadge(item.receivedAt, nowMs / 1000).text}
            </Button>
          ))}
        </div>
      ) : null}
      {replying ? (
        <ReplyDraftPanel
          owner={owner}
          source={replying.source}
          peer={replying.peer}
          name={group.name}
          item={replying}
          onClose={() => {
            setReplying(null);
            setChoosing(false);
          }}
        />
      ) : null}
      {linkable ? (
        <Dialog
          owner={owner}
          source={first.source as "messages" | "whatsapp"}
          peer={first.peer}
          name={group.name}
          open={linking}
          onOpenChange={setLinking}
          onChanged={(person) => void linked(person)}
        />
      ) : null}
      {replace ? (
        <div role="alertdialog" aria-label={`Replace ${replace.field}?`} className="os-inline-dialog">
          <p className="os-card-title">Replace {replace.field}?</p>
          <p>
            {replace.person.name} already has {replace.current}. Ostrel contacts keep one {replace.field === "email" ? "email" : "phone number"} you can
            change here, so adding {replace.value} would replace it. The {SOURCE_LABELS[first.source]} link is already saved either way.
          </p>
          <Button
            variant="outline"
            onClick={() => {
              onNote(`Linked to ${replace.person.name}. Their ${replace.field === "email" ? "email" : "phone number"} is unchanged.`);
              setReplace(null);
            }}
          >
            Keep {replace.current}
          </Button>
          <Button
            onClick={async () => {
              const out = await addHandleText(owner, replace.person, first.source, first.peer, true);
              onNote(out.text || `Linked to ${replace.person.name}.`);
              setReplace(null);
            }}
          >
            Replace {replace.field}
          </Button>
        </div>
      ) : null}
    </div>
  );
}
