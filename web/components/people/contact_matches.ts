// Reading which saved contacts belong to conversation keys and Instagram
// accounts, and creating a contact to link to. A create request is held by
// its dialog and moves on from the step that failed, so the account never
// sees a second "create_person" for one request.

import { invoke } from "@/lib/bridge";
import { confirmedPersonId, type InstagramLinkItem, type MatchMap } from "@/components/people/people_names";

interface MatchAnswer {
  owner?: unknown;
  matches?: unknown;
  links?: { items?: unknown } | null;
}

function matchMap(value: unknown): MatchMap {
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const out: MatchMap = {};
  for (const [key, list] of Object.entries(value as Record<string, unknown>)) {
    if (Array.isArray(list)) out[key] = list.filter((entry) => entry && typeof entry === "object");
  }
  return out;
}

// The matches of communication keys; null when the answer belongs to
// another owner. Fails as the command fails.
export async function readCommunicationMatches(owner: string, keys: readonly string[]): Promise<MatchMap | null> {
  if (keys.length === 0) return {};
  const answer = await invoke<MatchAnswer | null>("read_desktop_contact_matches", {
    expectedOwner: owner,
    kind: "communication",
    keys: [...keys],
    instagramIds: [],
  });
  if (!answer || answer.owner !== owner) return null;
  return matchMap(answer.matches);
}

// The distinct keys of a list, in order, at most `limit`.
export function distinctKeys(keys: Iterable<string | null>, limit = Infinity): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const key of keys) {
    if (!key || seen.has(key)) continue;
    seen.add(key);
    out.push(key);
    if (out.length >= limit) break;
  }
  return out;
}

export interface InstagramPartner {
  peer: string; // the Instagram account id
  name: string; // the username
}

export interface InstagramMatcherData {
  matches: MatchMap;
  links: InstagramLinkItem[];
}

export const kInstagramBatch = 40;

function linkItems(value: unknown): InstagramLinkItem[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (item): item is InstagramLinkItem => !!item && typeof item === "object" && typeof (item as InstagramLinkItem).instagramId === "string",
  );
}

// Matches partners in batches; null when any answer names another owner.
export async function loadInstagramMatches(owner: string, partners: readonly InstagramPartner[]): Promise<InstagramMatcherData | null> {
  const valid: InstagramPartner[] = [];
  const seen = new Set<string>();
  for (const partner of partners) {
    if (!/^\d{1,80}$/.test(partner.peer) || !/^[A-Za-z0-9._]{1,30}$/.test(partner.name) || seen.has(partner.peer)) continue;
    seen.add(partner.peer);
    valid.push(partner);
  }
  const data: InstagramMatcherData = { matches: {}, links: [] };
  for (let start = 0; start < valid.length; start += kInstagramBatch) {
    const batch = valid.slice(start, start + kInstagramBatch);
    const answer = await invoke<MatchAnswer | null>("read_desktop_contact_matches", {
      expectedOwner: owner,
      kind: "instagram",
      keys: distinctKeys(batch.map((partner) => partner.name.toLowerCase())),
      instagramIds: batch.map((partner) => partner.peer),
    });
    if (!answer || answer.owner !== owner) return null;
    Object.assign(data.matches, matchMap(answer.matches));
    data.links.push(...linkItems(answer.links?.items));
  }
  return data;
}

export type InstagramMatchStatus =
  | { status: "matched"; name: string }
  | { status: "unlinked" }
  | { status: "multiple" }
  | { status: "none" };

export function instagramStatus(partner: InstagramPartner, data: InstagramMatcherData | null): InstagramMatchStatus {
  const link = data?.links.find((item) => item.instagramId === partner.peer);
  if (link) {
    if (link.available === true && link.personId) return { status: "matched", name: link.name?.trim() || partner.name };
    return { status: "unlinked" };
  }
  const list = data?.matches[partner.name.toLowerCase()] ?? [];
  if (list.length === 1) return { status: "matched", name: list[0].name?.trim() || partner.name };
  return list.length > 1 ? { status: "multiple" } : { status: "none" };
}

// The contact an Instagram partner belongs to, when the matcher says
// matched: the linked contact, else the one contact carrying its username
// (with that contact's picture).
export interface InstagramContact {
  id: string;
  name: string;
  photo?: string;
  linked: boolean;
}

export function instagramContact(partner: InstagramPartner, data: InstagramMatcherData | null): InstagramContact | null {
  const status = instagramStatus(partner, data);
  if (status.status !== "matched") return null;
  const link = data?.links.find((item) => item.instagramId === partner.peer);
  if (link) return link.personId ? { id: link.personId, name: status.name, linked: true } : null;
  const only = data?.matches[partner.name.toLowerCase()]?.[0];
  if (!only || typeof only.id !== "string" || !only.id) return null;
  return { id: only.id, name: status.name, ...(only.profile_image_url ? { photo: only.profile_image_url } : {}), linked: false };
}

// A create request a dialog holds until its link is saved.
export interface HeldCreate {
  name: string;
  operation?: string;
  personId?: string;
}

export class CreateStepError extends Error {}

export interface CreateSteps {
  owner: string;
  unconfirmed: string;
  // Called after every step, so the dialog keeps what was reached.
  hold(held: HeldCreate): void;
  progress?(step: "creating" | "linking"): void;
}

// Prepares (once), executes (once it confirms), refreshes the new contact
// and yields its id; the link itself is saved by the caller.
export async function createContact(held: HeldCreate, steps: CreateSteps): Promise<HeldCreate & { personId: string }> {
  let current = { ...held };
  if (!current.operation) {
    steps.progress?.("creating");
    const answer = await invoke<{ owner?: unknown; id?: unknown } | null>("prepare_desktop_action", {
      expectedOwner: steps.owner,
      tool: "create_person",
      args: { name: current.name },
    });
    if (!answer || answer.owner !== steps.owner) throw new CreateStepError("Ostrel account changed.");
    if (typeof answer.id !== "string" || !answer.id) throw new CreateStepError("");
    current = { ...current, operation: answer.id };
    steps.hold(current);
  }
  if (!current.personId) {
    steps.progress?.("creating");
    const result = await invoke("execute_desktop_action", { expectedOwner: steps.owner, operation: current.operation });
    const id = confirmedPersonId(result);
    if (!id) throw new CreateStepError(steps.unconfirmed);
    current = { ...current, personId: id };
    steps.hold(current);
  }
  steps.progress?.("linking");
  await invoke("refresh_desktop_contact", { expectedOwner: steps.owner, personId: current.personId });
  return current as HeldCreate & { personId: string };
}
