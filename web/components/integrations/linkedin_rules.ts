// The LinkedIn import's arithmetic and texts: counts with the locale's digit
// grouping and a singular for exactly one, the review dialog's totals, when
// "Import" may run, the result lines, and which failures offer to reconnect
// Ostrel sync.

export function count(n: number, one: string, many = `${one}s`): string {
  return `${n.toLocaleString()} ${n === 1 ? one : many}`;
}

export interface LinkedInPreview {
  token: string;
  profile?: { name?: string } | null;
  files?: { connections?: boolean; messages?: boolean };
  connections?: number;
  duplicates?: number;
  noUrl?: number;
  new?: number;
  linked?: number;
  emailMatches?: number;
  nameMatches?: number;
  ambiguous?: number;
  matchList?: { name: string; contact?: string; basis?: string }[];
  review?: { name: string; reason: string }[];
  messages?: { ownerKnown?: boolean; count?: number; conversations?: number; groupSkipped?: number };
}

export interface ImportChoices {
  useNameMatches: boolean;
  includeMessages: boolean;
}

export function importTotals(preview: LinkedInPreview, choices: ImportChoices): { created: number; matched: number } {
  const matched = (choices.useNameMatches ? (preview.nameMatches ?? 0) : 0) + (preview.emailMatches ?? 0) + (preview.linked ?? 0);
  return { created: preview.new ?? 0, matched };
}

export function messagesSaved(preview: LinkedInPreview, choices: ImportChoices): boolean {
  return choices.includeMessages && preview.messages?.ownerKnown === true && (preview.messages.count ?? 0) > 0;
}

export function importAllowed(preview: LinkedInPreview, choices: ImportChoices): boolean {
  const { created, matched } = importTotals(preview, choices);
  return created > 0 || matched > 0 || messagesSaved(preview, choices);
}

export function totalsText(preview: LinkedInPreview, choices: ImportChoices): string {
  const { created, matched } = importTotals(preview, choices);
  if (created === 0 && matched === 0) return "No contacts will change.";
  return `Import creates ${count(created, "contact")} and saves LinkedIn on ${count(created + matched, "contact")} in your Ostrel account.`;
}

// The choices a fresh preview starts from.
export function initialChoices(preview: LinkedInPreview): ImportChoices {
  return { useNameMatches: true, includeMessages: (preview.messages?.count ?? 0) > 0 };
}

export interface ImportResult {
  done?: number;
  total?: number;
  cancelled?: boolean;
  failed?: number;
  created?: number;
  updated?: number;
  existingByName?: number;
  messagesAdded?: number;
  errors?: { name: string; error: string }[];
}

export function resultHeadline(result: ImportResult): { text: string; tone: "amber" | "green" } {
  if (result.cancelled) return { text: `Import stopped after ${(result.done ?? 0).toLocaleString()} of ${(result.total ?? 0).toLocaleString()}.`, tone: "amber" };
  if ((result.failed ?? 0) > 0) return { text: "Import finished with some contacts not saved.", tone: "amber" };
  return { text: "Import finished.", tone: "green" };
}

export function resultCounts(result: ImportResult): string {
  let line = `${count(result.created ?? 0, "new contact")} · ${count(result.updated ?? 0, "existing contact")} updated`;
  if ((result.existingByName ?? 0) > 0) line += ` · ${count(result.existingByName!, "contact")} already in Ostrel with the same name`;
  if ((result.failed ?? 0) > 0) line += ` · ${count(result.failed!, "contact")} not saved`;
  return line;
}

export function mayContinue(result: ImportResult, previewHeld: boolean): boolean {
  return previewHeld && ((result.failed ?? 0) > 0 || result.cancelled === true);
}

const kReconnect = /reconnect ostrel sync|did not grant contact access|authorization expired/i;

export function offersReconnect(text: string): boolean {
  return kReconnect.test(text);
}

export function summaryText(linkedContacts: number, messages: number): string {
  return `${count(linkedContacts, "contact")} linked to LinkedIn · ${count(messages, "LinkedIn message")} saved on this computer`;
}
