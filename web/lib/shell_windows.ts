// The web-view shell's own operations that the pages use: windows by label
// and the system link opener. They travel through the bridge as shell commands
// named "plugin:<module>|<command>" and are admitted by the window
// capabilities, not by the program's command router.
//
// Arguments, for the shell side:
//   plugin:window|get_all_windows         {}                  -> [label, ...]
//   plugin:window|show                    { label }           -> null
//   plugin:window|set_focus               { label }           -> null
//   plugin:webview|create_webview_window  { options }         -> null
//       options: label, url, title, width, height, minWidth, minHeight,
//       resizable, minimizable, maximizable, center, decorations,
//       titleBarStyle ("overlay"), hiddenTitle, theme ("dark"),
//       backgroundColor ("#050505"), visible
//   plugin:opener|open_url                { url }             -> null

import { invoke } from "@/lib/bridge";

export interface WindowOptions {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  resizable: boolean;
  minimizable: boolean;
  maximizable: boolean;
  center: boolean;
  decorations: boolean;
  titleBarStyle: "overlay" | "visible";
  hiddenTitle: boolean;
  theme: "dark" | "light";
  backgroundColor: string;
  visible: boolean;
}

export async function windowLabels(): Promise<string[]> {
  const labels = await invoke<unknown>("plugin:window|get_all_windows");
  return Array.isArray(labels) ? labels.filter((label): label is string => typeof label === "string") : [];
}

export async function showWindow(label: string): Promise<void> {
  await invoke("plugin:window|show", { label });
}

export async function focusWindow(label: string): Promise<void> {
  await invoke("plugin:window|set_focus", { label });
}

export async function createWindow(options: WindowOptions): Promise<void> {
  await invoke("plugin:webview|create_webview_window", { options });
}

export async function openUrlWithSystem(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}
