// Where the owner's account service lives on the web. The back end knows it
// (its built-in service, or the one the program was started with); the
// interface fixes no address of its own. It asks once at start with
// `ostrel_account_service` ({origin, host, launched}) and every view reads the answer
// from here. Until the answer is in, and outside the desktop program, the
// address is unknown: views then offer no link to the service and name no host.

import { useEffect, useSyncExternalStore } from "react";
import { invoke } from "@/lib/bridge";

export interface ServiceAddress {
  // The web app's origin: scheme, host and a port other than the scheme's own.
  origin: URL;
  // The host name that links to the service carry.
  host: string;
  // The program's launcher started this service (the local stand-in) for
  // the program's data folder, and keeps what it printed there while it runs.
  launched: boolean;
}

let known: ServiceAddress | null = null;
let asking: Promise<ServiceAddress | null> | null = null;
const watchers = new Set<() => void>();

function asAddress(answer: unknown): ServiceAddress | null {
  if (answer === null || typeof answer !== "object") return null;
  const { origin, host, launched } = answer as { origin?: unknown; host?: unknown; launched?: unknown };
  if (typeof origin !== "string" || typeof host !== "string" || host === "") return null;
  try {
    const url = new URL(origin);
    if ((url.protocol !== "https:" && url.protocol !== "http:") || url.hostname.replace(/^\[(.*)\]$/, "$1") !== host) {
      return null;
    }
    return { origin: new URL(url.origin), host, launched: launched === true };
  } catch {
    return null;
  }
}

// The address, asked of the back end once; a failed question is asked again
// by the next caller.
export function loadServiceAddress(): Promise<ServiceAddress | null> {
  if (known) return Promise.resolve(known);
  if (!asking) {
    asking = invoke("ostrel_account_service")
      .then(asAddress)
      .catch(() => null)
      .then((address) => {
        asking = null;
        if (address) {
          known = address;
          for (const watcher of Array.from(watchers)) watcher();
        }
        return address;
      });
  }
  return asking;
}

// The address as far as it is known now.
export function serviceAddress(): ServiceAddress | null {
  return known;
}

function subscribe(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => {
    watchers.delete(watcher);
  };
}

// The address for a view: null until the back end has answered, then the
// view draws again with it.
export function useServiceAddress(): ServiceAddress | null {
  const address = useSyncExternalStore(subscribe, serviceAddress, () => null);
  useEffect(() => {
    if (!address) void loadServiceAddress();
  }, [address]);
  return address;
}

// The web host as the owner reads it, without a "www." prefix and with a port
// other than the scheme's own ("ostrel.app", "localhost:41234").
export function serviceHost(address: ServiceAddress): string {
  return address.origin.host.replace(/^www\./, "");
}

// True for a service on this computer: plain http on a loopback host, which
// the back end takes only for the local account service.
export function isLocalService(address: ServiceAddress): boolean {
  const host = address.origin.hostname.replace(/^\[(.*)\]$/, "$1");
  return address.origin.protocol === "http:" && (host === "localhost" || host === "::1" || /^127(\.\d{1,3}){3}$/.test(host));
}

// True for an https address on the service's own web host, with or without
// the "www." prefix, and for an address on the service's own origin (a
// service served plain on this computer: "http://localhost:44863/calendar").
export function isServiceWebLink(url: URL, address: ServiceAddress | null): boolean {
  if (!address) return false;
  if (url.origin === address.origin.origin) return true;
  if (url.protocol !== "https:") return false;
  const host = address.host.replace(/^www\./, "");
  return url.hostname.replace(/^www\./, "") === host;
}

// The pages every account service serves (the local stand-in as well as the
// web app), by the paths the back end opens them at.
const kServedPages: ReadonlySet<string> = new Set(["/home", "/inbox", "/contacts", "/calendar", "/timeline", "/integrations"]);

// The page of the service's web app to open in the browser for a location
// inside it: the location itself when it is one of those pages, else the
// page that holds it (a contact's page opens the contacts), else the home.
export function servedPage(target: string): string {
  const url = new URL(target, "https://service.invalid");
  const path = url.pathname.replace(/\/+$/, "");
  if (kServedPages.has(path)) return `${path}${url.search}${url.hash}`;
  const parent = `/${path.split("/")[1] ?? ""}`;
  return kServedPages.has(parent) ? parent : "/home";
}

// Forgets the answer: for tests, which start each case from a fresh page.
export function forgetServiceAddress(): void {
  known = null;
  asking = null;
}
