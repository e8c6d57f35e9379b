"use client";

// The local page area of the main window: the notices about where the shown
// data came from, and the view of the current page.

import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "@/lib/bridge";
import { serviceHost, useServiceAddress } from "@/lib/service";
import { Button } from "@/components/shell/button";
import { ErrorBoundary } from "@/components/shell/error_boundary";
import { LoadingMark } from "@/components/shell/loading_mark";
import { AccountSettings } from "@/components/account/account_settings";
import type { AccountContextValue } from "@/components/account/account_context";
import { pageTitle, SHARED_PAGES, type PageEntry, type PageId } from "@/components/home/navigation";
import { ArtifactsPage } from "@/components/artifacts/artifact_library";
import { TodayPage } from "@/components/today/today_page";
import { InboxPage } from "@/components/inbox/inbox_page";
import { TimelinePage } from "@/components/records/timeline_page";
import { HomeCalendar } from "@/components/records/home_calendar";
import { ContactsPage } from "@/components/records/contacts_page";
import { OfflineEditsSync } from "@/components/records/offline_sync";
import { LinkedInSaveDialog } from "@/components/records/linkedin_save_dialog";
import { ContactsRefreshProvider } from "@/components/people/contacts_refresh";
import { ReaderSourcePage } from "@/components/readers/source_page";
import { ChatSourcePage } from "@/components/readers/chat_source_page";
import { IntegrationsView } from "@/components/integrations/integrations_view";
import { RecentlyInTouch } from "@/components/recent/recently_in_touch";
import { ApplePhotosConnector } from "@/components/photos/apple_photos_connector";
import { InstagramPage } from "@/components/instagram/instagram_page";
import { usePageDetailReport } from "@/components/records/page_detail";

// Pages whose view does not wait for the life context.
const NO_CONTEXT_WAIT: ReadonlySet<string> = new Set([
  "artifacts",
  "integrations",
  "photos",
  "instagram",
  "messages",
  "whatsapp",
  "signal",
  "telegram",
]);

// Pages that fill the page area's height and scroll inside it, rather than
// scrolling the page area as a whole.
export function fillsPage(page: PageId): boolean {
  return page === "inbox";
}

function cacheTime(seconds: number | null): string {
  return seconds === null ? "" : new Date(seconds * 1000).toLocaleString();
}

export interface WorkspaceProps {
  entry: PageEntry;
  account: AccountContextValue;
  developer: boolean;
  localMode: boolean;
  onLeaveLocalMode(): void;
  onOpen(entry: PageEntry): void;
}

function OpenOnWeb({ page, onFailed }: { page: "inbox" | "timeline"; onFailed(): void }) {
  const name = page === "inbox" ? "Inbox" : "Timeline";
  return (
    <section className="os-card" aria-label={name}>
      <h2 className="os-section-heading">{name}</h2>
      <p className="os-muted">
        Your complete {page} is available in the existing Ostrel web app. This desktop view is being connected to the same
        records.
      </p>
      <Button
        variant="outline"
        onClick={() => invoke("open_ostrel_page", { page, integration: null }).catch(onFailed)}
      >
        Open {page}
      </Button>
    </section>
  );
}

// The Instagram page tells the chat what it shows.
function InstagramWithContext({ owner }: { owner: string | null }) {
  const report = usePageDetailReport();
  return <InstagramPage owner={owner} onContext={report} />;
}

function PageView({
  entry,
  account,
  onOpen,
  onOpenFailed,
}: {
  entry: PageEntry;
  account: AccountContextValue;
  onOpen(entry: PageEntry): void;
  onOpenFailed(): void;
}) {
  const page = entry.page;
  const signedIn = account.identity !== null;
  if (account.loading && !account.context && !NO_CONTEXT_WAIT.has(page)) return <LoadingMark />;
  if (!account.desktop && (page === "inbox" || page === "timeline")) return <OpenOnWeb page={page} onFailed={onOpenFailed} />;
  if (!signedIn && !NO_CONTEXT_WAIT.has(page) && page !== "inbox" && page !== "timeline") return <AccountSettings />;
  if (page === "artifacts") {
    if (!account.identity) return <AccountSettings />;
    return (
      <ArtifactsPage
        owner={account.identity.sub}
        path={entry.path ?? null}
        onOpen={(id) => onOpen(id ? { page: "artifacts", path: id } : { page: "artifacts" })}
      />
    );
  }
  const owner = account.desktop ? (account.identity?.sub ?? null) : null;
  const backToIntegrations = (
    <div className="os-back-row">
      <Button variant="ghost" size="sm" onClick={() => onOpen({ page: "integrations" })}>
        ← All integrations
      </Button>
    </div>
  );
  switch (page) {
    case "today":
      return <TodayPage account={account} onOpen={onOpen} recentSection={<RecentlyInTouch owner={account.identity?.sub ?? null} />} />;
    case "inbox":
      return <InboxPage account={account} onOpen={onOpen} />;
    case "timeline":
      return <TimelinePage account={account} />;
    case "calendar":
      return <HomeCalendar account={account} />;
    case "contacts":
      return <ContactsPage account={account} />;
    case "integrations":
    // The account web app's pages of their own (its import page) belong to
    // the integrations: without the shared screen, the catalogue stands there.
    case "web":
      return <IntegrationsView onOpenSource={(app) => onOpen({ page: app as PageId })} />;
    case "messages":
    case "whatsapp":
      return (
        <>
          {backToIntegrations}
          <ReaderSourcePage source={page} owner={owner} />
        </>
      );
    case "signal":
    case "telegram":
      return (
        <>
          {backToIntegrations}
          <ChatSourcePage source={page} owner={owner} />
        </>
      );
    case "photos":
      return (
        <>
          {backToIntegrations}
          <ApplePhotosConnector owner={owner} />
        </>
      );
    case "instagram":
      return (
        <>
          {backToIntegrations}
          <InstagramWithContext owner={owner} />
        </>
      );
  }
}

export function Workspace({ entry, account, developer, localMode, onLeaveLocalMode, onOpen }: WorkspaceProps) {
  const [openFailed, setOpenFailed] = useState(false);
  const service = useServiceAddress();
  const scroller = useRef<HTMLDivElement>(null);
  const pageKey = `${entry.page}:${entry.path ?? ""}`;
  // Another page opens at its top, not where the page before was scrolled to
  // (a source page opened from far down the catalogue).
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [pageKey]);
  const snapshot = account.localSnapshot;
  const notices: ReactNode[] = [];
  if (localMode && SHARED_PAGES.has(entry.page)) {
    notices.push(
      <div key="local" className="os-notice">
        <span>Local mode · saved data and computer integrations</span>
        <Button variant="outline" size="sm" onClick={onLeaveLocalMode}>
          Shared Ostrel
        </Button>
      </div>,
    );
  }
  if (snapshot?.source === "local_cache") {
    notices.push(
      <p key="offline" className="os-notice">
        Offline · showing your encrypted life-context summary from {cacheTime(snapshot.fetchedAt)}.{" "}
        {developer ? "This is a summary cache; full archive sync is not connected." : "Some details may be out of date."}
      </p>,
    );
  } else if (snapshot && !snapshot.localCacheAvailable) {
    notices.push(
      <p key="cache" className="os-notice">
        {developer
          ? "Cloud data loaded. The encrypted offline cache is unavailable; existing saved data was preserved."
          : "Your latest data is loaded, but could not be saved for offline use."}
      </p>,
    );
  }
  if (openFailed) {
    notices.push(
      <p key="open-failed" role="status" className="os-status-line">
        Ostrel web could not open from here.{service ? ` Open ${serviceHost(service)} in your browser to continue.` : ""}
      </p>,
    );
  }
  if (account.error) {
    notices.push(
      <p key="account-error" role="alert" className="os-alert">
        {account.error}
      </p>,
    );
  }
  return (
    <div ref={scroller} className={`os-local-page custom-scrollbar${fillsPage(entry.page) ? " os-page-fills" : ""}`} data-testid="local-page-scroll">
      {notices}
      <ContactsRefreshProvider owner={account.desktop ? (account.identity?.sub ?? null) : null}>
        <ErrorBoundary key={pageKey} message={`${pageTitle(entry.page)} could not be shown.`}>
          <OfflineEditsSync owner={account.desktop ? (account.identity?.sub ?? null) : null}>
            <PageView entry={entry} account={account} onOpen={onOpen} onOpenFailed={() => setOpenFailed(true)} />
            {account.desktop && account.identity ? <LinkedInSaveDialog owner={account.identity.sub} /> : null}
          </OfflineEditsSync>
        </ErrorBoundary>
      </ContactsRefreshProvider>
    </div>
  );
}
