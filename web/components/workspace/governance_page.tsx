"use client";

// The governance page: the company's ledger, compliance filings and legal
// documents from the local governance store, with the live transactions and
// balance of its Mercury account when an API key is set. The key lives in the
// keyring behind the back end: the page hands it over once, asks only whether
// one is set, and the back end makes the Mercury calls with it. A key that an
// earlier version left in the page storage is moved to the keyring.

import { useCallback, useEffect, useRef, useState } from "react";
import { CircleCheck, Download, RefreshCw, TriangleAlert } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { dropLocalSetting, readLocalSettings, settingText } from "@/components/workspace/local_settings";
import { MercuryKeyCard, type KeyState } from "@/components/workspace/mercury_key_card";
import { Figure } from "@/components/workspace/figure";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";
import {
  asCompliance,
  asLedger,
  complianceCost,
  complianceScore,
  filterLedger,
  ledgerAmount,
  mercuryRows,
  mergedLedger,
  money,
  netPosition,
  nextFiling,
  sortedLedger,
  toggledStatus,
  type ComplianceItem,
  type LedgerRow,
} from "@/components/workspace/governance_rules";

type Tab = "overview" | "compliance" | "ledger" | "documents";
type Sync = "idle" | "syncing" | "success" | "error";

interface LegalDocument {
  id: string;
  name: string;
  version: string;
  doc_type: string;
  date: string;
  size: string;
}

export const kLedgerPreviewRows = 5;

function asDocuments(value: unknown): LegalDocument[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((d): d is Record<string, unknown> => d !== null && typeof d === "object")
    .map((d) => ({
      id: String(d.id ?? ""),
      name: String(d.name ?? ""),
      version: String(d.version ?? ""),
      doc_type: String(d.doc_type ?? ""),
      date: String(d.date ?? ""),
      size: String(d.size ?? ""),
    }));
}

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const kEarlierKeyField = "mercuryApiKey";

function keySetIn(answer: unknown): boolean {
  return answer !== null && typeof answer === "object" && (answer as { set?: unknown }).set === true;
}

// Whether a Mercury key is set, after moving an earlier version's key out of
// the page storage: it leaves the storage only once the keyring holds it.
async function mercuryKeySet(): Promise<boolean> {
  const earlier = settingText(readLocalSettings(), kEarlierKeyField);
  if (earlier !== "") {
    const answer = await invoke("mercury_api_key", { action: "set", apiKey: earlier });
    dropLocalSetting(kEarlierKeyField);
    return keySetIn(answer);
  }
  return keySetIn(await invoke("mercury_api_key", { action: "status" }));
}

export function GovernancePage() {
  const [filter, setFilter] = useState("");
  const [tab, setTab] = useState<Tab>("overview");
  const [ledger, setLedger] = useState<LedgerRow[]>([]);
  const [items, setItems] = useState<ComplianceItem[]>([]);
  const [documents, setDocuments] = useState<LegalDocument[]>([]);
  const [balance, setBalance] = useState<number | null>(null);
  const [sync, setSync] = useState<Sync>("idle");
  const [syncError, setSyncError] = useState("");
  const [loading, setLoading] = useState(false);
  const [keyState, setKeyState] = useState<KeyState>("checking");
  const [keyError, setKeyError] = useState("");
  const [keyBusy, setKeyBusy] = useState(false);
  const shown = useRef(true);

  const load = useCallback(async () => {
    setLoading(true);
    setSync("syncing");
    try {
      const [local, compliance, docs] = await Promise.all([
        invoke("list_ledger"),
        invoke("list_compliance_items"),
        invoke("list_legal_documents"),
      ]);
      const localRows = asLedger(local);
      let rows = localRows;
      try {
        let set: boolean;
        try {
          set = await mercuryKeySet();
        } catch (error) {
          if (shown.current) setKeyState("unread");
          throw error;
        }
        if (shown.current) setKeyState(set ? "set" : "missing");
        if (set) {
          const [transactions, found] = await Promise.all([invoke("fetch_mercury_transactions"), invoke("fetch_mercury_balance")]);
          rows = mergedLedger(mercuryRows(transactions), localRows);
          if (shown.current) {
            setBalance(typeof found === "number" ? found : Number(found));
            setSync("success");
            setSyncError("");
          }
        } else if (shown.current) {
          setBalance(null);
          setSync("idle");
        }
      } catch (error) {
        const text = failureText(error);
        console.error("Mercury fetch failed:", text);
        if (shown.current) {
          setSync("error");
          setSyncError(text);
        }
      }
      if (shown.current) {
        setLedger(sortedLedger(rows));
        setItems(asCompliance(compliance));
        setDocuments(asDocuments(docs));
      }
    } catch (error) {
      console.error("Failed to load governance data:", error);
    } finally {
      if (shown.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    shown.current = true;
    void load();
    return () => {
      shown.current = false;
    };
  }, [load]);

  // The key goes to the back end and is forgotten here; the page reloads with it.
  const saveKey = async (apiKey: string) => {
    setKeyBusy(true);
    setKeyError("");
    try {
      await invoke("mercury_api_key", { action: "set", apiKey });
      if (shown.current) setKeyState("set");
      void load();
    } catch (error) {
      if (shown.current) setKeyError(failureText(error));
    } finally {
      if (shown.current) setKeyBusy(false);
    }
  };

  const removeKey = async () => {
    setKeyBusy(true);
    setKeyError("");
    try {
      await invoke("mercury_api_key", { action: "remove" });
      if (shown.current) setKeyState("missing");
      void load();
    } catch (error) {
      if (shown.current) setKeyError(failureText(error));
    } finally {
      if (shown.current) setKeyBusy(false);
    }
  };

  const changeStatus = async (item: ComplianceItem) => {
    const status = toggledStatus(item.status);
    try {
      await invoke("update_compliance_status", { id: item.id, status });
      if (shown.current) setItems((now) => now.map((i) => (i.id === item.id ? { ...i, status } : i)));
    } catch (error) {
      console.error("Failed to update compliance status:", error);
    }
  };

  const rows = filterLedger(ledger, filter);
  return (
    <WorkspaceFrame path="/finance">
      <div className="os-ws-page">
        <div className="os-ws-page-head">
          <div>
            <div className="os-ws-row os-eyebrow">
              <span className="os-ws-live-dot" aria-hidden />
              Active Compliance
              <span className="os-ws-divider" aria-hidden />
              Wyoming LLC Division
            </div>
            <div className="os-ws-row">
              <h1 className="os-ws-title">Governance</h1>
              {sync === "success" && <span className="os-ws-tag">Mercury Live</span>}
              {sync === "error" && (
                <span className="os-alert">
                  Sync Error <span>{syncError}</span>
                </span>
              )}
              <button type="button" className="os-icon-button" aria-label="Refresh" disabled={loading} onClick={() => void load()}>
                <RefreshCw size={14} className={loading ? "os-spin" : undefined} aria-hidden />
              </button>
            </div>
            <p className="os-muted">Consolidated oversight of entity capital, treasury operations, and jurisdictional compliance.</p>
          </div>
          <div className="os-ws-row">
            <button type="button" className="os-button os-button-outline os-button-size-sm">
              Reports
            </button>
            <button type="button" className="os-button os-button-outline os-button-size-sm">
              Security Audit
            </button>
          </div>
        </div>
        <div className="os-ws-tabs" role="tablist">
          {(["overview", "compliance", "ledger", "documents"] as const).map((id) => (
            <button key={id} type="button" role="tab" className="os-ws-tab" aria-selected={tab === id} onClick={() => setTab(id)}>
              {id.toUpperCase()}
            </button>
          ))}
        </div>
        {(tab === "overview" || tab === "ledger") && (
          <>
            {tab === "overview" && (
              <MercuryKeyCard state={keyState} error={keyError} busy={keyBusy} onSave={(key) => void saveKey(key)} onRemove={() => void removeKey()} />
            )}
            {tab === "overview" && (
              <div className="os-ws-figures">
                <Figure
                  label="Net Position"
                  value={money(netPosition(balance, ledger))}
                  line={balance !== null ? "Live Mercury Balance" : "Local Ledger Balance"}
                />
                <Figure label="Compliance Cost" value={`$${complianceCost(items).toFixed(2)}`} line="Active filing estimate" />
                <Figure label="Entity Health" value={`${complianceScore(items)}%`} line="Compliance score" />
                <Figure label="Next Filing" value={nextFiling(items)} line="Entity deadline" />
              </div>
            )}
            <section className="os-ws-card" aria-label="Active Ledger">
              <div className="os-ws-row">
                <h3 className="os-card-title os-grow">Active Ledger</h3>
                <input placeholder="Filter ledger..." aria-label="Filter ledger" value={filter} onChange={(e) => setFilter(e.target.value)} />
                <button type="button" className="os-button os-button-outline os-button-size-sm">
                  Category
                </button>
              </div>
              <table className="os-ws-table">
                <thead>
                  <tr>
                    <th>Status</th>
                    <th>Date</th>
                    <th>Merchant / Entity</th>
                    <th>Category</th>
                    <th>Amount</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.length === 0 ? (
                    <tr>
                      <td colSpan={5}>No transactions found</td>
                    </tr>
                  ) : (
                    rows.map((row) => (
                      <tr key={row.id}>
                        <td>
                          <span className="os-ws-pill" data-kind={row.status === "posted" ? "posted" : "other"}>
                            {row.status}
                          </span>
                        </td>
                        <td>{row.date}</td>
                        <td>{row.vendor}</td>
                        <td>{row.category}</td>
                        <td className={row.amount > 0 ? "os-ws-received" : undefined}>{ledgerAmount(row.amount)}</td>
                      </tr>
                    ))
                  )}
                </tbody>
              </table>
              {rows.length > kLedgerPreviewRows && (
                <button type="button" className="os-button os-button-ghost os-button-size-sm">
                  Load More History
                </button>
              )}
            </section>
            {tab === "overview" && (
              <div className="os-ws-grid">
                <section className="os-ws-card" aria-label="Compliance Roadmap">
                  <h3 className="os-card-title">Compliance Roadmap</h3>
                  <ul className="os-ws-list">
                    {items.slice(0, 3).map((item) => (
                      <li key={item.id} className="os-ws-row">
                        <span className="os-ws-tag" data-critical={item.priority === "critical" ? "" : undefined}>
                          {item.priority}
                        </span>
                        <span className="os-grow">
                          {item.name} <span className="os-note">Due {item.deadline}</span>
                        </span>
                        <span>{item.fee}</span>
                        <button type="button" className="os-button os-button-outline os-button-size-sm" onClick={() => void changeStatus(item)}>
                          {item.status === "completed" ? "Revert" : "Resolve"}
                        </button>
                      </li>
                    ))}
                  </ul>
                  <button type="button" className="os-button os-button-link os-button-size-sm">
                    View Full Protocol
                  </button>
                </section>
                <section className="os-ws-card" aria-label="AI Compliance Watch">
                  <h3 className="os-card-title">AI Compliance Watch</h3>
                  <p className="os-muted">
                    I&apos;ve analyzed the new Wyoming Secretary of State updates. Your annual fee hasn&apos;t changed, but your registered agent needs a
                    signature confirm.
                  </p>
                  <button type="button" className="os-button os-button-outline os-button-size-sm">
                    Review with Ostrel
                  </button>
                </section>
              </div>
            )}
          </>
        )}
        {tab === "compliance" && (
          <section className="os-ws-stack" aria-label="Wyoming Compliance Protocol">
            <h2 className="os-section-heading">Wyoming Compliance Protocol</h2>
            <p className="os-muted">Automated tracking for Secretary of State and FinCEN requirements.</p>
            {items.map((item) => (
              <article key={item.id} className="os-ws-card os-ws-row" aria-label={item.name}>
                {item.status === "completed" ? (
                  <CircleCheck size={18} className="os-ws-ok" aria-label="Completed" />
                ) : (
                  <TriangleAlert size={18} className="os-ws-warn" aria-label="Open" />
                )}
                <div className="os-grow">
                  <div className="os-card-title">
                    {item.name}{" "}
                    <span className="os-ws-tag" data-critical={item.priority === "critical" ? "" : undefined}>
                      {item.priority}
                    </span>
                  </div>
                  <div className="os-note">
                    {item.authority} · Due {item.deadline}
                  </div>
                </div>
                <div>
                  <div className="os-eyebrow">State Fee</div>
                  <div>{item.fee}</div>
                </div>
                {item.status === "completed" ? (
                  <button type="button" className="os-button os-button-outline os-button-size-sm">
                    View Receipt
                  </button>
                ) : (
                  <button type="button" className="os-button ostrel-cta os-button-size-sm" onClick={() => void changeStatus(item)}>
                    Start Filing
                  </button>
                )}
              </article>
            ))}
          </section>
        )}
        {tab === "documents" && (
          <section className="os-ws-stack" aria-label="Document Vault">
            <div className="os-ws-row">
              <div className="os-grow">
                <h2 className="os-section-heading">Document Vault</h2>
                <p className="os-muted">Verified legal and tax instruments for the LLC.</p>
              </div>
              <button type="button" className="os-button os-button-outline os-button-size-sm">
                Download Full Archive
              </button>
            </div>
            <div className="os-ws-grid">
              {documents.map((doc) => (
                <article key={doc.id} className="os-ws-card" aria-label={doc.name}>
                  <div className="os-ws-row">
                    <span className="os-ws-tag">v{doc.version}</span>
                    <div className="os-grow" />
                    <button type="button" className="os-icon-button" aria-label={`Download ${doc.name}`}>
                      <Download size={14} aria-hidden />
                    </button>
                  </div>
                  <h3 className="os-card-title">{doc.name}</h3>
                  <p className="os-note">
                    {doc.doc_type} · {doc.date} · {doc.size}
                  </p>
                  <div className="os-ws-row">
                    <span className="os-ws-round">D</span>
                    <span className="os-ws-round">D</span>
                    <span className="os-ws-round">+</span>
                    <span className="os-note">Verified Signature</span>
                  </div>
                </article>
              ))}
            </div>
          </section>
        )}
      </div>
    </WorkspaceFrame>
  );
}
