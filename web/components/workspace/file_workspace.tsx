"use client";

// The file workspace: a tree of the home folder, an editor that opens, edits
// and saves one file at a time, and the local chat panel.

import dynamic from "next/dynamic";
import { useCallback, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { Panel, PanelGroup, PanelResizeHandle } from "react-resizable-panels";
import { ChevronDown, ChevronRight, File, Folder, FolderOpen, Plus, X } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { homeDirectory } from "@/lib/shell_paths";
import { LocalChatPanel } from "@/components/local_chat/local_chat_panel";
import {
  asFileNode,
  imageAddress,
  imageType,
  stepFile,
  tabLabel,
  visibleFiles,
  withChildren,
  type FileNode,
} from "@/components/workspace/file_rules";
import { WorkspaceShell } from "@/components/workspace/workspace_frame";

const CodeEditor = dynamic(() => import("@/components/workspace/code_editor"), { ssr: false });

export const kStartText = "// Select a file to edit";
export const kDiscardQuestion = "Discard unsaved changes to this file?";
export const kOpenFailed = "Unable to open this file. Your current file has been kept.";
export const kSaveFailed = "Unable to save this file. Your changes are still in the editor.";

function TreeNode({
  node,
  depth,
  expanded,
  open,
  onClick,
}: {
  node: FileNode;
  depth: number;
  expanded: ReadonlySet<string>;
  open: string | null;
  onClick(node: FileNode): void;
}) {
  const isOpen = expanded.has(node.path);
  return (
    <li>
      <button
        type="button"
        tabIndex={-1}
        className="os-fw-node"
        aria-current={open === node.path ? "true" : undefined}
        style={{ paddingLeft: depth * 12 + 8 }}
        onClick={() => onClick(node)}
      >
        {node.is_dir ? (
          <>
            {isOpen ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
            {isOpen ? <FolderOpen size={14} aria-hidden /> : <Folder size={14} aria-hidden />}
          </>
        ) : (
          <File size={14} aria-hidden />
        )}
        <span>{node.name}</span>
      </button>
      {node.is_dir && isOpen && node.children && (
        <ul className="os-fw-tree">
          {node.children.map((child) => (
            <TreeNode key={child.path} node={child} depth={depth + 1} expanded={expanded} open={open} onClick={onClick} />
          ))}
        </ul>
      )}
    </li>
  );
}

export function FileWorkspace() {
  const [root, setRoot] = useState<FileNode | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [openPath, setOpenPath] = useState<string | null>(null);
  const [text, setText] = useState(kStartText);
  const [preview, setPreview] = useState<string | null>(null);
  const [dirty, setDirty] = useState(false);
  const [error, setError] = useState("");
  const [opening, setOpening] = useState(false);
  const requests = useRef(0);
  const openingRef = useRef(false);
  const saving = useRef(false);
  const live = useRef({ openPath, text, dirty, preview });
  live.current = { openPath, text, dirty, preview };

  useEffect(() => {
    let shown = true;
    const load = async (path: string) => {
      try {
        const node = asFileNode(await invoke("get_file_tree", { path }));
        if (shown && node) {
          setRoot(node);
          setExpanded(new Set([node.path]));
        }
      } catch (failure) {
        console.error("Failed to load file tree:", failure);
      }
    };
    homeDirectory().then(load, (failure) => {
      console.error("Failed to get home dir:", failure);
      void load(".");
    });
    return () => {
      shown = false;
      requests.current += 1;
    };
  }, []);

  useEffect(() => {
    if (!dirty) return;
    const onLeave = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", onLeave);
    return () => window.removeEventListener("beforeunload", onLeave);
  }, [dirty]);

  const openFile = useCallback(async (path: string) => {
    const now = live.current;
    if (saving.current || now.openPath === path) return;
    if (now.dirty && !window.confirm(kDiscardQuestion)) return;
    const request = ++requests.current;
    openingRef.current = true;
    setOpening(true);
    setError("");
    try {
      const type = imageType(path);
      let content = "";
      let image: string | null = null;
      if (type !== null) image = imageAddress(type, String(await invoke("read_image_base64", { path })));
      else content = String(await invoke("read_file_content", { path }));
      if (request !== requests.current) return;
      setPreview(image);
      setText(content);
      setOpenPath(path);
      setDirty(false);
    } catch (failure) {
      if (request !== requests.current) return;
      console.error("Failed to open file:", failure);
      setError(kOpenFailed);
    } finally {
      if (request === requests.current) {
        openingRef.current = false;
        setOpening(false);
      }
    }
  }, []);

  const save = useCallback(async () => {
    const now = live.current;
    if (now.openPath === null || now.preview !== null || openingRef.current || saving.current || !now.dirty) return;
    saving.current = true;
    const path = now.openPath;
    const content = now.text;
    try {
      await invoke("save_file_content", { path, content });
      if (live.current.openPath === path && live.current.text === content) setDirty(false);
    } catch (failure) {
      console.error("Failed to save file:", failure);
      setError(kSaveFailed);
    } finally {
      saving.current = false;
    }
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "s") {
        event.preventDefault();
        void save();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [save]);

  const clickNode = async (node: FileNode) => {
    if (!node.is_dir) {
      void openFile(node.path);
      return;
    }
    const wasOpen = expanded.has(node.path);
    setExpanded((now) => {
      const next = new Set(now);
      if (wasOpen) next.delete(node.path);
      else next.add(node.path);
      return next;
    });
    if (wasOpen || node.children !== undefined) return;
    try {
      const loaded = asFileNode(await invoke("get_file_tree", { path: node.path }));
      const children = loaded?.children ?? [];
      setRoot((tree) => (tree ? withChildren(tree, node.path, children) : tree));
    } catch (failure) {
      console.error("Failed to load subtree", failure);
    }
  };

  const onExplorerKey = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
    event.preventDefault();
    const next = stepFile(visibleFiles(root, expanded), openPath, event.key === "ArrowDown" ? 1 : -1);
    if (next !== null) void openFile(next);
  };

  const close = () => {
    requests.current += 1;
    openingRef.current = false;
    setOpening(false);
    setOpenPath(null);
    setPreview(null);
    setText(kStartText);
    setDirty(false);
  };

  const tab = openPath === null ? null : tabLabel(openPath);
  return (
    <WorkspaceShell path="/workspace">
      <PanelGroup direction="horizontal" className="os-fw-panels">
        <Panel defaultSize={20} minSize={15}>
          <div className="os-fw-explorer" tabIndex={0} aria-label="File explorer" onKeyDown={onExplorerKey}>
            <div className="os-fw-explorer-head">
              <span className="os-eyebrow">Files</span>
              <Plus size={14} aria-hidden />
            </div>
            {root === null ? (
              <p className="os-note">Loading tree...</p>
            ) : (
              <ul className="os-fw-tree">
                <TreeNode node={root} depth={0} expanded={expanded} open={openPath} onClick={(node) => void clickNode(node)} />
              </ul>
            )}
          </div>
        </Panel>
        <PanelResizeHandle className="os-fw-handle" />
        <Panel defaultSize={50} minSize={30}>
          <div className="os-fw-editor">
            <p className="os-alert" role="alert">
              {error}
            </p>
            <p className="os-status-line" role="status">
              {opening ? "Opening file…" : ""}
            </p>
            {openPath !== null && tab !== null ? (
              <>
                <div className="os-fw-tab">
                  <span className="os-fw-tab-ext">{tab.extension}</span>
                  <span className="os-grow">{tab.name}</span>
                  {dirty ? (
                    <span className="os-fw-dirty" aria-label="Unsaved changes" />
                  ) : (
                    <button type="button" className="os-icon-button" aria-label="Close file" onClick={close}>
                      <X size={14} aria-hidden />
                    </button>
                  )}
                </div>
                {preview !== null ? (
                  <div className="os-fw-preview">
                    <img src={preview} alt={openPath} />
                  </div>
                ) : (
                  <div className="os-fw-code">
                    <CodeEditor
                      path={openPath}
                      value={text}
                      readOnly={opening}
                      onChange={(value) => {
                        if (openingRef.current || value === live.current.text) return;
                        setText(value);
                        setDirty(true);
                      }}
                    />
                  </div>
                )}
              </>
            ) : (
              <div className="os-fw-none">
                <p className="os-card-title">No file selected</p>
                <p className="os-muted">Choose a file from the explorer</p>
              </div>
            )}
          </div>
        </Panel>
        <PanelResizeHandle className="os-fw-handle" />
        <Panel defaultSize={30} minSize={20} className="os-fw-chat">
          <LocalChatPanel />
        </Panel>
      </PanelGroup>
    </WorkspaceShell>
  );
}
