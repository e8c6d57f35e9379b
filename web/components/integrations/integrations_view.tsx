"use client";

// The integrations view: the catalogue of account connections, imports and
// local apps, and the sub-pages it opens in place. The whole view is keyed by
// the signed-in owner, so another account starts from nothing.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ExternalLink, RefreshCw, ShieldCheck } from "lucide-react";
import { invoke, isDesktop } from "@/lib/bridge";
import { failureReason } from "@/lib/errors";
import { useServiceAddress } from "@/lib/service";
import { Button } from "@/components/shell/button";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { LocalAppAccessList } from "@/components/permissions/local_app_access_list";
import {
  APP_ABILITIES,
  effectiveAccessMode,
  readPermissionSettings,
  type LocalApp,
} from "@/components/permissions/permission_settings";
import { IntegrationCard } from "@/components/integrations/integration_card";
import { LinearConnectionCard } from "@/components/integrations/linear_connection_card";
import { ReaderSourcePage } from "@/components/readers/source_page";
import { ChatSourcePage } from "@/components/readers/chat_source_page";
import { LinkedInPage } from "@/components/integrations/linkedin_page";
import { InstagramPage } from "@/components/instagram/instagram_page";
import { ApplePhotosConnector } from "@/components/photos/apple_photos_connector";
import { usePageDetailReport } from "@/components/records/page_detail";
import {
  FILTERS,
  cachedStatus,
  countText,
  entryCardTexts,
  integrationImage,
  localAppButton,
  localAppImage,
  localAppStatus,
  localSourceTarget,
  rememberStatus,
  subPageOf,
  visibleCards,
  webEntryLink,
  webIntegrationsAddress,
  type CatalogueEntry,
  type CatalogueFilter,
  type LocalAppEntry,
  type StatusRows,
  type StatusState,
  type SubPage,
} from "@/components/integrations/catalogue";
import "@/components/integrations/integrations.css";

export interface IntegrationsViewProps {
  // Given by the home view: opens a local source in its own layout.
  onOpenSource?: (app: LocalApp) => void;
  initialPage?: string | null;
  // The app the access page starts at.
  focusApp?: string | null;
}

function useCatalogueStatus(owner: string | null, desktop: boolean) {
  const cached = cachedStatus(owner);
  const [state, setState] = useState<StatusState>(cached ? "ready" : "checking");
  const [rows, setRows] = useState<StatusRows>(cached ?? {});
  const [running, setRunning] = useState(false);
  const [reason, setReason] = useState("");
  const busy = useRef(false);
  const alive = useRef(true);
  const stateRef = useRef(state);
  stateRef.current = state;

  const refresh = useCallback(() => {
    if (!owner || !desktop || busy.current) return;
    busy.current = true;
    setRunning(true);
    if (stateRef.current !== "ready") setState("checking");
    invoke<StatusRows>("cloud_integrations_status").then(
      (answer) => {
        if (!alive.current) return;
        const next = answer && typeof answer === "object" ? answer : {};
        rememberStatus(owner, next);
        setRows(next);
        setReason("");
        setState("ready");
      },
      (error: unknown) => {
        if (!alive.current) return;
        setReason(failureReason(error));
        setState("error");
      },
    ).finally(() => {
      busy.current = false;
      if (alive.current) setRunning(false);
    });
  }, [owner, desktop]);

  useEffect(() => {
    alive.current = true;
    refresh();
    window.addEventListener("focus", refresh);
    return () => {
      alive.current = false;
      window.removeEventListener("focus", refresh);
    };
  }, [refresh]);

  return { state, rows, running, reason, refresh };
}

function EntryCard({
  entry,
  texts,
  desktop,
  signedIn,
  onOpenPage,
  onBrowserFailed,
}: {
  entry: CatalogueEntry;
  texts: ReturnType<typeof entryCardTexts>;
  desktop: boolean;
  signedIn: boolean;
  onOpenPage(page: SubPage): void;
  onBrowserFailed(): void;
}) {
  const service = useServiceAddress();
  const label = (
    <>
      {texts.button}
      {texts.outward && <ExternalLink size={13} aria-hidden />}
    </>
  );
  let action: ReactNode;
  if (!desktop) {
    // Outside the program the service's address is unknown unless the back
    // end told it: without it there is nowhere to link to.
    action = service ? (
      <a className="os-button os-button-outline os-button-size-sm" href={webEntryLink(service.origin, entry.id)} target="_blank" rel="noreferrer">
        {label}
      </a>
    ) : (
      <Button variant="outline" size="sm" disabled>
        {label}
      </Button>
    );
  } else if (entry.id === "instagram" || entry.id === "linkedin") {
    action = (
      <Button variant="outline" size="sm" disabled={!signedIn} onClick={() => onOpenPage(entry.id as SubPage)}>
        {label}
      </Button>
    );
  } else {
    action = (
      <Button
        variant="outline"
        size="sm"
        onClick={() => invoke("open_ostrel_page", { page: "integrations", integration: entry.id }).catch(onBrowserFailed)}
      >
        {label}
      </Button>
    );
  }
  return (
    <IntegrationCard
      name={entry.name}
      image={integrationImage(entry.id)}
      kind={texts.kind}
      status={texts.status}
      connected={texts.connected}
      description={texts.description}
    >
      {action}
    </IntegrationCard>
  );
}

function LocalCard({ app, desktop, onOpen }: { app: LocalAppEntry; desktop: boolean; onOpen(app: LocalApp): void }) {
  const permissions = usePermissionsOptional();
  const settings = permissions?.settings ?? readPermissionSettings();
  const readable = APP_ABILITIES[app.id].read;
  return (
    <IntegrationCard
      name={app.name}
      image={localAppImage(app.id)}
      kind="On this computer"
      status={localAppStatus(readable, effectiveAccessMode(settings, app.id))}
      connected={false}
      description={app.description}
    >
      <Button variant="outline" size="sm" disabled={readable && !desktop} onClick={() => onOpen(app.id)}>
        {localAppButton(readable, app.name)}
      </Button>
    </IntegrationCard>
  );
}

function Catalogue({
  owner,
  desktop,
  onOpenPage,
  onOpenLocal,
}: {
  owner: string | null;
  desktop: boolean;
  onOpenPage(page: SubPage): void;
  onOpenLocal(app: LocalApp): void;
}) {
  const permissions = usePermissionsOptional();
  const status = useCatalogueStatus(owner, desktop);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<CatalogueFilter>("all");
  const [linearKey, setLinearKey] = useState(0);
  const [browserFailed, setBrowserFailed] = useState(false);
  const service = useServiceAddress();
  const signedIn = owner !== null;
  const cards = visibleCards(query, filter);
  const context = { signedIn, desktop, state: status.state, rows: status.rows };

  function refresh() {
    status.refresh();
    void permissions?.refreshFullDiskAccess();
    setLinearKey((key) => key + 1);
  }

  return (
    <section className="os-catalogue" aria-label="Integrations">
      <header className="os-catalogue-header">
        <div className="os-grow">
          <h2 className="os-section-heading">Integrations</h2>
          <p className="os-muted">Your accounts, apps and imports. Choose what Ostrel can access.</p>
        </div>
        <Button variant="ghost" size="sm" disabled={!desktop || (signedIn && status.running)} onClick={refresh}>
          <RefreshCw size={14} className={status.running ? "os-spin" : undefined} aria-hidden />
          Refresh status
        </Button>
      </header>
      <button type="button" className="os-card os-access-entry" onClick={() => onOpenPage("access")}>
        <span className="os-card-title">
          <ShieldCheck size={14} aria-hidden /> Local app access
        </span>
        <span className="os-muted">Review permissions and system access for apps on this computer.</span>
      </button>
      <div className="os-catalogue-tools">
        <input
          className="os-catalogue-search"
          type="search"
          aria-label="Search integrations"
          placeholder="Search integrations"
          value={query}
          onChange={(event) => setQuery(event.target.value)}
        />
        <div className="os-chip-row" role="group" aria-label="Filter integrations">
          {FILTERS.map((chip) => (
            <button key={chip.id} type="button" className="os-chip" aria-pressed={filter === chip.id} onClick={() => setFilter(chip.id)}>
              {chip.label}
            </button>
          ))}
        </div>
      </div>
      {!signedIn && <p className="os-notice">Sign in to Ostrel to connect accounts. You can review local access below.</p>}
      {!desktop && (
        <p className="os-notice">Open the Ostrel computer app to use local connectors. Account setup and imports are available on Ostrel web.</p>
      )}
      {status.state === "error" && (
        <p className="os-notice">
          Account status could not be checked{status.reason ? ` (${status.reason})` : ""}. Connections are unchanged. Refresh to retry, or open the
          service on Ostrel web.
        </p>
      )}
      {browserFailed && (
        <p role="alert" className="os-alert">
          The browser could not open.
          {service ? ` Visit ${webIntegrationsAddress(service.origin)} to manage this connection.` : ""}
        </p>
      )}
      <p className="os-muted" data-testid="integration-count">
        {countText(cards.length)}
      </p>
      {cards.length === 0 ? (
        <div className="os-card">
          <p>No integrations match your search.</p>
          <Button
            variant="link"
            onClick={() => {
              setQuery("");
              setFilter("all");
            }}
          >
            Clear filters
          </Button>
        </div>
      ) : (
        <div className="os-catalogue-grid">
          {cards.map((card) => {
            if (card.kind === "linear") {
              return <LinearConnectionCard key={`linear-${linearKey}`} compact onManage={() => onOpenPage("linear")} />;
            }
            if (card.kind === "entry") {
              return (
                <EntryCard
                  key={card.entry.id}
                  entry={card.entry}
                  texts={entryCardTexts(card.entry, context)}
                  desktop={desktop}
                  signedIn={signedIn}
                  onOpenPage={onOpenPage}
                  onBrowserFailed={() => setBrowserFailed(true)}
                />
              );
            }
            return <LocalCard key={`local-${card.app.id}`} app={card.app} desktop={desktop} onOpen={onOpenLocal} />;
          })}
        </div>
      )}
    </section>
  );
}

// The Instagram page tells the chat what it shows, as it does from the sidebar.
function InstagramWithContext({ owner }: { owner: string | null }) {
  const report = usePageDetailReport();
  return <InstagramPage owner={owner} onContext={report} />;
}

function SubPageContent({
  page,
  owner,
  focusApp,
  onOpenApp,
}: {
  page: SubPage;
  owner: string | null;
  focusApp: string | null;
  onOpenApp(app: LocalApp): void;
}) {
  switch (page) {
    case "access":
      return (
        <>
          <h2 className="os-section-heading">Local app access</h2>
          <p className="os-muted">
            Choose what each app can share with Ostrel. Open a connector to finish setup, and change these permissions anytime.
          </p>
          <LocalAppAccessList focusApp={focusApp} onOpenApp={onOpenApp} />
        </>
      );
    case "linear":
      return <LinearConnectionCard />;
    case "messages":
    case "whatsapp":
      return <ReaderSourcePage source={page} owner={owner} />;
    case "signal":
    case "telegram":
      return <ChatSourcePage source={page} owner={owner} />;
    case "instagram":
      return <InstagramWithContext owner={owner} />;
    case "photos":
      return <ApplePhotosConnector owner={owner} />;
    case "linkedin":
      return <LinkedInPage key={owner ?? ""} owner={owner} />;
  }
}

function View({ onOpenSource, initialPage, focusApp = null }: IntegrationsViewProps) {
  const account = useOstrelCloudOptional();
  const [desktop, setDesktop] = useState(() => isDesktop());
  useEffect(() => setDesktop(isDesktop()), []);
  const owner = account?.identity?.sub ?? null;
  const [page, setPage] = useState<SubPage | null>(subPageOf(initialPage));
  const top = useRef<HTMLSpanElement>(null);
  const shown = useRef(page);
  // A page of the catalogue opens at its top: whatever holds the view and
  // was scrolled down the catalogue goes back up.
  useLayoutEffect(() => {
    if (shown.current === page) return;
    shown.current = page;
    for (let at = top.current?.parentElement ?? null; at; at = at.parentElement) {
      if (at.scrollTop > 0) at.scrollTop = 0;
    }
  }, [page]);

  function openLocal(app: LocalApp) {
    const target = localSourceTarget(app);
    if (target !== "access" && onOpenSource) onOpenSource(app);
    else setPage(target);
  }

  if (page === null) {
    return (
      <>
        <span ref={top} hidden />
        <Catalogue owner={owner} desktop={desktop} onOpenPage={setPage} onOpenLocal={openLocal} />
      </>
    );
  }
  return (
    <div className="os-subpage">
      <span ref={top} hidden />
      <div className="os-back-row">
        <Button variant="ghost" size="sm" onClick={() => setPage(null)}>
          ← All integrations
        </Button>
      </div>
      <SubPageContent page={page} owner={desktop ? owner : null} focusApp={focusApp} onOpenApp={openLocal} />
    </div>
  );
}

export function IntegrationsView(props: IntegrationsViewProps) {
  const owner = useOstrelCloudOptional()?.identity?.sub ?? "signed-out";
  return <View key={owner} {...props} />;
}
