"use client";

// The page of live local services: the Ollama model runtime and the models
// it has installed.

import { useCallback, useEffect, useState } from "react";
import { RefreshCw } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { shownFailure } from "@/lib/errors";
import { Button } from "@/components/shell/button";
import "@/components/integrations/integrations.css";

type Models = { state: "loading" } | { state: "offline"; error: string } | { state: "online"; models: string[] };

export function LocalServicesPage() {
  const [models, setModels] = useState<Models>({ state: "loading" });
  const load = useCallback(() => {
    setModels({ state: "loading" });
    invoke<unknown>("list_ollama_models").then(
      (answer) => setModels({ state: "online", models: Array.isArray(answer) ? answer.filter((name): name is string => typeof name === "string") : [] }),
      (failure) => setModels({ state: "offline", error: shownFailure(failure, "Unable to reach Ollama.") }),
    );
  }, []);
  useEffect(() => {
    const queued = setTimeout(load, 0);
    return () => clearTimeout(queued);
  }, [load]);
  const badge = models.state === "loading" ? "Checking" : models.state === "offline" ? "Offline" : "Online";
  return (
    <section className="os-catalogue" aria-label="Local integrations">
      <header className="os-catalogue-header">
        <div className="os-grow">
          <p className="os-note">Local Integrations</p>
          <h2 className="os-section-heading">Integrations</h2>
          <p className="os-muted">Live status for local services that power Ostrel.</p>
        </div>
        <Button variant="ghost" size="sm" onClick={load}>
          <RefreshCw size={14} aria-hidden />
          Refresh
        </Button>
      </header>
      <article className="os-card" aria-label="Ollama">
        <div className="os-setting-row">
          <div className="os-grow">
            <p className="os-card-title">Ollama</p>
            <p className="os-note">Local model runtime</p>
          </div>
          <span className={`os-integration-status${models.state === "online" ? " os-integration-status-on" : ""}`}>{badge}</span>
        </div>
        {models.state === "loading" && <p className="os-muted">Loading models...</p>}
        {models.state === "offline" && <p className="os-alert">{models.error}</p>}
        {models.state === "online" &&
          (models.models.length === 0 ? (
            <p className="os-muted">No models installed yet.</p>
          ) : (
            <div className="os-chip-row">
              {models.models.map((name) => (
                <span key={name} className="os-chip">
                  {name}
                </span>
              ))}
            </div>
          ))}
      </article>
    </section>
  );
}
