// What the workspace frame shows: its sidebar entries, the user's name, the
// account label and the initials in the header's badge.

export const kInterfaceVersion = "0.1.1";

export interface WorkspaceEntry {
  label: string;
  path: string;
}

export const kWorkspaceEntries: readonly WorkspaceEntry[] = [
  { label: "Dashboard", path: "/" },
  { label: "Agents", path: "/agents" },
  { label: "Calendar", path: "/calendar" },
  { label: "Integrations", path: "/integrations" },
  { label: "Analytics", path: "/analytics" },
  { label: "Projects", path: "/projects" },
  { label: "Domains", path: "/domains" },
  { label: "Governance", path: "/finance" },
];

// The entry whose path is the current one; none on the coding pages.
export function activeEntry(pathname: string): WorkspaceEntry | undefined {
  const path = pathname.length > 1 ? pathname.replace(/\/+$/, "").replace(/\.html$/, "") : pathname;
  return kWorkspaceEntries.find((entry) => entry.path === path);
}

export const kUnknownUser = "User";
export const kDefaultAccountLabel = "Local";

// The last non-empty component of a folder path, split at "/" and "\".
export function lastPathPiece(path: string): string {
  const pieces = path.split(/[/\\]/).filter((piece) => piece !== "");
  return pieces.length > 0 ? pieces[pieces.length - 1] : "";
}

// The name of the header: the display name when it is not empty, else the
// home folder's own name, else "User".
export function userName(displayName: string, home: string | null): string {
  if (displayName !== "") return displayName;
  if (home === null) return kUnknownUser;
  return lastPathPiece(home) || kUnknownUser;
}

export function accountLabel(label: string): string {
  return label !== "" ? label : kDefaultAccountLabel;
}

// The first letters of the first two words, in capitals; "U" without words.
export function initials(name: string): string {
  const words = name.split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return "U";
  return words
    .slice(0, 2)
    .map((word) => Array.from(word)[0].toUpperCase())
    .join("");
}
