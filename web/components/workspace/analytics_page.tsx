"use client";

// The analytics page: the local analytics store's counts, campaigns and
// latest events, refreshed every ten seconds; each refresh records a view.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { asEvents, localTime, type AnalyticsEvent } from "@/components/workspace/agent_rules";
import { Figure } from "@/components/workspace/figure";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";

export const kAnalyticsRefreshMs = 10000;

interface Campaign {
  campaign_id: string;
  scan_count: number;
}

interface Overview {
  total_events: number;
  retention_days: number;
}

function asCampaigns(value: unknown): Campaign[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((c): c is Record<string, unknown> => c !== null && typeof c === "object")
    .map((c) => ({ campaign_id: String(c.campaign_id ?? ""), scan_count: Number(c.scan_count ?? 0) }));
}

export function AnalyticsPage() {
  const [campaigns, setCampaigns] = useState<Campaign[]>([]);
  const [overview, setOverview] = useState<Overview | null>(null);
  const [events, setEvents] = useState<AnalyticsEvent[]>([]);
  const [loaded, setLoaded] = useState(false);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    const refresh = async () => {
      try {
        await invoke("log_event", { eventType: "DASHBOARD_VIEW", metadata: { path: "/analytics" } });
        const stats = asCampaigns(await invoke("get_dashboard_stats"));
        if (shown.current) setCampaigns(stats);
        const found = (await invoke<Record<string, unknown>>("get_analytics_overview")) ?? {};
        if (shown.current) setOverview({ total_events: Number(found.total_events ?? 0), retention_days: Number(found.retention_days ?? 0) });
        const recent = asEvents(await invoke("get_recent_events", { limit: 10 }));
        if (shown.current) setEvents(recent);
      } catch (error) {
        console.error("Failed to fetch analytics:", error);
      } finally {
        if (shown.current) setLoaded(true);
      }
    };
    void refresh();
    const timer = setInterval(() => void refresh(), kAnalyticsRefreshMs);
    return () => {
      shown.current = false;
      clearInterval(timer);
    };
  }, []);

  return (
    <WorkspaceFrame path="/analytics">
      <div className="os-ws-page">
        <div className="os-ws-page-head">
          <div>
            <div className="os-eyebrow">Sovereign Asset Protection</div>
            <h1 className="os-ws-title">System Telemetry</h1>
            <p className="os-muted">Industrial SQLite Instance • Verified Integrity</p>
          </div>
          <div className="os-ws-row">
            <span className="os-ws-live-dot" aria-hidden />
            Real-Time Sync Active
          </div>
        </div>
        <div className="os-ws-figures">
          <Figure label="Total Events" value={overview ? overview.total_events : "—"} line="Recorded across all sessions" />
          <Figure label="Active Campaigns" value={campaigns.length} line="Tracked in telemetry" />
          <Figure label="Data Retention" value={overview ? `${overview.retention_days} Days` : "—"} line="Automatic pruning enabled" />
        </div>
        <div className="os-ws-grid">
          <section className="os-ws-card" aria-label="Top Campaign Performance">
            <h3 className="os-card-title">Top Campaign Performance</h3>
            {!loaded ? (
              <p className="os-note">Decrypting Local Records...</p>
            ) : campaigns.length === 0 ? (
              <p className="os-note">Awaiting telemetry stream...</p>
            ) : (
              <ul className="os-ws-list">
                {campaigns.map((campaign) => (
                  <li key={campaign.campaign_id} className="os-ws-row">
                    <span className="os-grow">{campaign.campaign_id}</span>
                    <span>{campaign.scan_count}</span>
                    <span className="os-note">Hits</span>
                  </li>
                ))}
              </ul>
            )}
          </section>
          <section className="os-ws-card" aria-label="Live Event Stream">
            <div className="os-ws-row">
              <h3 className="os-card-title os-grow">Live Event Stream</h3>
              <span className="os-ws-tag">LIMIT 10</span>
            </div>
            {events.length === 0 ? (
              <p className="os-note">No active events detected</p>
            ) : (
              <ul className="os-ws-list">
                {events.map((event, index) => (
                  <li key={`${event.id}-${index}`} className="os-ws-event">
                    <span className="os-card-title">{event.event_type}</span>
                    <span className="os-note">{localTime(event.timestamp)}</span>
                    <span className="os-ws-ellipsis os-note">{JSON.stringify(event.metadata)}</span>
                  </li>
                ))}
              </ul>
            )}
            <div className="os-ws-row os-note">
              <span className="os-grow">Storage: ostrel.db</span>
              <span className="os-ws-green-dot" aria-hidden />
              Operational
            </div>
          </section>
        </div>
      </div>
    </WorkspaceFrame>
  );
}
