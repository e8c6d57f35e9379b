"use client";

// The projects page: the folders of the folder index, chosen as context for
// questions or removed from the index.

import { useState } from "react";
import { FolderGit2 } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { useIndexing } from "@/components/local_chat/indexing_state";
import { lastPathPiece } from "@/components/workspace/frame_rules";
import { WorkspaceFrame } from "@/components/workspace/workspace_frame";

export const kOpenFailedText = "The folder could not be opened";

export function ProjectsPage() {
  const indexing = useIndexing();
  // Why the last "Open" of a folder opened nothing, shown on its card.
  const [openFailure, setOpenFailure] = useState<{ path: string; text: string } | null>(null);
  const open = (path: string) => {
    setOpenFailure(null);
    invoke("plugin:opener|open_path", { path }).catch((error) => {
      console.error("Failed to open folder:", error);
      setOpenFailure({ path, text: shownFailure(error, kOpenFailedText) });
    });
  };
  return (
    <WorkspaceFrame path="/projects">
      <div className="os-ws-page">
        <div className="os-ws-page-head">
          <div>
            <div className="os-eyebrow">Indexed Workspaces</div>
            <h1 className="os-ws-title">Projects</h1>
            <p className="os-muted">Manage indexed folders and context scopes for Ostrel.</p>
          </div>
          <button type="button" className="os-button ostrel-cta os-button-size-sm" onClick={() => void indexing.startIndexing()}>
            Index Project
          </button>
        </div>
        {indexing.indexedFolders.length === 0 ? (
          <div className="os-ws-card os-ws-empty">
            <FolderGit2 size={28} aria-hidden />
            <h3 className="os-card-title">No projects indexed yet</h3>
            <p className="os-muted">Index a workspace to enable context search and project-aware chat.</p>
            <button type="button" className="os-button os-button-outline os-button-size-sm" onClick={() => void indexing.startIndexing()}>
              Index your first project
            </button>
          </div>
        ) : (
          <div className="os-ws-grid">
            {indexing.indexedFolders.map((path) => {
              const active = indexing.activeFolders.includes(path);
              return (
                <article key={path} className="os-ws-card" aria-label={lastPathPiece(path)}>
                  <h3 className="os-card-title">{lastPathPiece(path)}</h3>
                  <p className="os-note os-ws-ellipsis">{path}</p>
                  <div className="os-ws-row">
                    <button type="button" className="os-button os-button-outline os-button-size-sm" aria-pressed={active} onClick={() => indexing.toggleContextFolder(path)}>
                      {active ? "In Context" : "Add to Context"}
                    </button>
                    <button type="button" className="os-button os-button-ghost os-button-size-sm" onClick={() => open(path)}>
                      Open
                    </button>
                    <button type="button" className="os-button os-button-ghost os-button-size-sm" onClick={() => void indexing.removeFolder(path)}>
                      Remove
                    </button>
                  </div>
                  {openFailure?.path === path && (
                    <p role="alert" className="os-alert">
                      {openFailure.text}
                    </p>
                  )}
                </article>
              );
            })}
          </div>
        )}
      </div>
    </WorkspaceFrame>
  );
}
