// Where the owner's account service lives on the web. The address is the
// deployer's own and is fixed when the interface is built.

const kDefaultWebOrigin = "https://ostrel.example";

function configuredOrigin(): URL {
  const configured = process.env.NEXT_PUBLIC_OSTREL_WEB_ORIGIN;
  try {
    return new URL(configured && configured.length > 0 ? configured : kDefaultWebOrigin);
  } catch {
    return new URL(kDefaultWebOrigin);
  }
}

export const serviceWebOrigin: URL = configuredOrigin();

// The web host without a "www." prefix, as the owner reads it.
export function serviceHost(): string {
  return serviceWebOrigin.hostname.replace(/^www\./, "");
}

// True for an https address on the service's own web host, with or without
// the "www." prefix.
export function isServiceWebLink(url: URL): boolean {
  if (url.protocol !== "https:") return false;
  return url.hostname.replace(/^www\./, "") === serviceHost();
}
