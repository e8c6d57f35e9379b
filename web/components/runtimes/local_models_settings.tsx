"use client";

// The local models block of the runtime settings: the model servers found on
// this computer, a custom loopback address, and the default local model.

import { useState, type KeyboardEvent } from "react";
import { RefreshCw } from "lucide-react";
import { Button } from "@/components/shell/button";
import {
  displayAddress,
  normaliseLocalEndpoint,
  sameServer,
  saveLocalModelChoice,
  type LocalServer,
} from "@/components/runtimes/local_models";
import { useLocalModels } from "@/components/runtimes/use_local_models";
import "@/components/runtimes/runtimes.css";

export const LocalModelTexts = {
  failed: "Local model checks could not finish. Try again.",
  looking: "Looking for model servers on this computer…",
  invalidAddress:
    "Use a server on this computer: http://127.0.0.1:<port> or http://localhost:<port>. Ostrel does not send your context to other computers.",
  noModels: "Start a server to choose a model",
} as const;

function serverTone(server: LocalServer): string {
  if (!server.running) return "grey";
  return server.models.length > 0 ? "green" : "amber";
}

export function LocalModelsSettings({ desktop }: { desktop: boolean }) {
  const local = useLocalModels(desktop);
  const [address, setAddress] = useState("");
  const [invalid, setInvalid] = useState(false);
  const checking = local.servers === undefined && desktop;
  const servers = Array.isArray(local.servers) ? local.servers : [];

  function chooseServer(endpoint: string) {
    saveLocalModelChoice({ endpoint: normaliseLocalEndpoint(endpoint) ?? endpoint });
    local.refresh();
  }

  function chooseAddress() {
    if (address.trim() === "" || !desktop) return;
    const normal = normaliseLocalEndpoint(address);
    if (normal === null) {
      setInvalid(true);
      return;
    }
    saveLocalModelChoice({ endpoint: normal });
    setAddress("");
    local.refresh();
  }

  function onKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "Enter" && !event.nativeEvent.isComposing) {
      event.preventDefault();
      chooseAddress();
    }
  }

  const models = local.models;
  const known = models !== undefined && models !== "error";
  return (
    <section className="os-card os-local-models" aria-label="Local models">
      <div className="os-setting-row">
        <div className="os-grow">
          <h3 className="os-card-title">Local models</h3>
          <p className="os-muted">
            Chat with a model running on this computer through Ollama, LM Studio or a llama.cpp server. Your selected context and
            messages stay on this computer.
          </p>
        </div>
        <Button
          size="sm"
          variant="outline"
          aria-label="Check local models again"
          disabled={checking || !desktop}
          onClick={local.refresh}
        >
          <RefreshCw size={14} className={checking ? "os-spin" : undefined} aria-hidden />
          {checking ? "Checking…" : "Check again"}
        </Button>
      </div>
      {local.servers === "error" && (
        <p role="alert" className="os-alert">
          {LocalModelTexts.failed}
        </p>
      )}
      {servers.length > 0 && (
        <ul className="os-server-list">
          {servers.map((server) => (
            <li key={server.id} className="os-server-card" aria-label={server.label}>
              <div className="os-grow">
                <p className="os-card-title">{server.label}</p>
                <p className="os-note">{displayAddress(server.endpoint)}</p>
              </div>
              {server.message && (
                <span className={`os-runtime-badge os-server-badge-${serverTone(server)}`}>{server.message}</span>
              )}
              {sameServer(server.endpoint, local.endpoint) ? (
                <span className="os-in-use">In use</span>
              ) : (
                <Button size="sm" variant="outline" disabled={!server.running} onClick={() => chooseServer(server.endpoint)}>
                  Use this server
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
      {checking && servers.length === 0 && <p className="os-status-line">{LocalModelTexts.looking}</p>}
      <div className="os-custom-server">
        <label className="os-card-title" htmlFor="os-custom-server-address">
          Custom server on this computer
        </label>
        <div className="os-setting-row">
          <input
            id="os-custom-server-address"
            className="os-grow"
            placeholder="http://127.0.0.1:8000/v1"
            value={address}
            spellCheck={false}
            autoComplete="off"
            onChange={(event) => {
              setAddress(event.target.value);
              setInvalid(false);
            }}
            onKeyDown={onKey}
          />
          <Button size="sm" variant="outline" disabled={address.trim() === "" || !desktop} onClick={chooseAddress}>
            Use address
          </Button>
        </div>
        {invalid && (
          <p role="alert" className="os-alert">
            {LocalModelTexts.invalidAddress}
          </p>
        )}
      </div>
      <p className="os-status-line">
        In use: {displayAddress(local.endpoint)}
        {local.server?.message ? ` · ${local.server.message}` : ""}
      </p>
      <div className="os-setting-row">
        <label className="os-grow" htmlFor="os-default-local-model">
          Default local model
        </label>
        <select
          id="os-default-local-model"
          disabled={!known}
          value={known ? models.current : ""}
          onChange={(event) => local.setModel(event.target.value)}
        >
          {known ? (
            models.models.map((model) => (
              <option key={model.id} value={model.id}>
                {model.description ? `${model.name} · ${model.description}` : model.name}
              </option>
            ))
          ) : (
            <option value="">{checking ? "Checking…" : LocalModelTexts.noModels}</option>
          )}
        </select>
      </div>
      <p className="os-note">
        Ostrel only connects to servers on this computer (127.0.0.1, localhost or ::1) and never installs, downloads or starts a
        model. Local models have no tools: Ask, Plan and Build work, and Agent and Inbox run as Ask. Pick Local in the chat
        model menu, or use it for reply drafts so message text never leaves this computer. Smaller models may miss details in long
        context; choose fewer context sections if answers are cut short.
      </p>
    </section>
  );
}
