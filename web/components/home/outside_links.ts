// Opens links from answers and cards. Only http and https leave the program;
// a link to the account service's own web app is first offered to the
// desktop program, which may show it in place.

import { invoke } from "@/lib/bridge";
import { openUrlWithSystem } from "@/lib/shell_windows";
import { isServiceWebLink, loadServiceAddress } from "@/lib/service";

export const kUnsupportedLink = "Unsupported source link";

export async function openOutsideLink(address: string): Promise<void> {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(kUnsupportedLink);
  }
  if (url.protocol !== "http:" && url.protocol !== "https:") throw new Error(kUnsupportedLink);
  if (isServiceWebLink(url, await loadServiceAddress())) {
    try {
      if ((await invoke<boolean>("open_ostrel_link", { url: url.href })) === true) return;
    } catch {
      // Not taken as the program's own link: the browser opens it.
    }
  }
  await openUrlWithSystem(url.href);
}
