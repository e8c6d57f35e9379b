// The one road between the pages and the back end of ostrel-desktop. Every
// view calls commands with `invoke` and hears back-end events with `listen`;
// nothing else in the interface touches the web view's message channel, so
// tests replace this module and the views run without the program.
//
// Contract with the desktop shell (the shell implements its half):
//
//   Before any script of a page runs, the shell gives the page's top frame
//   (never a sub-frame) a frozen object `window.__OSTREL__`:
//     invoke(command, args) -> Promise
//       command  the command name as text: a program command ("ostrel_account_status")
//                or a shell command in the form "plugin:<module>|<command>"
//                ("plugin:window|show")
//       args     a JSON object of argument keys in camel case ({} when none)
//       The promise resolves with the command's JSON result, or rejects with
//       the failure text.
//     listen(event, handler) -> Promise<unlisten>
//       Every handler registered for the name receives { event, id, payload }.
//       Events emitted before the page's scripts ran are not replayed; views
//       read their state again after registering.
//
//   The object posts each call to the script message handler `ostrel`
//   together with a token of the running program that only it holds; the
//   shell refuses any message without the token, so a sub-frame or a script
//   posting to the handler itself reaches no command.
//
// A page runs inside the desktop program exactly when `window.__OSTREL__` is
// present; in an ordinary browser (the development server) every call fails
// and views show their browser state instead.

import { platformWords } from "@/lib/platform_words";

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue | undefined };

export type Args = Record<string, unknown>;

export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;
export type Unlisten = () => void;

// A failed command. `message` is the back end's failure text, in the
// platform's words.
export class CommandError extends Error {
  readonly command: string;
  constructor(command: string, text: string) {
    super(platformWords(text));
    this.name = "CommandError";
    this.command = command;
  }
}

export const kBridgeGlobal = "__OSTREL__";
const kNotInDesktop = "Ostrel desktop commands are only available inside the Ostrel app";

interface DesktopBridge {
  invoke(command: string, args: Args): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __OSTREL__?: DesktopBridge;
  }
}

function desktopBridge(): DesktopBridge | undefined {
  if (typeof window === "undefined") return undefined;
  return window.__OSTREL__;
}

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return JSON.stringify(error ?? null);
}

// True when the page is shown by ostrel-desktop.
export function isDesktop(): boolean {
  return desktopBridge() !== undefined;
}

// Calls a named command of the back end with one JSON object of arguments and
// yields its JSON result; fails with a CommandError carrying the failure text.
export async function invoke<T = unknown>(command: string, args: Args = {}): Promise<T> {
  const bridge = desktopBridge();
  if (!bridge) throw new CommandError(command, kNotInDesktop);
  try {
    return ((await bridge.invoke(command, args)) ?? null) as T;
  } catch (error) {
    throw new CommandError(command, failureText(error));
  }
}

// Registers a handler for a named back-end event; the handle unregisters.
// Outside the program nothing is ever heard.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const bridge = desktopBridge();
  if (!bridge) return () => undefined;
  return bridge.listen(event, (received) => {
    try {
      handler(received as BridgeEvent<T>);
    } catch (error) {
      console.error(`Listener of ${event} failed:`, error);
    }
  });
}
