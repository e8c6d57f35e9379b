"use client";

// "Paths & Storage": the program's local folders and its primary database,
// shown while developer mode is on.

import { useEffect, useState } from "react";
import { resolveDirectory } from "@/lib/shell_paths";
import { useDeveloperMode } from "@/components/settings/developer_mode";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";

export const kDomainsHint = "Enable Developer mode in Settings to inspect local storage paths.";

export function databasePath(dataFolder: string): string {
  return `${dataFolder}${dataFolder.endsWith("/") ? "" : "/"}ostrel.db`;
}

interface Folders {
  home: string;
  data: string;
  config: string;
  cache: string;
}

function Paths() {
  const [folders, setFolders] = useState<Folders | null>(null);
  useEffect(() => {
    let shown = true;
    Promise.all([resolveDirectory("home"), resolveDirectory("data"), resolveDirectory("config"), resolveDirectory("cache")]).then(
      ([home, data, config, cache]) => {
        if (shown) setFolders({ home, data, config, cache });
      },
      (error) => console.error("Failed to load paths:", error),
    );
    return () => {
      shown = false;
    };
  }, []);
  const rows: [string, string | undefined][] = [
    ["Home", folders?.home],
    ["App Data", folders?.data],
    ["Config", folders?.config],
    ["Cache", folders?.cache],
  ];
  return (
    <div className="os-ws-page">
      <div className="os-eyebrow">Local Environment</div>
      <h1 className="os-ws-title">Paths &amp; Storage</h1>
      <section className="os-ws-card" aria-label="Directories">
        <h3 className="os-card-title">Directories</h3>
        <dl className="os-ws-pairs">
          {rows.map(([label, path]) => (
            <div key={label} className="os-ws-pair">
              <dt>{label}</dt>
              <dd>{path ?? "Loading local paths..."}</dd>
            </div>
          ))}
        </dl>
      </section>
      <section className="os-ws-card" aria-label="Data Stores">
        <h3 className="os-card-title">Data Stores</h3>
        <dl className="os-ws-pairs">
          <div className="os-ws-pair">
            <dt>Primary DB</dt>
            <dd>{folders ? databasePath(folders.data) : "Resolving storage paths..."}</dd>
          </div>
        </dl>
        <p className="os-note">Telemetry, chat sessions, and calendar data are stored locally.</p>
      </section>
    </div>
  );
}

export function DomainsPage() {
  const developer = useDeveloperMode();
  return (
    <WorkspaceFrame path="/domains">
      {developer ? (
        <Paths />
      ) : (
        <div className="os-ws-page">
          <p className="os-muted">{kDomainsHint}</p>
        </div>
      )}
    </WorkspaceFrame>
  );
}
