// A LinkedIn profile handed to the program through a deep link, to be saved
// as a contact. The payload comes from outside the program, so it is checked
// strictly: its size, its keys, the profile address (LinkedIn's own host,
// a profile path) and the photo address (LinkedIn's media host); anything
// else makes the whole link do nothing.

import { dispatchPageEvent, PageEvents } from "@/lib/events";

export interface LinkedInProfile {
  key: string;
  name: string;
  headline: string;
  company: string;
  role: string;
  location: string;
  photoUrl: string;
  profileUrl: string;
}

export const kMaxPayloadChars = 3_600;
const kMaxProfileUrlChars = 600;
const kMaxPhotoUrlChars = 2_000;
const kMaxKeyChars = 200;
const kTextLimits = { name: 160, headline: 300, company: 200, role: 200, location: 200 } as const;
const kAllowedKeys: ReadonlySet<string> = new Set([
  "v",
  "name",
  "headline",
  "company",
  "role",
  "location",
  "photoUrl",
  "profileUrl",
]);
const kLinkedInWebHost = "linkedin.com";
const kLinkedInMediaHost = "licdn.com";
const kLinkedInProfileBase = "https://www.linkedin.com/in/";
const kFragmentPrefix = "linkedin-save.";

// eslint-disable-next-line no-control-regex
const kControl = /[\u0000-\u001f\u007f-\u009f]/g;
// eslint-disable-next-line no-control-regex
const kControlOrSpaceOrSlash = /[\u0000-\u001f\u007f-\u009f\s/]/;

function onHost(url: URL, host: string): boolean {
  return url.hostname === host || url.hostname.endsWith(`.${host}`);
}

function plainHttps(address: string, limit: number): URL | null {
  if (address.length > limit) return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.port !== "" || url.username !== "" || url.password !== "") return null;
  return url;
}

function cleanText(value: string, limit: number): string {
  const cleaned = value.replace(kControl, " ").replace(/\s+/g, " ").trim();
  return Array.from(cleaned).slice(0, limit).join("");
}

function decodeBase64Url(payload: string): string | null {
  if (!/^[A-Za-z0-9_-]*={0,2}$/.test(payload)) return null;
  const base64 = payload.replace(/=+$/, "").replace(/-/g, "+").replace(/_/g, "/");
  if (base64.length % 4 === 1) return null;
  try {
    const binary = atob(base64.padEnd(base64.length + ((4 - (base64.length % 4)) % 4), "="));
    const bytes = Uint8Array.from(binary, (char) => char.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

// The profile key of a LinkedIn profile address, or null when it is none.
function profileKey(address: string): string | null {
  const url = plainHttps(address, kMaxProfileUrlChars);
  if (!url || !onHost(url, kLinkedInWebHost)) return null;
  const segments = url.pathname.split("/").filter((segment) => segment.length > 0);
  if (segments[0] !== "in" || segments.length < 2) return null;
  let key = segments[1];
  try {
    key = decodeURIComponent(key);
  } catch {
    // Kept as written when it does not decode.
  }
  key = key.trim().toLowerCase();
  const length = Array.from(key).length;
  if (length < 1 || length > kMaxKeyChars || kControlOrSpaceOrSlash.test(key)) return null;
  return key;
}

function photoAddress(address: string): string {
  const url = plainHttps(address, kMaxPhotoUrlChars);
  return url && onHost(url, kLinkedInMediaHost) ? url.href : "";
}

// The profile carried by a link payload, or null when the payload is not valid.
export function decodeLinkedInSave(payload: string): LinkedInProfile | null {
  if (payload.length > kMaxPayloadChars) return null;
  const text = decodeBase64Url(payload);
  if (text === null) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return null;
  const fields = parsed as Record<string, unknown>;
  if (fields.v !== 1) return null;
  for (const [key, value] of Object.entries(fields)) {
    if (!kAllowedKeys.has(key)) return null;
    if (key !== "v" && typeof value !== "string") return null;
  }
  const field = (key: string) => (typeof fields[key] === "string" ? (fields[key] as string) : "");
  const key = profileKey(field("profileUrl"));
  const name = cleanText(field("name"), kTextLimits.name);
  if (key === null || name.length === 0) return null;
  return {
    key,
    name,
    headline: cleanText(field("headline"), kTextLimits.headline),
    company: cleanText(field("company"), kTextLimits.company),
    role: cleanText(field("role"), kTextLimits.role),
    location: cleanText(field("location"), kTextLimits.location),
    photoUrl: photoAddress(field("photoUrl")),
    // The key is encoded so that no character of it can change the address.
    profileUrl: `${kLinkedInProfileBase}${encodeURIComponent(key)}`,
  };
}

// The payload of a LinkedIn-save entry path ("/contacts#linkedin-save.<payload>"),
// or null for any other path.
export function linkedInSavePayload(path: string | null | undefined): string | null {
  if (!path) return null;
  const hash = path.indexOf("#");
  if (hash < 0 || path.slice(0, hash) !== "/contacts") return null;
  const fragment = path.slice(hash + 1);
  return fragment.startsWith(kFragmentPrefix) ? fragment.slice(kFragmentPrefix.length) : null;
}

let handoffSlot: LinkedInProfile | null = null;

export function putLinkedInHandoff(profile: LinkedInProfile): void {
  handoffSlot = profile;
  dispatchPageEvent(PageEvents.linkedinHandoff);
}

export function takeLinkedInHandoff(): LinkedInProfile | null {
  const profile = handoffSlot;
  handoffSlot = null;
  return profile;
}
