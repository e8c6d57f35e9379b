// The file workspace's rules: which files open as images, the files the
// explorer shows, and the tree after a folder's content arrived.

export interface FileNode {
  name: string;
  path: string;
  is_dir: boolean;
  children?: FileNode[];
}

const kImageExtensions = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp", "ico"]);

function extensionOf(path: string): string {
  const name = path.split(/[/\\]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

// The media type after "image/" of a file that opens as an image; none for others.
export function imageType(path: string): string | null {
  const extension = extensionOf(path);
  if (!kImageExtensions.has(extension)) return null;
  if (extension === "svg") return "svg+xml";
  if (extension === "jpg") return "jpeg";
  return extension;
}

export function imageAddress(type: string, base64: string): string {
  return `data:image/${type};base64,${base64}`;
}

export function tabLabel(path: string): { extension: string; name: string } {
  return { extension: extensionOf(path).toUpperCase(), name: path.split(/[/\\]/).pop() ?? path };
}

export function asFileNode(value: unknown): FileNode | null {
  if (value === null || typeof value !== "object") return null;
  const raw = value as Record<string, unknown>;
  if (typeof raw.path !== "string") return null;
  const node: FileNode = { name: String(raw.name ?? raw.path), path: raw.path, is_dir: raw.is_dir === true };
  if (Array.isArray(raw.children)) node.children = raw.children.map(asFileNode).filter((c): c is FileNode => c !== null);
  return node;
}

// The files in view, depth first, inside expanded folders only.
export function visibleFiles(root: FileNode | null, expanded: ReadonlySet<string>): string[] {
  const out: string[] = [];
  const walk = (node: FileNode) => {
    if (!node.is_dir) {
      out.push(node.path);
      return;
    }
    if (!expanded.has(node.path)) return;
    for (const child of node.children ?? []) walk(child);
  };
  if (root) walk(root);
  return out;
}

// The file one step down (+1) or up (-1) from the open one; none past either end.
export function stepFile(files: readonly string[], open: string | null, step: 1 | -1): string | null {
  const at = open === null ? -1 : files.indexOf(open);
  const next = at < 0 ? (step === 1 ? 0 : -1) : at + step;
  return next >= 0 && next < files.length ? files[next] : null;
}

export function withChildren(node: FileNode, path: string, children: FileNode[]): FileNode {
  if (node.path === path) return { ...node, children };
  if (!node.children) return node;
  return { ...node, children: node.children.map((child) => withChildren(child, path, children)) };
}
