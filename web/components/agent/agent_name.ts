// The agent's name: chosen by the owner, kept per owner on this computer and
// synchronised across devices by the home view.

import { readStored, removeStored, writeStored } from "@/lib/storage";
import { dispatchPageEvent, PageEvents } from "@/lib/events";

export const kDefaultAgentName = "Ostrel Bot";
const kMaxNameChars = 32;
const kHidden = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u2028-\u202e\u2066-\u2069]/g;

export function cleanAgentName(value: unknown): string {
  if (typeof value !== "string") return kDefaultAgentName;
  const collapsed = value.replace(kHidden, "").replace(/\s+/g, " ").trim();
  const cut = Array.from(collapsed).slice(0, kMaxNameChars).join("").trim();
  return cut === "" ? kDefaultAgentName : cut;
}

export const nameKey = (owner: string) => `ostrel.agent-name.${owner}`;
export const nameTimeKey = (owner: string) => `ostrel.agent-name-at.${owner}`;
export const kCurrentNameKey = "ostrel.agent-name.current";

export function storedAgentName(owner: string | null): string {
  return cleanAgentName(readStored(owner ? nameKey(owner) : kCurrentNameKey) ?? kDefaultAgentName);
}

// Stores a name for the owner and announces it in this window.
export function storeAgentName(owner: string, name: string): string {
  const clean = cleanAgentName(name);
  if (clean === kDefaultAgentName) removeStored(nameKey(owner));
  else writeStored(nameKey(owner), clean);
  writeStored(kCurrentNameKey, clean);
  dispatchPageEvent(PageEvents.agentName, { owner, name: clean });
  return clean;
}
