"use client";

// The settings section "Agent runtimes": the agent tools found on this computer
// with their sign-in state, the install card of an assistant whose connection
// is missing, the setup panel that opens a runtime's own sign-in in
// Terminal, and the local model servers at the end.

import { useCallback, useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { invoke, isDesktop } from "@/lib/bridge";
import { Button } from "@/components/shell/button";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { AgentNameEditor } from "@/components/agent/agent_name_editor";
import { openOutsideLink } from "@/components/home/outside_links";
import { AssistantInstallCard } from "@/components/runtimes/assistant_install_card";
import { LocalModelsSettings } from "@/components/runtimes/local_models_settings";
import {
  connectionSourceText,
  isInstallable,
  readRuntimeList,
  runtimeBadge,
  runtimeReady,
  setupButtonLabel,
  type RuntimeStatus,
} from "@/components/runtimes/runtime_status";
import "@/components/runtimes/runtimes.css";

export const RuntimeTexts = {
  browser:
    "Open this screen in Ostrel to detect runtimes and start sign-in. Browser pages cannot inspect the tools installed on your computer.",
  failed: "Runtime checks could not finish. Try again.",
  checking: "Checking installed tools and supported sign-in status…",
  setupFailed: "Setup could not open. Copy the command below and run it in your terminal.",
  copied: "Command copied.",
  copyFailed: "Copy was unavailable. Select the displayed command.",
} as const;

async function copyCommand(command: string): Promise<void> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard || typeof clipboard.writeText !== "function") throw new Error("no clipboard");
  await clipboard.writeText(command);
}

function SetupPanel({ runtime, desktop, onDone }: { runtime: RuntimeStatus; desktop: boolean; onDone: () => void }) {
  const [pending, setPending] = useState(false);
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  async function open() {
    setPending(true);
    try {
      await invoke("begin_runtime_setup", { runtimeId: runtime.id });
      if (mounted.current) {
        setMessage({ text: `${runtime.label} setup opened in Terminal. Complete the provider flow, then choose Check again.`, failed: false });
      }
    } catch {
      if (mounted.current) setMessage({ text: RuntimeTexts.setupFailed, failed: true });
    } finally {
      if (mounted.current) setPending(false);
    }
  }

  async function copy() {
    try {
      await copyCommand(runtime.setupCommand);
      if (mounted.current) setMessage({ text: RuntimeTexts.copied, failed: false });
    } catch {
      if (mounted.current) setMessage({ text: RuntimeTexts.copyFailed, failed: true });
    }
  }

  return (
    <section className="os-card os-setup-panel" aria-label={`Connect ${runtime.label}`}>
      <h3 className="os-card-title">Connect {runtime.label}</h3>
      <p className="os-muted">
        Open the vendor’s setup in Terminal, complete its browser sign-in or provider configuration, then return here and
        check again. Configuration wizards may offer additional settings; choose those yourself.
      </p>
      <code className="os-setup-command">{runtime.setupCommand}</code>
      <div className="os-button-row">
        <Button size="sm" disabled={pending || !desktop} onClick={() => void open()}>
          {pending ? "Opening…" : "Open provider setup"}
        </Button>
        <Button size="sm" variant="outline" onClick={() => void copy()}>
          Copy command
        </Button>
        <Button size="sm" variant="ghost" disabled={pending} onClick={onDone}>
          Done
        </Button>
      </div>
      {message && (
        <p role={message.failed ? "alert" : "status"} className={message.failed ? "os-alert" : "os-status-line"}>
          {message.text}
        </p>
      )}
    </section>
  );
}

function RuntimeRow({
  runtime,
  loading,
  onSetup,
  onChanged,
}: {
  runtime: RuntimeStatus;
  loading: boolean;
  onSetup: () => void;
  onChanged: () => void;
}) {
  const source = connectionSourceText(runtime.connectionSource);
  const installCard = isInstallable(runtime.id) && !runtime.connectionInstalled;
  return (
    <li className="os-runtime-row" aria-label={runtime.label}>
      <div className="os-setting-row">
        <div className="os-grow">
          <p className="os-card-title">{runtime.label}</p>
          {runtime.connection && <p className="os-muted">{runtime.connection}</p>}
          {source && <p className="os-note">{source}</p>}
          {runtime.problem && (
            <p className="os-note os-runtime-problem" role="alert">
              {runtime.problem}
            </p>
          )}
        </div>
        <span className={`os-runtime-badge${runtimeReady(runtime) ? " os-runtime-badge-ready" : ""}`}>{runtimeBadge(runtime)}</span>
        {!installCard &&
          (runtime.setupAvailable ? (
            <Button size="sm" variant="outline" disabled={loading} onClick={onSetup}>
              {setupButtonLabel(runtime)}
            </Button>
          ) : runtime.docsUrl ? (
            <Button size="sm" variant="link" onClick={() => void openOutsideLink(runtime.docsUrl).catch(() => undefined)}>
              {runtime.installed ? "Provider setup" : "Install guide"}
            </Button>
          ) : null)}
      </div>
      {installCard && isInstallable(runtime.id) && (
        <AssistantInstallCard runtime={runtime.id} status={runtime} onChanged={onChanged} />
      )}
    </li>
  );
}

export function AgentRuntimesSettings() {
  const owner = useOstrelCloudOptional()?.identity?.sub ?? null;
  const [desktop, setDesktop] = useState(false);
  const [runtimes, setRuntimes] = useState<RuntimeStatus[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  // The runtime whose setup panel is open; each pick opens a fresh panel.
  const [picked, setPicked] = useState<{ runtime: RuntimeStatus; pick: number } | null>(null);
  const generation = useRef(0);
  const mounted = useRef(true);

  const refresh = useCallback(() => {
    const inDesktop = isDesktop();
    setDesktop(inDesktop);
    if (!inDesktop) return;
    const mine = ++generation.current;
    setLoading(true);
    setRuntimes([]);
    setError("");
    const settle = (list: RuntimeStatus[] | null) => {
      if (!mounted.current || mine !== generation.current) return;
      setLoading(false);
      if (list === null) setError(RuntimeTexts.failed);
      else setRuntimes(list);
    };
    invoke("discover_agent_runtimes").then(
      (answer) => settle(readRuntimeList(answer)),
      () => settle(null),
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    setDesktop(isDesktop());
    const queued = setTimeout(refresh, 0);
    return () => {
      mounted.current = false;
      clearTimeout(queued);
    };
  }, [refresh]);

  return (
    <div className="os-runtimes" aria-label="Agent runtimes">
      <section className="os-card">
        <div className="os-setting-row">
          <div className="os-grow">
            <h2 className="os-section-heading">Agent runtimes</h2>
            <p className="os-muted">Connect the agent tools on this computer to your own provider accounts.</p>
          </div>
          <Button size="sm" variant="outline" disabled={loading || !desktop} onClick={refresh}>
            <RefreshCw size={14} className={loading ? "os-spin" : undefined} aria-hidden />
            {loading ? "Checking…" : "Check again"}
          </Button>
        </div>
        {!desktop && <p className="os-muted">{RuntimeTexts.browser}</p>}
        {error && (
          <p role="alert" className="os-alert">
            {error}
          </p>
        )}
        {owner && <AgentNameEditor key={owner} owner={owner} form="full" />}
        {loading && runtimes.length === 0 && <p className="os-status-line">{RuntimeTexts.checking}</p>}
        {runtimes.length > 0 && (
          <ul className="os-runtime-list">
            {runtimes.map((runtime) => (
              <RuntimeRow
                key={runtime.id}
                runtime={runtime}
                loading={loading}
                onSetup={() => setPicked((last) => ({ runtime, pick: (last?.pick ?? 0) + 1 }))}
                onChanged={refresh}
              />
            ))}
          </ul>
        )}
        <p className="os-note">
          Sign-in stays with each runtime. Ostrel does not copy its credentials or sync them to web/mobile. Installed tools
          with unverified provider setup are not marked ready.
        </p>
      </section>
      {picked && <SetupPanel key={picked.pick} runtime={picked.runtime} desktop={desktop} onDone={() => setPicked(null)} />}
      <LocalModelsSettings desktop={desktop} />
    </div>
  );
}
