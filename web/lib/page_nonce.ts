// The token that every exported page carries in the nonce attribute of its
// "ostrel-artifact-nonce" element. ostrel-desktop replaces each occurrence
// with a fresh random nonce whenever it serves a page and names the same
// nonce in the page's script-src policy, so scripts of the page can learn it.
// The token must never occur in page text by chance.
export const kScriptNoncePlaceholder = "ostrel-script-nonce-placeholder-7d3f91c2a5e84b06";

// The nonce the program served this page with, or null outside the program.
export function pageNonce(): string | null {
  if (typeof document === "undefined") return null;
  const element = document.getElementById("ostrel-artifact-nonce") as HTMLScriptElement | null;
  const nonce = element?.nonce || element?.getAttribute("nonce") || "";
  return nonce && nonce !== kScriptNoncePlaceholder ? nonce : null;
}
