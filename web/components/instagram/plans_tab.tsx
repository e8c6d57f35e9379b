"use client";

// The Profile and Plan tabs: the owner's private post plans on this
// computer, a preview of the profile grid with planned posts, a week or
// month calendar, and the plan editor. Nothing is ever published.

import { AlertLine, StatusLine } from "@/components/instagram/alert_line";
import { useCallback, useEffect, useMemo, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { usePageClock } from "@/components/records/page_clock";
import { InstagramPicture } from "@/components/instagram/pictures";
import { PlanPhotoChooser } from "@/components/instagram/plan_photo_chooser";
import { isLive, type Update } from "@/components/instagram/instagram_answer";
import {
  dayKey,
  fromLocalInput,
  localInputValue,
  movePeriod,
  newDraft,
  periodDays,
  periodTitle,
  plansOn,
  upNext,
  type Plan,
} from "@/components/instagram/plan_days";

export interface PlanContext {
  viewId: string;
  window?: { from: string; to: string };
  selectedItem?: { type: "instagram_plan"; id: string };
  visibleRecords?: Array<{ id: string; title: string; kind: string; mediaCount: number; date?: string }>;
}

function plansOf(answer: unknown): Plan[] {
  const list = Array.isArray(answer) ? answer : (answer as { plans?: unknown } | null)?.plans;
  return Array.isArray(list) ? (list.filter((p) => p && typeof (p as Plan).id === "string") as Plan[]) : [];
}

function planOf(answer: unknown): Plan | null {
  const plan = (answer as { plan?: unknown } | null)?.plan ?? answer;
  return plan && typeof plan === "object" && typeof (plan as Plan).id === "string" ? (plan as Plan) : null;
}

function Cover({ plan }: { plan: Plan }) {
  const src = plan.cover ?? plan.media?.[0]?.thumbnail ?? null;
  // eslint-disable-next-line @next/next/no-img-element
  return src && src.startsWith("data:image/") ? <img src={src} alt="" className="os-ig-plan-cover" /> : <span className="os-ig-plan-cover" aria-hidden="true" />;
}

function kindText(plan: Plan, long = false): string {
  if (plan.kind !== "story") return "Post";
  const n = plan.mediaCount ?? plan.media?.length ?? 0;
  return long ? `Story · ${n} frames` : `Story · ${n}`;
}

function time(ms: number | null): string {
  return ms === null ? "" : new Date(ms).toLocaleString("en-US", { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" });
}

function Editor({
  owner,
  account,
  initial,
  onClose,
  onSaved,
}: {
  owner: string;
  account: string;
  initial: Plan;
  onClose(): void;
  onSaved(): void;
}) {
  const [plan, setPlan] = useState<Plan>(initial);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [chooser, setChooser] = useState(false);
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const busy = saving || chooser;
  const save = async (archived: boolean) => {
    setSaving(true);
    setError(null);
    try {
      const answer = await invoke<unknown>("instagram_plans", { expectedOwner: owner, instagramAccount: account, operation: "save", plan: { ...plan, archived } });
      if (!planOf(answer)) throw new Error("");
      onSaved();
    } catch (e) {
      setError(failureText(e).trim() || "Could not save this plan. Your changes are still here; try again.");
    } finally {
      setSaving(false);
    }
  };
  const move = (i: number, by: -1 | 1) => {
    const media = [...plan.media];
    const [item] = media.splice(i, 1);
    media.splice(i + by, 0, item);
    setPlan({ ...plan, media });
  };
  return (
    <ModalDialog label={initial.archived ? "Archived plan" : "Plan a little ahead"} onClose={saving ? undefined : onClose} closeOnEscape={!saving} closeOnOutsidePress={!saving}>
      <h2 className="os-card-title">{initial.archived ? "Archived plan" : "Plan a little ahead"}</h2>
      <p className="os-muted">Choose photos, arrange your frames and pick a day. This saves a private plan on this computer.</p>
      <div className="os-row" role="radiogroup" aria-label="Plan kind">
        {(["post", "story"] as const).map((k) => (
          <label key={k}>
            <input type="radio" name="plan-kind" checked={plan.kind === k} onChange={() => setPlan({ ...plan, kind: k })} /> {k === "post" ? "Post" : "Story sequence"}
          </label>
        ))}
      </div>
      <Button variant="outline" size="sm" disabled={saving} onClick={() => setChooser(true)}>
        Choose from Photos
      </Button>
      {chooser ? <PlanPhotoChooser media={plan.media} onChange={(media) => setPlan((p) => ({ ...p, media }))} onDone={() => setChooser(false)} /> : null}
      {plan.media.length === 0 ? <p className="os-muted">Choose at least one photo to save this plan.</p> : null}
      <ol className="os-ig-frames">
        {plan.media.map((m, i) => (
          <li key={`${m.assetId}-${i}`} className={plan.kind === "story" ? "os-ig-frame-story" : "os-ig-frame-post"}>
            {/* eslint-disable-next-line @next/next/no-img-element */}
            {m.thumbnail.startsWith("data:image/") ? <img src={m.thumbnail} alt={m.filename || "Photo"} /> : null}
            <button type="button" aria-label={`Move photo ${i + 1} earlier`} disabled={i === 0} onClick={() => move(i, -1)}>
              ‹
            </button>
            <button type="button" aria-label={`Move photo ${i + 1} later`} disabled={i === plan.media.length - 1} onClick={() => move(i, 1)}>
              ›
            </button>
            <button type="button" aria-label={`Remove photo ${i + 1}`} onClick={() => setPlan({ ...plan, media: plan.media.filter((_, n) => n !== i) })}>
              ×
            </button>
          </li>
        ))}
      </ol>
      <label className="os-field">
        <span>Caption</span>
        <textarea maxLength={2200} value={plan.caption} onChange={(e) => setPlan({ ...plan, caption: e.target.value })} />
      </label>
      <label className="os-field">
        <span>Planned date and time ({zone})</span>
        <input type="datetime-local" value={localInputValue(plan.scheduledAt)} onChange={(e) => setPlan({ ...plan, scheduledAt: fromLocalInput(e.target.value) })} />
      </label>
      <Button variant="ghost" size="sm" onClick={() => setPlan({ ...plan, scheduledAt: null })}>
        Keep as undated draft
      </Button>
      <AlertLine text={error} />
      <div className="os-dialog-actions">
        {initial.version > 0 ? (
          <Button variant="outline" disabled={busy} onClick={() => void save(!plan.archived)}>
            {plan.archived ? "Restore plan" : "Archive plan"}
          </Button>
        ) : null}
        <Button disabled={busy || plan.media.length === 0} onClick={() => void save(plan.archived)}>
          {saving ? "Saving…" : "Save plan"}
        </Button>
      </div>
    </ModalDialog>
  );
}

export function PlansView({
  owner,
  account,
  username,
  updates,
  view,
  now,
  onOpenPerson,
  onOpenOwner,
  onContext,
}: {
  owner: string;
  account: string;
  username: string;
  updates: readonly Update[];
  view: "profile" | "plan";
  now: number;
  onOpenPerson(username: string): void;
  onOpenOwner(): void;
  onContext?(context: PlanContext): void;
}) {
  const clock = usePageClock();
  const [plans, setPlans] = useState<Plan[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Plan | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [period, setPeriod] = useState<"week" | "month">("month");
  const [shown, setShown] = useState(() => new Date(clock.now()));
  const [archived, setArchived] = useState(false);

  const load = useCallback(
    async (retry = false): Promise<boolean> => {
      try {
        setPlans(plansOf(await invoke<unknown>("instagram_plans", { expectedOwner: owner, instagramAccount: account, operation: "list" })));
        setLoadError(null);
        return true;
      } catch {
        setLoadError(retry ? "Plans could not load. Try again." : "Your plans could not open. Retry without changing saved plans.");
        return false;
      }
    },
    [owner, account],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const days = useMemo(() => periodDays(shown, period), [shown, period]);
  useEffect(() => {
    if (!onContext) return;
    const base = editing ? `${view}.editor` : view === "plan" ? `plan.${period}` : "profile";
    const context: PlanContext = { viewId: base };
    if (view === "plan") context.window = { from: days[0], to: days[days.length - 1] };
    if (editing && editing.version > 0) {
      context.selectedItem = { type: "instagram_plan", id: editing.id };
      context.visibleRecords = [
        {
          id: editing.id,
          title: editing.caption.slice(0, 300),
          kind: editing.kind,
          mediaCount: editing.mediaCount ?? editing.media.length,
          ...(editing.scheduledAt !== null ? { date: dayKey(new Date(editing.scheduledAt)) } : {}),
        },
      ];
    }
    onContext(context);
  }, [onContext, view, period, editing, days]);

  const open = async (plan: Plan) => {
    try {
      const full = planOf(await invoke<unknown>("instagram_plans", { expectedOwner: owner, instagramAccount: account, operation: "get", id: plan.id }));
      if (!full) throw new Error("");
      setEditing(full);
    } catch {
      setNotice("This plan could not open. Your saved copy is preserved.");
    }
  };
  const start = (day: string | null) => setEditing(newDraft(day, crypto.randomUUID()));
  const saved = async () => {
    setEditing(null);
    setNotice("Plan saved on this computer.");
    if (!(await load())) setNotice("Your plan was saved, but the list could not refresh. Retry to reload it.");
  };

  const all = plans ?? [];
  const live = updates.filter((u) => isLive(u, now));
  const storyAuthors: string[] = [];
  for (const u of [...live].reverse()) if (u.kind === "story" && u.author && !storyAuthors.includes(u.author)) storyAuthors.push(u.author);
  const dated = all.filter((p) => !p.archived && p.scheduledAt !== null).sort((a, b) => (b.scheduledAt ?? 0) - (a.scheduledAt ?? 0));
  const mine = live
    .filter((u) => u.kind !== "story" && u.author?.toLowerCase() === username.toLowerCase())
    .sort((a, b) => (Date.parse(b.publishedAt ?? "") || 0) - (Date.parse(a.publishedAt ?? "") || 0));
  const grid = [...dated.map((p) => ({ plan: p })), ...mine.map((u) => ({ update: u }))].slice(0, 12);

  const profileGrid = (
    <div className="os-ig-grid" aria-label="Your profile preview">
      {grid.length === 0 ? (
        <p className="os-muted">Refresh your posts or add your first photo plan to preview your profile.</p>
      ) : (
        grid.map((tile, i) =>
          "plan" in tile && tile.plan ? (
            <button key={tile.plan.id} type="button" className="os-ig-tile" onClick={() => void open(tile.plan!)}>
              <Cover plan={tile.plan} />
              <span className="os-ig-planned">Planned</span>
            </button>
          ) : (
            <button key={`u${i}`} type="button" className="os-ig-tile" onClick={onOpenOwner}>
              <InstagramPicture url={(tile as { update: Update }).update.images?.[0]} alt="Your post" className="os-ig-tile-image" />
            </button>
          ),
        )
      )}
    </div>
  );

  return (
    <section aria-label={view === "plan" ? "Plan" : "Profile"} className="os-card">
      <h2 className="os-card-title">{view === "plan" ? "Make room for what’s next." : "Your Instagram"}</h2>
      <p className="os-muted">Private plans on this computer. Ostrel won’t publish automatically.</p>
      {plans !== null ? (
        <Button size="sm" onClick={() => start(null)}>
          New draft
        </Button>
      ) : null}
      <StatusLine text={notice} />
      {loadError ? (
        <p role="alert" className="os-alert">
          {loadError}{" "}
          <Button variant="link" size="sm" onClick={() => void load(true)}>
            Retry
          </Button>
        </p>
      ) : null}
      {view === "profile" ? (
        <>
          <h3>Stories from your people</h3>
          {storyAuthors.length === 0 ? (
            <p className="os-muted">Refresh a person’s posts & Stories to see their current Stories here.</p>
          ) : (
            <div className="os-chip-row">
              {storyAuthors.map((a) => (
                <button key={a} type="button" className="os-ig-ring" aria-label={`Open @${a}`} onClick={() => onOpenPerson(a)}>
                  @{a}
                </button>
              ))}
            </div>
          )}
          <h3>Your profile preview</h3>
          {profileGrid}
          <p className="os-muted">Pink labels show planned posts. Story frames stay outside the profile grid.</p>
          <div className="os-notice" aria-label="Up next">
            <p className="os-row-title">Up next</p>
            {upNext(all, now).length === 0 ? (
              <p className="os-muted">Choose a day for a draft to see it here.</p>
            ) : (
              <ul className="os-list">
                {upNext(all, now).map((p) => (
                  <li key={p.id} className="os-row">
                    <Cover plan={p} /> {kindText(p, true)} · {p.caption || "Untitled plan"} · {time(p.scheduledAt)}
                  </li>
                ))}
              </ul>
            )}
          </div>
        </>
      ) : (
        <>
          <div className="os-row">
            <h3 className="os-grow">{periodTitle(shown, period)}</h3>
            <Button variant="ghost" size="sm" aria-label="Previous period" onClick={() => setShown(movePeriod(shown, period, -1))}>
              ‹
            </Button>
            <Button variant="ghost" size="sm" onClick={() => setShown(new Date(clock.now()))}>
              Today
            </Button>
            <Button variant="ghost" size="sm" aria-label="Next period" onClick={() => setShown(movePeriod(shown, period, 1))}>
              ›
            </Button>
            <Button variant="outline" size="sm" aria-pressed={period === "week"} onClick={() => setPeriod("week")}>
              Week
            </Button>
            <Button variant="outline" size="sm" aria-pressed={period === "month"} onClick={() => setPeriod("month")}>
              Month
            </Button>
          </div>
          <div className={period === "week" ? "os-ig-week" : "os-ig-month"}>
            {days.map((day) => {
              const d = new Date(`${day}T12:00:00`);
              return (
                <div key={day} className={`os-ig-day${day === dayKey(new Date(now)) ? " os-ig-today" : ""}`}>
                  <span className="os-muted">{d.toLocaleDateString("en-US", { weekday: "short", day: "numeric" })}</span>
                  {plansOn(all, day).map((p) => (
                    <button key={p.id} type="button" className="os-ig-day-plan" onClick={() => void open(p)}>
                      {period === "week" ? <Cover plan={p} /> : null}
                      {kindText(p)} · {p.caption || "Untitled plan"} · {new Date(p.scheduledAt!).toLocaleTimeString("en-US", { hour: "numeric", minute: "2-digit" })}
                    </button>
                  ))}
                  <button type="button" className="os-ig-add" aria-label={`Add plan on ${day}`} disabled={plans === null} onClick={() => start(day)}>
                    +
                  </button>
                </div>
              );
            })}
          </div>
          <div className="os-row">
            <Button variant="ghost" size="sm" aria-pressed={!archived} onClick={() => setArchived(false)}>
              Unscheduled drafts
            </Button>
            <Button variant="ghost" size="sm" aria-pressed={archived} onClick={() => setArchived(true)}>
              Archived plans
            </Button>
          </div>
          {(() => {
            const cards = all.filter((p) => (archived ? p.archived : !p.archived && p.scheduledAt === null));
            return cards.length === 0 ? (
              <p className="os-muted">{archived ? "No archived plans." : "Your undated drafts will appear here."}</p>
            ) : (
              <ul className="os-list" aria-label={archived ? "Archived plans" : "Unscheduled drafts"}>
                {cards.map((p) => (
                  <li key={p.id}>
                    <button type="button" className="os-row" onClick={() => void open(p)}>
                      <Cover plan={p} /> {kindText(p)} · {p.caption || "Untitled draft"}
                    </button>
                  </li>
                ))}
              </ul>
            );
          })()}
          <h3>Future profile</h3>
          <p className="os-muted">@{username}</p>
          {profileGrid}
        </>
      )}
      {editing ? <Editor owner={owner} account={account} initial={editing} onClose={() => setEditing(null)} onSaved={() => void saved()} /> : null}
    </section>
  );
}
