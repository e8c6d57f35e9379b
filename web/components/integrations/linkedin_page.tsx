"use client";

// The LinkedIn page: the data export read on this computer, reviewed, then
// imported into Ostrel contacts; the browsing window that saves a profile;
// and the career timeline on Ostrel web. Every answer is ignored once the
// page is gone, and failures never drop the held preview.

import { useCallback, useEffect, useState } from "react";
import { invoke } from "@/lib/bridge";
import { failureText, shownFailure } from "@/lib/errors";
import { BackendEvents, isForOwner, useBackendEvent } from "@/lib/events";
import { useServiceAddress } from "@/lib/service";
import { Button } from "@/components/shell/button";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { usePermissionConnect } from "@/components/permissions/permission_connect";
import { webIntegrationsAddress } from "@/components/integrations/catalogue";
import { useAlive } from "@/components/readers/reader_data";
import {
  count,
  importAllowed,
  initialChoices,
  mayContinue,
  offersReconnect,
  resultCounts,
  resultHeadline,
  summaryText,
  totalsText,
  type ImportChoices,
  type ImportResult,
  type LinkedInPreview,
} from "@/components/integrations/linkedin_rules";

const kReadFailed = "The LinkedIn export could not be read. Nothing was saved.";
// What the back end answers when the owner closed the chooser without a choice.
const kNothingChosen = "No LinkedIn export selected";
const kImportFailed = "The import stopped. Contacts already saved stay saved; import again to continue.";

function ReviewDialog({
  preview,
  choices,
  setChoices,
  onClose,
  onImport,
}: {
  preview: LinkedInPreview;
  choices: ImportChoices;
  setChoices(choices: ImportChoices): void;
  onClose(): void;
  onImport(): void;
}) {
  const messages = preview.messages;
  return (
    <ModalDialog label="Review your LinkedIn import" onClose={onClose}>
      <h2 className="os-section-heading">Review your LinkedIn import</h2>
      <p className="os-muted">
        Nothing has been saved yet.{preview.profile?.name ? ` Export for ${preview.profile.name}.` : ""}
      </p>
      {preview.files?.connections ? (
        <>
          <p>{count(preview.connections ?? 0, "connection")}</p>
          {((preview.duplicates ?? 0) > 0 || (preview.noUrl ?? 0) > 0) && (
            <p className="os-note">
              {(preview.duplicates ?? 0) > 0 ? `${count(preview.duplicates!, "repeated row")} counted once. ` : ""}
              {(preview.noUrl ?? 0) > 0 ? `${count(preview.noUrl!, "row")} without a profile link skipped.` : ""}
            </p>
          )}
          <table>
            <tbody>
              <tr><td>New contacts</td><td>{(preview.new ?? 0).toLocaleString()}</td></tr>
              <tr><td>Already linked to LinkedIn</td><td>{(preview.linked ?? 0).toLocaleString()}</td></tr>
              <tr><td>Match by email</td><td>{(preview.emailMatches ?? 0).toLocaleString()}</td></tr>
              <tr><td>Match by exact name</td><td>{(preview.nameMatches ?? 0).toLocaleString()}</td></tr>
              <tr><td>Need your review (skipped)</td><td>{(preview.ambiguous ?? 0).toLocaleString()}</td></tr>
            </tbody>
          </table>
          {(preview.matchList ?? []).length > 0 && (
            <details>
              <summary>Show matches with existing contacts</summary>
              <ul>
                {preview.matchList!.map((match, index) => (
                  <li key={index}>
                    {match.name} → {match.contact || "Ostrel contact"} ({match.basis === "email" ? "same email" : "same name"})
                  </li>
                ))}
              </ul>
            </details>
          )}
          {(preview.review ?? []).length > 0 && (
            <details>
              <summary>Show connections that need review</summary>
              <ul>
                {preview.review!.map((row, index) => (
                  <li key={index}>
                    {row.name}: {row.reason}
                  </li>
                ))}
              </ul>
              <p className="os-note">These are not imported. Save them from their LinkedIn profile, or link them on the contact.</p>
            </details>
          )}
          {(preview.nameMatches ?? 0) > 0 && (
            <label>
              <input type="checkbox" checked={choices.useNameMatches} onChange={(event) => setChoices({ ...choices, useNameMatches: event.target.checked })} />{" "}
              Add LinkedIn to contacts matched by exact name ({(preview.nameMatches ?? 0).toLocaleString()})
            </label>
          )}
        </>
      ) : (
        <p>No Connections.csv in this export, so no contacts will change.</p>
      )}
      {preview.files?.messages &&
        (messages?.ownerKnown ? (
          <>
            <p>
              {count(messages.count ?? 0, "message")} in {count(messages.conversations ?? 0, "one-to-one conversation")}
            </p>
            <p className="os-note">
              {(messages.groupSkipped ?? 0) > 0 ? `${count(messages.groupSkipped!, "group conversation")} skipped. ` : ""}
              Saved encrypted on this computer only, labelled LinkedIn · Offline export. Not synced and not given to the assistant.
            </p>
            {(messages.count ?? 0) > 0 && (
              <label>
                <input type="checkbox" checked={choices.includeMessages} onChange={(event) => setChoices({ ...choices, includeMessages: event.target.checked })} />{" "}
                Save these messages on this computer
              </label>
            )}
          </>
        ) : (
          <p className="os-note">
            Messages can’t be imported: Ostrel could not tell which messages are yours. Include Profile.csv in the export and try again.
          </p>
        ))}
      <p>{totalsText(preview, choices)}</p>
      <div className="os-button-row">
        <Button variant="ghost" onClick={onClose}>
          Not now
        </Button>
        <Button disabled={!importAllowed(preview, choices)} onClick={onImport}>
          Import
        </Button>
      </div>
    </ModalDialog>
  );
}

export function LinkedInPage({ owner }: { owner: string | null }) {
  const alive = useAlive();
  const service = useServiceAddress();
  const [summary, setSummary] = useState("");
  const [preview, setPreview] = useState<LinkedInPreview | null>(null);
  const [dialog, setDialog] = useState(false);
  const [choices, setChoices] = useState<ImportChoices>({ useNameMatches: true, includeMessages: false });
  const [reading, setReading] = useState(false);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [error, setError] = useState("");
  const [windowError, setWindowError] = useState("");
  const [webError, setWebError] = useState(false);
  const [connectError, setConnectError] = useState("");
  const grant = usePermissionConnect(owner, "tools");

  const readSummary = useCallback(() => {
    if (!owner) return;
    invoke<{ owner?: string; linkedContacts?: number; messages?: number }>("linkedin_status", { expectedOwner: owner }).then(
      (answer) => {
        if (!alive.current || answer?.owner !== owner) return;
        const contacts = answer.linkedContacts ?? 0;
        const messages = answer.messages ?? 0;
        setSummary(contacts > 0 || messages > 0 ? summaryText(contacts, messages) : "");
      },
      () => undefined,
    );
  }, [owner, alive]);
  useEffect(readSummary, [readSummary]);

  useBackendEvent<{ owner?: string; done?: number; total?: number }>(BackendEvents.linkedinImportProgress, (payload) => {
    if (isForOwner(payload, owner) && typeof payload.done === "number" && typeof payload.total === "number") {
      setProgress({ done: payload.done, total: payload.total });
    }
  }, Boolean(owner));

  async function choose(kind: "zip" | "folder") {
    if (!owner) return;
    setReading(true);
    try {
      const answer = await invoke<LinkedInPreview | null>("linkedin_export_preview", { expectedOwner: owner, choose: kind });
      if (!alive.current || !answer || typeof answer.token !== "string") return;
      setResult(null);
      setError("");
      setPreview(answer);
      setChoices(initialChoices(answer));
      setDialog(true);
    } catch (failure) {
      // A closed chooser is the owner's choice, not a failure: nothing changes.
      if (alive.current && failureText(failure).trim() !== kNothingChosen) setError(shownFailure(failure, kReadFailed));
    } finally {
      if (alive.current) setReading(false);
    }
  }

  function discard() {
    setDialog(false);
    setPreview(null);
    if (owner) invoke("linkedin_import_discard").catch(() => undefined);
  }

  async function runImport(held: LinkedInPreview, chosen: ImportChoices) {
    if (!owner) return;
    setDialog(false);
    setError("");
    setProgress(null);
    setImporting(true);
    try {
      const answer = await invoke<ImportResult>("linkedin_export_import", {
        expectedOwner: owner,
        token: held.token,
        includeMessages: chosen.includeMessages,
        useNameMatches: chosen.useNameMatches,
      });
      if (alive.current) setResult(answer ?? {});
    } catch (failure) {
      if (alive.current) setError(shownFailure(failure, kImportFailed));
    } finally {
      if (alive.current) {
        setImporting(false);
        readSummary();
      }
    }
  }

  async function reconnect() {
    setConnectError("");
    try {
      const connected = await grant.connect();
      if (connected && alive.current && preview) void runImport(preview, choices);
    } catch (failure) {
      if (alive.current) setConnectError(shownFailure(failure, "Ostrel sync could not connect. Nothing more was saved."));
    }
  }

  const busy = !owner || reading || importing;
  const headline = result ? resultHeadline(result) : null;
  return (
    <div className="ostrel-source-page" aria-label="LinkedIn">
      <header className="ostrel-source-header">
        <div>
          <h2>LinkedIn</h2>
          <p className="os-muted">Data export and Save to Ostrel · On this computer</p>
        </div>
      </header>
      <p>
        Add your LinkedIn connections to Ostrel contacts from the data export LinkedIn sends you, or save a profile you are looking at with one click. Ostrel
        never signs in to LinkedIn for you, never reads your LinkedIn session and never browses LinkedIn on its own.
      </p>
      {summary && <p className="os-note">{summary}</p>}
      <section className="os-card" aria-label="Import LinkedIn data export">
        <h3 className="os-card-title">Import LinkedIn data export</h3>
        <ol>
          <li>On LinkedIn, open Settings &amp; Privacy → Data privacy → Get a copy of your data.</li>
          <li>Choose Connections and Messages (or the larger archive) and request the archive. LinkedIn emails you when it is ready.</li>
          <li>Download the .zip and choose it below, or choose the folder you extracted it to.</li>
        </ol>
        <p className="os-note">
          Ostrel reads Connections.csv, messages.csv and Profile.csv on this computer and shows what it found before saving anything. The export file is not
          uploaded or copied.
        </p>
        <div className="os-button-row">
          <Button disabled={busy} onClick={() => void choose("zip")}>
            {reading ? "Reading export…" : "Import LinkedIn data export"}
          </Button>
          <Button variant="outline" disabled={busy} onClick={() => void choose("folder")}>
            Choose extracted folder
          </Button>
        </div>
        {!owner && <p className="os-note">Sign in to Ostrel in the computer app to import.</p>}
        {importing && (
          <div className="os-setting-row" role="status">
            <span className="os-grow">
              {progress ? `Saving ${progress.done.toLocaleString()} of ${progress.total.toLocaleString()} contacts…` : "Saving messages on this computer…"}
            </span>
            <Button variant="outline" size="sm" onClick={() => invoke("linkedin_import_cancel").catch(() => undefined)}>
              Stop import
            </Button>
          </div>
        )}
        {result && headline && (
          <div aria-label="LinkedIn import result">
            <p className={headline.tone === "green" ? "os-tone-ok" : "os-tone-warn"}>{headline.text}</p>
            <p className="os-note">{resultCounts(result)}</p>
            {(result.messagesAdded ?? 0) > 0 && <p className="os-note">{count(result.messagesAdded!, "message")} saved on this computer.</p>}
            {(result.errors ?? []).length > 0 && (
              <ul>
                {result.errors!.map((row, index) => (
                  <li key={index}>
                    {row.name}: {row.error}
                  </li>
                ))}
              </ul>
            )}
            {mayContinue(result, preview !== null) && preview && (
              <Button variant="outline" disabled={busy} onClick={() => void runImport(preview, choices)}>
                Continue import
              </Button>
            )}
          </div>
        )}
        {error && (
          <div role="alert" className="os-alert">
            <p>{error}</p>
            {offersReconnect(error) && (
              <Button variant="outline" size="sm" disabled={grant.connecting} onClick={() => void reconnect()}>
                {grant.connecting ? "Connecting…" : "Connect Ostrel sync"}
              </Button>
            )}
            {grant.connecting && grant.message && <p className="os-note">{grant.message}</p>}
          </div>
        )}
        {connectError && (
          <p role="alert" className="os-alert">
            {connectError}
          </p>
        )}
      </section>
      <section className="os-card" aria-label="Save to Ostrel while you browse">
        <h3 className="os-card-title">Save to Ostrel while you browse</h3>
        <p className="os-muted">
          Open LinkedIn in Ostrel and sign in there yourself. On a person’s profile, choose Save to Ostrel: Ostrel reads the name, headline, company, location
          and photo that page already shows, and asks you to confirm before saving. It does nothing on other pages and never runs by itself.
        </p>
        <Button
          variant="outline"
          disabled={!owner}
          onClick={() => {
            setWindowError("");
            invoke("open_linkedin_browser", { expectedOwner: owner, url: null }).catch((failure) => {
              if (alive.current) setWindowError(failureText(failure).trim() || "The LinkedIn window could not open.");
            });
          }}
        >
          Open LinkedIn in Ostrel
        </Button>
        {windowError && (
          <p role="alert" className="os-alert">
            {windowError}
          </p>
        )}
      </section>
      <section className="os-card" aria-label="Career timeline">
        <h3 className="os-card-title">Career timeline</h3>
        <p className="os-muted">Job changes and school dates from the same export are imported on Ostrel web.</p>
        <Button
          variant="outline"
          onClick={() => {
            setWebError(false);
            invoke("open_ostrel_page", { page: "integrations", integration: "linkedin" }).catch(() => alive.current && setWebError(true));
          }}
        >
          Open on Ostrel web
        </Button>
        {webError && (
          <p role="alert" className="os-alert">
            The browser could not open.
            {service ? ` Visit ${webIntegrationsAddress(service.origin)} to import your career timeline.` : ""}
          </p>
        )}
      </section>
      <p className="os-muted">
        Contacts are saved to your Ostrel account with their company and job title (blank ones are filled; ones you already set are kept), LinkedIn profile
        link and connection date. LinkedIn messages stay encrypted on this computer: they are not synced, not shown to the assistant and not processed by AI.
      </p>
      {dialog && preview && (
        <ReviewDialog preview={preview} choices={choices} setChoices={setChoices} onClose={discard} onImport={() => void runImport(preview, choices)} />
      )}
    </div>
  );
}
