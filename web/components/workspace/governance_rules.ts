// The governance page's ledger, its Mercury rows and its figures.

export interface LedgerRow {
  id: string;
  date: string;
  vendor: string;
  category: string;
  amount: number;
  status: string;
}

export interface ComplianceItem {
  id: number;
  name: string;
  status: string;
  priority: string;
  deadline: string;
  fee: string;
  authority: string;
}

function field(raw: Record<string, unknown>, key: string): string {
  const value = raw[key];
  return value === undefined || value === null ? "" : String(value);
}

function objects(value: unknown): Record<string, unknown>[] {
  return Array.isArray(value) ? value.filter((v): v is Record<string, unknown> => v !== null && typeof v === "object") : [];
}

export function asLedger(value: unknown): LedgerRow[] {
  return objects(value).map((r) => ({
    id: field(r, "id"),
    date: field(r, "date"),
    vendor: field(r, "vendor"),
    category: field(r, "category"),
    amount: typeof r.amount === "number" ? r.amount : Number(r.amount) || 0,
    status: field(r, "status"),
  }));
}

export function asCompliance(value: unknown): ComplianceItem[] {
  return objects(value).map((r) => ({
    id: typeof r.id === "number" ? r.id : Number(r.id),
    name: field(r, "name"),
    status: field(r, "status"),
    priority: field(r, "priority"),
    deadline: field(r, "deadline"),
    fee: field(r, "fee"),
    authority: field(r, "authority"),
  }));
}

function firstText(...values: unknown[]): string | null {
  for (const value of values) if (typeof value === "string" && value !== "") return value;
  return null;
}

export function mercuryRow(raw: Record<string, unknown>): LedgerRow {
  const when = firstText(raw.postedAt) ?? firstText(raw.createdAt) ?? "";
  const status = raw.status === "failed" ? "declined" : raw.status === "pending" ? "pending" : "posted";
  return {
    id: field(raw, "id"),
    date: when.split("T")[0],
    vendor: firstText(raw.counterpartyName, raw.bankDescription, raw.note) ?? "Unknown Transaction",
    category: firstText(raw.kind) ?? "Mercury",
    amount: typeof raw.amount === "number" ? raw.amount : Number(raw.amount) || 0,
    status,
  };
}

// Mercury's rows first, then the local rows they do not replace, newest first.
export function mergedLedger(mercury: readonly LedgerRow[], local: readonly LedgerRow[]): LedgerRow[] {
  const ids = new Set(mercury.map((row) => row.id));
  return sortedLedger([...mercury, ...local.filter((row) => !ids.has(row.id))]);
}

export function sortedLedger(rows: readonly LedgerRow[]): LedgerRow[] {
  return [...rows].sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0));
}

export function mercuryRows(value: unknown): LedgerRow[] {
  const list = Array.isArray(value) ? value : objects([value]).flatMap((v) => (Array.isArray(v.transactions) ? v.transactions : []));
  return objects(list).map(mercuryRow);
}

export function netPosition(balance: number | null, ledger: readonly LedgerRow[]): number {
  return balance ?? ledger.reduce((sum, row) => sum + row.amount, 0);
}

export const kFilingEstimate = 60;

export function complianceCost(items: readonly ComplianceItem[]): number {
  return kFilingEstimate * items.filter((item) => item.status !== "completed").length;
}

export function complianceScore(items: readonly ComplianceItem[]): number {
  if (items.length === 0) return 0;
  const good = items.filter((item) => item.status === "completed" || item.status === "active").length;
  return Math.round((good / items.length) * 100);
}

export function nextFiling(items: readonly ComplianceItem[]): string {
  return items.find((item) => item.status === "pending")?.deadline ?? "N/A";
}

export function filterLedger(rows: readonly LedgerRow[], filter: string): LedgerRow[] {
  const needle = filter.toLowerCase();
  return rows.filter((row) => row.vendor.toLowerCase().includes(needle) || row.category.toLowerCase().includes(needle));
}

export function money(amount: number): string {
  return amount.toLocaleString("en-US", { style: "currency", currency: "USD", minimumFractionDigits: 2, maximumFractionDigits: 2 });
}

export function ledgerAmount(amount: number): string {
  return amount > 0 ? `+${money(amount)}` : money(amount);
}

export function toggledStatus(status: string): string {
  return status === "completed" ? "pending" : "completed";
}
