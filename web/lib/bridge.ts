// The one road between the pages and the back end of ostrel-desktop. Every
// view calls commands with `invoke` and hears back-end events with `listen`;
// nothing else in the interface touches the web view's message channel, so
// tests replace this module and the views run without the program.
//
// Contract with the desktop shell (the shell implements its half):
//
//   Call, page to back end:
//     window.webkit.messageHandlers.ostrel.postMessage({ id, command, args })
//       id       a positive integer, unique within the page's lifetime
//       command  the command name as text: a program command ("ostrel_account_status")
//                or a shell command in the form "plugin:<module>|<command>"
//                ("plugin:window|show")
//       args     a JSON object of argument keys in camel case ({} when none)
//
//   Answer, back end to page (once per id, by evaluating script in the page):
//     window.__ostrelBridge.resolve(id, { ok: <JSON value> })
//     window.__ostrelBridge.resolve(id, { error: "<failure text>" })
//       An answer for an unknown or already answered id is ignored.
//
//   Event, back end to page (evaluated in each target window's page):
//     window.__ostrelBridge.emit("<event name>", <JSON payload>)
//       Every handler registered for the name receives { event, id, payload }.
//       Events emitted before the page's scripts ran are not replayed; views
//       read their state again after registering.
//
// A page runs inside the desktop program exactly when the script message
// handler `ostrel` is present; in an ordinary browser (the development server)
// every call fails and views show their browser state instead.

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

// A failed command. `message` is the back end's failure text, unchanged.
export class CommandError extends Error {
  readonly command: string;
  constructor(command: string, text: string) {
    super(text);
    this.name = "CommandError";
    this.command = command;
  }
}

export const kMessageHandlerName = "ostrel";
export const kBridgeGlobal = "__ostrelBridge";
const kNotInDesktop = "Ostrel desktop commands are only available inside the Ostrel app";

interface MessageHandler {
  postMessage(message: unknown): void;
}

interface Answer {
  ok?: unknown;
  error?: unknown;
}

interface PageBridge {
  resolve(id: number, answer: Answer): void;
  emit(event: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __ostrelBridge?: PageBridge;
  }
}

interface Pending {
  command: string;
  resolve(value: unknown): void;
  reject(error: CommandError): void;
}

const pending = new Map<number, Pending>();
const listeners = new Map<string, Map<number, EventHandler>>();
let nextCallId = 1;
let nextListenerId = 1;

function messageHandler(): MessageHandler | undefined {
  if (typeof window === "undefined") return undefined;
  return window.webkit?.messageHandlers?.[kMessageHandlerName];
}

// True when the page is shown by ostrel-desktop.
export function isDesktop(): boolean {
  return messageHandler() !== undefined;
}

// Calls a named command of the back end with one JSON object of arguments and
// yields its JSON result; fails with a CommandError carrying the failure text.
export function invoke<T = unknown>(command: string, args: Args = {}): Promise<T> {
  const handler = messageHandler();
  if (!handler) return Promise.reject(new CommandError(command, kNotInDesktop));
  installPageBridge();
  const id = nextCallId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { command, resolve: resolve as (value: unknown) => void, reject });
    try {
      handler.postMessage({ id, command, args });
    } catch (error) {
      pending.delete(id);
      reject(new CommandError(command, error instanceof Error ? error.message : String(error)));
    }
  });
}

// Registers a handler for a named back-end event. Registration is
// asynchronous like the shell's own event channel; the handle unregisters.
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  installPageBridge();
  const id = nextListenerId++;
  let forEvent = listeners.get(event);
  if (!forEvent) {
    forEvent = new Map();
    listeners.set(event, forEvent);
  }
  forEvent.set(id, handler as EventHandler);
  const unlisten = () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(id);
    if (current.size === 0) listeners.delete(event);
  };
  return Promise.resolve(unlisten);
}

function resolveCall(id: number, answer: Answer): void {
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  if (answer && typeof answer === "object" && "error" in answer) {
    const text = typeof answer.error === "string" ? answer.error : JSON.stringify(answer.error ?? null);
    call.reject(new CommandError(call.command, text));
    return;
  }
  call.resolve(answer && typeof answer === "object" && "ok" in answer ? answer.ok ?? null : null);
}

function emitEvent(event: string, payload: unknown): void {
  const forEvent = listeners.get(event);
  if (!forEvent) return;
  // A handler may unregister itself or others while the event is delivered.
  for (const [id, handler] of Array.from(forEvent)) {
    try {
      handler({ event, id, payload });
    } catch (error) {
      console.error(`Listener of ${event} failed:`, error);
    }
  }
}

function installPageBridge(): void {
  if (typeof window === "undefined" || window.__ostrelBridge) return;
  window.__ostrelBridge = { resolve: resolveCall, emit: emitEvent };
}

installPageBridge();
