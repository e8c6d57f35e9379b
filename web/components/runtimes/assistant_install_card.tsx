"use client";

// The card that gets Claude Code or Codex ready to chat: it installs the
// assistant's connection (with progress from the back end) when it is
// missing, and otherwise opens the assistant's own sign-in in Terminal. The
// runtime settings show it in a runtime's row; the chat shows it when the
// chosen assistant is not ready.

import { useEffect, useRef, useState } from "react";
import { invoke } from "@/lib/bridge";
import { BackendEvents, useBackendEvent } from "@/lib/events";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import {
  INSTALLABLE_ASSISTANTS,
  installProgressOf,
  runtimeReady,
  type InstallProgress,
  type InstallableRuntime,
  type RuntimeStatus,
} from "@/components/runtimes/runtime_status";
import "@/components/runtimes/runtimes.css";

export interface AssistantInstallCardProps {
  runtime: InstallableRuntime;
  status: RuntimeStatus | null;
  onChanged?: () => void;
  onChoose?: (runtime: InstallableRuntime) => void;
  missing?: boolean;
}

interface Message {
  text: string;
  failed: boolean;
}

export function ProgressBar({ label, percent }: { label: string; percent: number | null }) {
  if (percent === null) {
    return <div className="os-progress os-progress-unknown" role="progressbar" aria-label={label} />;
  }
  return (
    <div className="os-progress" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <div className="os-progress-fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

export function AssistantInstallCard({ runtime, status, onChanged, onChoose, missing = false }: AssistantInstallCardProps) {
  const assistant = INSTALLABLE_ASSISTANTS[runtime];
  const { label, account } = assistant;
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [opening, setOpening] = useState(false);
  const [failedOnce, setFailedOnce] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useBackendEvent(BackendEvents.assistantInstall, (payload) => {
    const shown = installProgressOf(payload, runtime);
    if (shown) setProgress(shown);
  });

  if (!status && !missing) return null;
  if (status && !missing && runtimeReady(status)) return null;

  const installView = missing || !status?.connectionInstalled;

  async function install() {
    setInstalling(true);
    setMessage(null);
    setProgress({ message: "Starting…", percent: 0 });
    try {
      await invoke("install_ostrel_assistant", { runtimeId: runtime });
      if (mounted.current) {
        setFailedOnce(false);
        setMessage({ text: `${label} is installed. Next, sign in with your ${account}.`, failed: false });
        onChanged?.();
      }
    } catch (error) {
      if (mounted.current) {
        setFailedOnce(true);
        setMessage({ text: shownFailure(error, `${label} could not be installed. Try again.`), failed: true });
      }
    } finally {
      if (mounted.current) {
        setInstalling(false);
        setProgress(null);
      }
    }
  }

  async function signIn() {
    setOpening(true);
    setMessage(null);
    try {
      await invoke("begin_runtime_setup", { runtimeId: runtime });
      if (mounted.current) {
        setMessage({ text: `${label} sign-in opened in Terminal. Finish it in your browser, then choose Check again.`, failed: false });
      }
    } catch {
      if (mounted.current) {
        setMessage({
          text: `${label} sign-in could not open. Choose Check again, or sign in from Settings → Agent runtimes.`,
          failed: true,
        });
      }
    } finally {
      if (mounted.current) setOpening(false);
    }
  }

  function choose(next: InstallableRuntime) {
    if (next !== runtime) setMessage(null);
    onChoose?.(next);
  }

  return (
    <section className="os-card os-install-card" aria-label={installView ? `Install ${label}` : `Sign in to ${label}`}>
      {onChoose && (
        <div className="os-install-chooser">
          <p className="os-muted">Which assistant do you use? You can change this later from Runtime.</p>
          <div role="group" aria-label="Choose your assistant" className="os-button-row">
            {(["claude", "codex"] as const).map((id) => (
              <Button
                key={id}
                variant={id === runtime ? "secondary" : "ghost"}
                size="sm"
                aria-pressed={id === runtime}
                disabled={installing || opening}
                onClick={() => choose(id)}
              >
                {INSTALLABLE_ASSISTANTS[id].label}
              </Button>
            ))}
          </div>
        </div>
      )}
      {installView ? (
        <>
          <h3 className="os-card-title">Install {label}</h3>
          <p className="os-muted">
            Ostrel needs its {label} connection to chat. It downloads Node.js and the connection (about {assistant.sizeMb} MB)
            from their official sites into Ostrel's own folder and checks each download. Nothing else on your computer changes.
          </p>
          {installing ? (
            <div className="os-install-progress">
              <p className="os-status-line" role="status">
                {progress?.message || "Installing…"}
              </p>
              <ProgressBar label={`Installing ${label}`} percent={progress ? progress.percent : null} />
            </div>
          ) : status?.installAvailable || missing ? (
            <div className="os-button-row">
              <Button size="sm" onClick={() => void install()}>
                {failedOnce ? "Try again" : `Install ${label}`}
              </Button>
            </div>
          ) : (
            <p className="os-muted">Installing from Ostrel is available on a computer.</p>
          )}
          <p className="os-note">After installing, you sign in with your own {account}.</p>
        </>
      ) : (
        <>
          <h3 className="os-card-title">Sign in to {label}</h3>
          <p className="os-muted">
            Use your own {account}. Ostrel opens {label}'s sign-in in Terminal, which continues in your browser. Your sign-in
            stays with {label}; Ostrel never sees your password.
          </p>
          <div className="os-button-row">
            <Button size="sm" disabled={opening || !status?.setupAvailable} onClick={() => void signIn()}>
              {opening ? "Opening…" : `Sign in to ${label}`}
            </Button>
            <Button
              size="sm"
              variant="outline"
              onClick={() => {
                setMessage(null);
                onChanged?.();
              }}
            >
              Check again
            </Button>
          </div>
        </>
      )}
      {message && (
        <p role={message.failed ? "alert" : "status"} className={message.failed ? "os-alert" : "os-status-line"}>
          {message.text}
        </p>
      )}
    </section>
  );
}
