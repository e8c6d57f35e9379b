// Runs the reviewed send's commands for one owner, source and peer.

import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText } from "@/lib/errors";
import {
  composerClose,
  composerConfirm,
  composerPrepare,
  composerSettle,
  initialComposer,
  type ComposerCommand,
  type ComposerState,
} from "@/components/send/send_composer";
import { sendRules, type SendRules } from "@/components/send/send_rules";

export interface SendComposer extends ComposerState {
  rules: SendRules | null;
  prepare(text: string, extra?: Record<string, unknown>): Promise<void>;
  confirm(): Promise<void>;
  close(): void;
}

// `maySend` is asked again before each step; a step waits for its answer and
// runs only when the owner may still send.
export function sendComposerState(owner: string, source: string, peer: string, maySend: () => Promise<boolean>): SendComposer {
  const rules = sendRules(source);
  const [state, setState] = useState<ComposerState>(initialComposer);
  const current = useRef(state);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const apply = useCallback((next: ComposerState) => {
    current.current = next;
    if (mounted.current) setState(next);
  }, []);

  const run = useCallback(
    (command: ComposerCommand | null) => {
      if (!command || !rules) return;
      invoke(command.command, command.args).then(
        (value) => apply(composerSettle(current.current, command, { ok: true, value }, rules)),
        (error) => apply(composerSettle(current.current, command, { ok: false, error: failureText(error) }, rules)),
      );
    },
    [apply, rules],
  );

  // One question at a time: a second click while the test is asked is ignored.
  const asking = useRef(false);
  const ask = useCallback(async () => {
    if (asking.current) return null;
    asking.current = true;
    try {
      return await maySend().catch(() => false);
    } finally {
      asking.current = false;
    }
  }, [maySend]);

  const prepare = useCallback(
    async (text: string, extra?: Record<string, unknown>) => {
      if (!rules) return;
      const may = await ask();
      if (may === null) return;
      const [next, command] = composerPrepare(current.current, { owner, source, peer, text, extra, maySend: may });
      apply(next);
      run(command);
    },
    [apply, run, ask, rules, owner, source, peer],
  );

  const confirm = useCallback(async () => {
    if (!rules) return;
    const may = await ask();
    if (may === null) return;
    const [next, command] = composerConfirm(current.current, { owner, rules, maySend: may });
    apply(next);
    run(command);
  }, [apply, run, ask, rules, owner]);

  const close = useCallback(() => apply(composerClose(current.current)), [apply]);

  return { ...state, rules, prepare, confirm, close };
}
