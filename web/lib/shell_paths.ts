// The shell's path module: the user's home folder and the program's own
// folders, asked through the bridge.
//
//   plugin:path|resolve_directory  { directory: "home" | "data" | "config" | "cache" }
//                                  -> the folder's absolute path

import { invoke } from "@/lib/bridge";

export type ShellDirectory = "home" | "data" | "config" | "cache";

export async function resolveDirectory(directory: ShellDirectory): Promise<string> {
  const path = await invoke<unknown>("plugin:path|resolve_directory", { directory });
  if (typeof path !== "string" || path === "") throw new Error(`The ${directory} folder is unknown`);
  return path;
}

export const homeDirectory = () => resolveDirectory("home");
