"use client";

// The shared account context: who is signed in, the owner's life-context
// summary with its display avatars, where that summary came from, and whether
// the page runs inside the desktop program. Every refresh takes a generation
// number, so the latest refresh wins and a slower earlier answer is dropped;
// answers for another owner than the one asked for are ignored.

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { invoke, isDesktop } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import { BackendEvents, useBackendEvent } from "@/lib/events";
import { restoreAccountStatus, type Identity } from "@/components/account/restore_account";

export type { Identity } from "@/components/account/restore_account";

export type LifeContext = Record<string, unknown>;

export interface DisplayAvatars {
  profile: string | null;
  people: Record<string, string>;
}

export interface LocalSnapshot {
  source: string;
  fetchedAt: number | null;
  localCacheAvailable: boolean;
}

export interface AccountContextValue {
  identity: Identity | null;
  context: LifeContext | null;
  displayAvatars: DisplayAvatars | null;
  localSnapshot: LocalSnapshot | null;
  loading: boolean;
  error: string;
  desktop: boolean;
  refresh(): Promise<void>;
}

export const AccountErrors = {
  keychainLocked:
    "Your saved sign-in is locked in the keyring. Unlock it once to continue. Ostrel will not keep prompting in the background.",
  connection:
    "This computer could not reach Ostrel. Try refreshing when the connection returns. Your saved sign-in has been kept; local Photos access is separate.",
  expired: "Your Ostrel sign-in expired. Reconnect your account in Settings.",
  elsewhere:
    "Your Ostrel sign-in was made with another account service, so nothing was sent to this one. Sign out of Ostrel in Settings → Account, then sign in again.",
  other: "Ostrel could not refresh. Check your connection and account access.",
} as const;

export const kKeychainApprovalFailure = "Ostrel saved sign-in requires keyring approval";
const kConnectionFailures = ["Could not reach your Ostrel context", "Could not refresh Ostrel sign-in"];
const kExpiredFailure = "Ostrel sign-in expired. Reconnect your account.";
const kElsewhereFailure = "Your Ostrel sign-in was made with another account service.";

type FailureKind = "keychain" | "connection" | "expired" | "elsewhere" | "other";

export function classifyAccountFailure(error: unknown): FailureKind {
  const text = failureText(error);
  if (text.includes(kKeychainApprovalFailure)) return "keychain";
  if (kConnectionFailures.some((failure) => text.includes(failure))) return "connection";
  if (text.includes(kExpiredFailure)) return "expired";
  if (text.includes(kElsewhereFailure)) return "elsewhere";
  return "other";
}

const kFailureText: Record<FailureKind, string> = {
  keychain: AccountErrors.keychainLocked,
  connection: AccountErrors.connection,
  expired: AccountErrors.expired,
  elsewhere: AccountErrors.elsewhere,
  other: AccountErrors.other,
};

interface LifeContextAnswer {
  owner?: unknown;
  source?: unknown;
  context?: unknown;
  displayAvatars?: unknown;
  fetchedAt?: unknown;
  localCacheAvailable?: unknown;
}

interface AvatarAnswer {
  owner?: unknown;
  profileAvatar?: unknown;
}

function asContext(value: unknown): LifeContext | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as LifeContext) : null;
}

function asAvatars(value: unknown): { profile?: string | null; people?: Record<string, string> } | null {
  if (value === null || typeof value !== "object") return null;
  const raw = value as { profile?: unknown; people?: unknown };
  const people: Record<string, string> = {};
  if (raw.people && typeof raw.people === "object") {
    for (const [person, address] of Object.entries(raw.people as Record<string, unknown>)) {
      if (typeof address === "string") people[person] = address;
    }
  }
  return {
    profile: typeof raw.profile === "string" ? raw.profile : raw.profile === null ? null : undefined,
    people: raw.people && typeof raw.people === "object" ? people : undefined,
  };
}

function asSeconds(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) ? value : null;
}

const AccountContext = createContext<AccountContextValue | null>(null);

// "forgotten" makes the next refresh count as an owner change.
type LastOwner = string | null | "forgotten";

export function OstrelCloudProvider({ children }: { children: ReactNode }) {
  const [identity, setIdentity] = useState<Identity | null>(null);
  const [context, setContext] = useState<LifeContext | null>(null);
  const [displayAvatars, setDisplayAvatarsState] = useState<DisplayAvatars | null>(null);
  const [localSnapshot, setLocalSnapshot] = useState<LocalSnapshot | null>(null);
  // Inside the program the first refresh is already due, so views start in
  // the loading state instead of flashing the signed-out one.
  const [loading, setLoading] = useState(isDesktop);
  const [error, setError] = useState("");
  const [desktop, setDesktop] = useState(isDesktop);
  const generation = useRef(0);
  const lastOwner = useRef<LastOwner>(null);
  const avatarsRef = useRef<DisplayAvatars | null>(null);

  const setDisplayAvatars = useCallback((next: DisplayAvatars | null) => {
    avatarsRef.current = next;
    setDisplayAvatarsState(next);
  }, []);

  const clearSummary = useCallback(() => {
    setContext(null);
    setDisplayAvatars(null);
    setLocalSnapshot(null);
  }, [setDisplayAvatars]);

  const refresh = useCallback(async () => {
    const mine = ++generation.current;
    const current = () => mine === generation.current;
    const inDesktop = isDesktop();
    setDesktop(inDesktop);
    if (!inDesktop) return;
    setLoading(true);
    setError("");
    try {
      const restored = await restoreAccountStatus();
      if (!current()) return;
      const owner = restored?.sub ?? null;
      const ownerChanged = lastOwner.current !== owner;
      lastOwner.current = owner;
      setIdentity(restored);
      if (ownerChanged) clearSummary();
      if (!owner) return;

      if (ownerChanged) {
        try {
          const cached = await invoke<LifeContextAnswer | null>("load_cached_ostrel_life_context", { expectedOwner: owner });
          if (current() && cached && cached.owner === owner && cached.source === "local_cache") {
            const avatars = asAvatars(cached.displayAvatars);
            setContext(asContext(cached.context));
            setDisplayAvatars(avatars ? { profile: avatars.profile ?? null, people: avatars.people ?? {} } : null);
            setLocalSnapshot({ source: "local_cache", fetchedAt: asSeconds(cached.fetchedAt), localCacheAvailable: true });
          }
        } catch {
          // The encrypted summary is only a head start; the cloud read follows.
        }
        if (!current()) return;
      }

      let avatarKnown = false;
      let knownAvatar: string | null = null;
      invoke<AvatarAnswer | null>("fetch_ostrel_profile_avatar", { expectedOwner: owner }).then(
        (answer) => {
          if (!current() || !answer || answer.owner !== owner || !("profileAvatar" in answer)) return;
          if (answer.profileAvatar !== null && typeof answer.profileAvatar !== "string") return;
          avatarKnown = true;
          knownAvatar = answer.profileAvatar;
          const previous = avatarsRef.current;
          setDisplayAvatars({ profile: knownAvatar, people: previous?.people ?? {} });
        },
        () => undefined,
      );

      const answer = await invoke<LifeContextAnswer | null>("fetch_ostrel_life_context");
      if (!current() || !answer || answer.owner !== owner) return;
      const previous = avatarsRef.current;
      const answered = asAvatars(answer.displayAvatars);
      const profile = avatarKnown ? knownAvatar : answered?.profile ?? previous?.profile ?? null;
      setContext(asContext(answer.context));
      setDisplayAvatars({ profile, people: answered?.people ?? previous?.people ?? {} });
      setLocalSnapshot({
        source: typeof answer.source === "string" ? answer.source : "cloud",
        fetchedAt: asSeconds(answer.fetchedAt),
        localCacheAvailable: answer.localCacheAvailable === true,
      });
    } catch (failure) {
      if (!current()) return;
      const kind = classifyAccountFailure(failure);
      if (kind !== "connection") clearSummary();
      setError(kFailureText[kind]);
    } finally {
      if (current()) setLoading(false);
    }
  }, [clearSummary, setDisplayAvatars]);

  useEffect(() => {
    const start = setTimeout(() => void refresh(), 0);
    return () => {
      clearTimeout(start);
      generation.current++;
    };
  }, [refresh]);

  useBackendEvent<Identity | null>(
    BackendEvents.accountChanged,
    (payload) => {
      generation.current++;
      lastOwner.current = "forgotten";
      const next = payload && typeof payload === "object" && typeof payload.sub === "string" ? payload : null;
      setIdentity(next);
      clearSummary();
      if (next) {
        void refresh();
      } else {
        setLoading(false);
        setError("");
      }
    },
    desktop,
  );

  const value = useMemo<AccountContextValue>(
    () => ({ identity, context, displayAvatars, localSnapshot, loading, error, desktop, refresh }),
    [identity, context, displayAvatars, localSnapshot, loading, error, desktop, refresh],
  );
  return <AccountContext.Provider value={value}>{children}</AccountContext.Provider>;
}

export function useOstrelCloud(): AccountContextValue {
  const value = useContext(AccountContext);
  if (!value) throw new Error("Ostrel cloud provider required");
  return value;
}

export function useOstrelCloudOptional(): AccountContextValue | null {
  return useContext(AccountContext);
}
