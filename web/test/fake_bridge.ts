// Stands in for the bridge module in the tests: commands are answered by
// handlers the test installs (unanswered commands fail the way unbuilt areas
// of the back end do), and the test emits back-end events itself.
//
// Every call is first checked against the back end's argument rules: a call
// the desktop router would refuse is refused with the router's text, and is
// kept so that the test fails at its end (see setup.ts), even where the view
// swallows the failure. An answer is held to the shapes its real handler
// answers (command_answers.ts) the same way: the view gets it, and the test
// fails at its end.

import type { Args, EventHandler, Unlisten } from "@/lib/bridge";
import { refusal } from "./command_contract";
import { answerShapeFault } from "./command_answers";

export class CommandError extends Error {
  readonly command: string;
  constructor(command: string, text: string) {
    super(text);
    this.name = "CommandError";
    this.command = command;
  }
}

export const kBridgeGlobal = "__OSTREL__";

type CommandHandler = (args: Args) => unknown;

interface Call {
  command: string;
  args: Args;
}

const handlers = new Map<string, CommandHandler>();
const malformed = new Set<string>();
const refusals: string[] = [];
const listeners = new Map<string, Set<EventHandler>>();
let desktop = true;
let nextListenerId = 1;

export const calls: Call[] = [];

export function isDesktop(): boolean {
  return desktop;
}

export async function invoke<T = unknown>(command: string, args: Args = {}): Promise<T> {
  calls.push({ command, args });
  if (!desktop) throw new CommandError(command, "Ostrel desktop commands are only available inside the Ostrel app");
  const refused = refusal(command, args);
  if (refused !== null) {
    refusals.push(refused);
    throw new CommandError(command, refused);
  }
  const handler = handlers.get(command);
  if (!handler) throw new CommandError(command, `${command} is not available yet`);
  try {
    const answer = await handler(args);
    const wrong = malformed.has(command) ? null : answerShapeFault(command, answer, args);
    if (wrong !== null) refusals.push(`${command} is never answered as this test answers it: ${wrong}`);
    return answer as T;
  } catch (error) {
    if (error instanceof CommandError) throw error;
    throw new CommandError(command, error instanceof Error ? error.message : String(error));
  }
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(handler as EventHandler);
  return Promise.resolve(() => {
    listeners.get(event)?.delete(handler as EventHandler);
  });
}

export const fakeBridge = {
  reset(): void {
    handlers.clear();
    malformed.clear();
    listeners.clear();
    calls.length = 0;
    refusals.length = 0;
    desktop = true;
  },
  // The router's refusals of the calls made since the last reset, and the
  // answers given since then that their handlers never give; empties the list.
  takeRefusals(): string[] {
    return refusals.splice(0);
  },
  setDesktop(on: boolean): void {
    desktop = on;
  },
  // Answers `command` with the handler's value; a thrown error becomes the failure text.
  handle(command: string, handler: CommandHandler): void {
    handlers.set(command, handler);
    malformed.delete(command);
  },
  // Answers `command` with values its handler never gives, on purpose: to
  // see a view cope with a broken answer.
  handleMalformed(command: string, handler: CommandHandler): void {
    handlers.set(command, handler);
    malformed.add(command);
  },
  emit(event: string, payload: unknown): void {
    for (const handler of Array.from(listeners.get(event) ?? [])) handler({ event, id: nextListenerId++, payload });
  },
  listenerCount(event: string): number {
    return listeners.get(event)?.size ?? 0;
  },
  callsOf(command: string): Args[] {
    return calls.filter((call) => call.command === command).map((call) => call.args);
  },
  commands(): string[] {
    return calls.map((call) => call.command);
  },
};

// Accepts the access-mode pushes and the Full Disk Access check that every
// page with the access settings makes at start.
export function answerAccessCommands(): void {
  for (const command of [
    "messaging_set_access",
    "signal_set_access",
    "telegram_set_access",
    "contacts_set_access",
    "interaction_sync_configure",
    "check_full_disk_access",
  ]) {
    fakeBridge.handle(command, () => null);
  }
}

// A promise the test settles by hand, to hold a command's answer back.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
