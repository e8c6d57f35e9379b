"use client";

// The home view: the frame of everything the owner does in the main window.
// A sidebar with the sections and their history, the workspace that shows a
// view of this interface or the owner's account web app placed over it, the
// agent chat column, the settings dialog, the update dialog, the sign-in gate
// and the background schedules of the main window.

import { useCallback, useEffect, useRef, useState } from "react";
import { PanelRightOpen } from "lucide-react";
import { invoke } from "@/lib/bridge";
import { serviceHost, useServiceAddress } from "@/lib/service";
import { BackendEvents, dispatchPageEvent, PageEvents, useBackendEvent, usePageEvent } from "@/lib/events";
import { writeStored } from "@/lib/storage";
import { useWindowDrag } from "@/lib/window_drag";
import { Button } from "@/components/shell/button";
import { LoadingMark, LoadingScreen } from "@/components/shell/loading_mark";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { AccountErrors, OstrelCloudProvider, useOstrelCloud } from "@/components/account/account_context";
import { signOutOfOstrel } from "@/components/account/sign_out";
import { usePermissionsOptional } from "@/components/permissions/permissions_provider";
import { effectiveAccessMode } from "@/components/permissions/permission_settings";
import { useDeveloperMode } from "@/components/settings/developer_mode";
import { SettingsView } from "@/components/settings/settings_view";
import { markSettingsOpen } from "@/components/settings/settings_timing";
import { isSettingsShortcut } from "@/components/settings/window_provider";
import { UpdateDialog } from "@/components/update/update_dialog";
import { useUpdateNoticeFeed } from "@/components/update/update_notice_store";
import { ChatColumn } from "@/components/home/chat_column";
import { ChatPane, type ChatActivity } from "@/components/chat/chat_pane";
import { useAgentNameSync } from "@/components/agent/agent_name_sync";
import {
  artifactRequestFrom,
  kAgentWidthKey,
  kChatPaneKey,
  pageContext,
  readAgentPercent,
  readChatHidden,
  settingsRequestFrom,
  type FrameSettingsSection,
  type SettingsTarget,
} from "@/components/home/frame_state";
import { useFrameSchedules } from "@/components/home/frame_schedules";
import { decodeLinkedInSave, linkedInSavePayload, putLinkedInHandoff } from "@/components/home/linkedin_handoff";
import {
  asPageEntry,
  canGoBack,
  canGoForward,
  currentEntry,
  goBack,
  goForward,
  openEntry,
  pageTitle,
  SHARED_PAGES,
  startHistory,
  type PageEntry,
} from "@/components/home/navigation";
import { SharedScreen, type SharedStatus } from "@/components/home/shared_screen";
import { Sidebar, WindowNavigation } from "@/components/home/sidebar";
import { SignInGate } from "@/components/home/sign_in_gate";
import { Workspace } from "@/components/home/workspace";
import { kPageDetailEvent } from "@/components/records/page_detail";
import { openInterfacePage, workspaceLinkPath } from "@/components/workspace/workspace_links";

export const FrameTexts = {
  reconnect:
    "Reconnect once to enable one sign-in for the full Ostrel app. Select ‘Sign in to the full Ostrel app’ in your browser.",
  prepareFailed: "Ostrel could not prepare your app session. Retry the connection, or continue in your browser to sign in again.",
  // A saved sign-in of another account service: no connection can help, and
  // nothing of it is sent to this one.
  signedInElsewhere: (host: string | null) =>
    `Your saved Ostrel sign-in was made with another account service, so nothing was sent to ${host ?? "this one"}. Sign out of Ostrel, then log in here.`,
  preparing: "Preparing your Ostrel session",
  slowCover: "Connecting is taking longer than expected.",
  linkRefused: (host: string | null) =>
    `Ostrel did not open that link: it is not a page of your Ostrel account${host ? ` at ${host}` : ""}. Open it in your browser instead.`,
  // Never to be opened anywhere: it could sign in, hand over a token or send
  // the owner on to another site.
  linkCarriesSignIn:
    "Ostrel did not open that link: it carries a sign-in, a token or a redirect, which Ostrel never opens from a link. Nothing was opened.",
  linkNamesNoPage:
    "Ostrel did not open that link: it names no page of this app. Nothing was opened.",
} as const;

const kSlowCoverMs = 8_000;

interface SharedState {
  owner: string | null;
  status: SharedStatus;
  verified: boolean;
}

function ownerName(context: Record<string, unknown> | null): string | null {
  if (!context) return null;
  for (const section of ["profile", "owner", "identity"]) {
    const value = context[section];
    if (value && typeof value === "object") {
      const name = (value as Record<string, unknown>).name ?? (value as Record<string, unknown>).display_name;
      if (typeof name === "string" && name.trim()) return name.trim();
    }
  }
  return null;
}

function isChatShortcut(event: KeyboardEvent): boolean {
  return event.key === "\\" && (event.metaKey || event.ctrlKey) && !event.altKey && !event.shiftKey && !event.repeat;
}

export function HomeView() {
  return (
    <OstrelCloudProvider>
      <HomeFrame />
    </OstrelCloudProvider>
  );
}

function HomeFrame() {
  const account = useOstrelCloud();
  useWindowDrag();
  const permissions = usePermissionsOptional();
  const developer = useDeveloperMode();
  const owner = account.identity?.sub ?? null;
  const desktop = account.desktop;

  const [layout, setLayout] = useState<{ agent: number; hidden: boolean } | null>(null);
  const [history, setHistory] = useState(startHistory);
  const [sidebarShown, setSidebarShown] = useState(true);
  const [settings, setSettings] = useState<SettingsTarget | null>(null);
  const [localMode, setLocalMode] = useState(false);
  const [sharedState, setSharedState] = useState<SharedState>({ owner: null, status: "checking", verified: false });
  const [sharedMount, setSharedMount] = useState(0);
  const [lastShared, setLastShared] = useState<PageEntry>({ page: "today" });
  const [coverSlow, setCoverSlow] = useState(false);
  const resetArmed = useRef(true);
  const coverHost = useRef<HTMLDivElement>(null);
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const linkChain = useRef<Promise<void>>(Promise.resolve());
  const [linkRefused, setLinkRefused] = useState<"not-account-page" | "not-app-page" | "sign-in" | null>(null);
  const service = useServiceAddress();

  const shared: SharedState =
    sharedState.owner === owner ? sharedState : { owner, status: "checking", verified: false };
  // A sign-out ends the session of that sign-in: the next one, of the same
  // owner too, prepares its own.
  useEffect(() => {
    if (owner === null) setSharedState({ owner: null, status: "checking", verified: false });
  }, [owner]);
  const entry = currentEntry(history);
  const [pageDetail, setPageDetail] = useState<{ key: string; detail: Record<string, unknown> } | null>(null);
  usePageEvent<Record<string, unknown> | null>(kPageDetailEvent, (detail) =>
    setPageDetail(detail && typeof detail === "object" ? { key: `${entry.page}:${entry.path ?? ""}`, detail } : null),
  );
  const signedIn = owner !== null;
  const agentName = useAgentNameSync(owner, desktop);
  const sharedPage = SHARED_PAGES.has(entry.page);
  const sharedOn = signedIn && desktop && !localMode;
  const signedInElsewhere = signedIn && account.error === AccountErrors.elsewhere;
  const coverShown =
    sharedOn && !signedInElsewhere && !(shared.status === "ready" || (shared.status === "error" && shared.verified));
  // A failed session says nothing of its cause until the account's own read
  // has answered: a sign-in of another account service fails both, and the
  // shared screen's failure often comes first.
  const reconnectGate =
    sharedOn &&
    (signedInElsewhere ||
      shared.status === "reconnect" ||
      shared.status === "mismatch" ||
      (shared.status === "error" && !shared.verified && !account.loading));

  useEffect(() => {
    queueMicrotask(() => setLayout({ agent: readAgentPercent(), hidden: readChatHidden() }));
  }, []);

  const openSettings = useCallback((section: FrameSettingsSection, app: string | null = null) => {
    markSettingsOpen();
    setSettings({ section, app });
  }, []);

  useEffect(() => {
    const path = window.location.pathname;
    if (path.endsWith("/settings") || path.endsWith("/settings.html")) openSettings("account");
  }, [openSettings]);

  const open = useCallback((next: PageEntry) => {
    setHistory((current) => openEntry(current, next));
    if (SHARED_PAGES.has(next.page)) setLastShared(next);
  }, []);

  const setStatus = useCallback(
    (status: SharedStatus, verified?: boolean) =>
      setSharedState((current) => {
        const base = current.owner === owner ? current : { owner, status: "checking" as SharedStatus, verified: false };
        return { owner, status, verified: verified ?? base.verified };
      }),
    [owner],
  );

  const resetShared = useCallback(() => {
    setStatus("checking");
    invoke("shared_web_action", { expectedOwner: owner, action: "reset" }).then(
      () => setSharedMount((mount) => mount + 1),
      () => setStatus("error"),
    );
  }, [owner, setStatus]);

  const onSharedStatus = useCallback(
    (status: SharedStatus) => {
      if (status === "ready") {
        resetArmed.current = true;
        setStatus("ready", true);
        return;
      }
      if (status === "sign-in" && resetArmed.current) {
        resetArmed.current = false;
        resetShared();
        return;
      }
      setStatus(status);
    },
    [resetShared, setStatus],
  );

  useEffect(() => {
    setCoverSlow(false);
    if (!coverShown) return;
    const timer = setTimeout(() => setCoverSlow(true), kSlowCoverMs);
    return () => clearTimeout(timer);
  }, [coverShown, owner]);

  // Links from outside: taken one at a time, in the order they were announced.
  const takeLink = useCallback(() => {
    linkChain.current = linkChain.current.then(async () => {
      let taken: unknown;
      try {
        taken = await invoke("take_ostrel_link");
      } catch {
        return;
      }
      if (!taken || typeof taken !== "object") return;
      const refusal = taken as { refused?: unknown; reason?: unknown };
      if (refusal.refused === true) {
        setLinkRefused(refusal.reason === "sign-in" || refusal.reason === "not-app-page" ? refusal.reason : "not-account-page");
        return;
      }
      setLinkRefused(null);
      const workspacePage = workspaceLinkPath(taken);
      if (workspacePage !== null) {
        openInterfacePage(workspacePage);
        return;
      }
      const payload = linkedInSavePayload((taken as { path?: unknown }).path as string | undefined);
      if (payload !== null) {
        const profile = decodeLinkedInSave(payload);
        if (profile) putLinkedInHandoff(profile);
        return;
      }
      const next = asPageEntry(taken);
      if (!next) return;
      setSettings(null);
      setLocalMode(false);
      open(next);
    });
  }, [open]);

  useBackendEvent(BackendEvents.openLink, () => takeLink(), desktop);
  useEffect(() => {
    if (desktop) takeLink();
  }, [desktop, takeLink]);

  useBackendEvent(
    BackendEvents.autoReplyReview,
    () => dispatchPageEvent(PageEvents.openWorkspaceSettings, { section: "reply-suggestions" }),
    desktop,
  );

  usePageEvent(PageEvents.openArtifact, (detail) => {
    const id = artifactRequestFrom(detail);
    if (!id) return;
    setSettings(null);
    setLocalMode(false);
    open({ page: "artifacts", path: id });
  });

  usePageEvent(PageEvents.openWorkspaceSettings, (detail) => {
    const request = settingsRequestFrom(detail);
    if (request) openSettings(request.section, request.app);
  });

  const [chatActivity, setChatActivity] = useState<ChatActivity>("idle");
  const [focusToken, setFocusToken] = useState(0);
  // A show asked for by the chat itself leaves the remembered choice alone.
  const showChatFromPane = useCallback((focus: boolean) => {
    setLayout((current) => (current && current.hidden ? { ...current, hidden: false } : current));
    if (focus) setFocusToken((token) => token + 1);
  }, []);
  useEffect(() => {
    if (chatActivity === "approval") showChatFromPane(false);
  }, [chatActivity, showChatFromPane]);

  const toggleChat = useCallback(() => {
    setLayout((current) => {
      if (!current) return current;
      const hidden = !current.hidden;
      writeStored(kChatPaneKey, hidden ? "hidden" : "shown");
      return { ...current, hidden };
    });
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isSettingsShortcut(event)) {
        event.preventDefault();
        if (!settingsRef.current) openSettings("account");
        return;
      }
      if (!isChatShortcut(event)) return;
      if (coverShown || settingsRef.current || (!signedIn && desktop)) return;
      event.preventDefault();
      toggleChat();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [coverShown, signedIn, desktop, openSettings, toggleChat]);

  useUpdateNoticeFeed(desktop);
  const settingsValue = permissions?.settings;
  useFrameSchedules({
    desktop,
    owner,
    permissionsLoaded: permissions?.isLoaded ?? false,
    photosReadOnly: settingsValue?.appAccess.photos === "read_only",
    photosReadable: settingsValue ? effectiveAccessMode(settingsValue, "photos") !== "off" : false,
  });

  if (!layout) return <LoadingScreen />;

  const settingsView = settings && (
    <SettingsView
      key={`${settings.section}:${settings.app ?? ""}`}
      embedded
      initialSection={settings.section}
      initialApp={settings.app}
      profileImageUrl={account.displayAvatars?.profile ?? null}
      profileImageOwner={owner}
    />
  );

  if (!signedIn && desktop) {
    if (!settings) {
      return (
        <SignInGate
          checking={account.loading}
          desktop
          restoreError={account.error || null}
          onRetry={() => void account.refresh()}
          onConnected={() => void account.refresh()}
          onSetUpLocalApps={() => openSettings("permissions")}
          onSetUpRuntimes={() => openSettings("agent-runtimes")}
        />
      );
    }
    return (
      <div className="os-settings-alone">
        <Button variant="ghost" onClick={() => setSettings(null)}>
          Back to sign-in
        </Button>
        {settingsView}
      </div>
    );
  }

  if (reconnectGate) {
    const reconnect = !signedInElsewhere && shared.status === "reconnect";
    const explanation = signedInElsewhere
      ? FrameTexts.signedInElsewhere(service ? serviceHost(service) : null)
      : reconnect
        ? FrameTexts.reconnect
        : FrameTexts.prepareFailed;
    return (
      <SignInGate
        checking={false}
        desktop
        explanation={explanation}
        onRetryConnection={reconnect || signedInElsewhere ? undefined : resetShared}
        onSignOut={signedInElsewhere ? signOutOfOstrel : undefined}
        onConnected={() => {
          setStatus("checking", false);
          resetArmed.current = true;
          setSharedMount((mount) => mount + 1);
          void account.refresh();
        }}
        onSetUpLocalApps={() => {
          setLocalMode(true);
          open({ page: "integrations" });
        }}
        onSetUpRuntimes={() => {
          setLocalMode(true);
          openSettings("agent-runtimes");
        }}
      />
    );
  }

  const navigation = (
    <WindowNavigation
      canBack={canGoBack(history)}
      canForward={canGoForward(history)}
      onToggleSidebar={() => setSidebarShown((shown) => !shown)}
      onBack={() => setHistory(goBack)}
      onForward={() => setHistory(goForward)}
    />
  );
  const showChat = layout.hidden ? (
    <button
      type="button"
      className="os-icon-button"
      aria-label="Show Ostrel chat"
      title={`Show Ostrel chat (Ctrl+\\)${chatActivity === "working" ? " · Ostrel is working" : chatActivity === "approval" ? " · Ostrel needs your approval" : ""}`}
      onClick={toggleChat}
    >
      <PanelRightOpen size={16} aria-hidden />
      {chatActivity !== "idle" && <span className="os-chat-dot" aria-hidden />}
    </button>
  ) : null;
  const sharedActive = sharedOn && sharedPage;
  const title = pageTitle(entry.page);
  const sharedTarget = lastShared.path ?? null;

  const workspace = (
    <section className="os-workspace" aria-label={title}>
      {linkRefused && (
        <div role="alert" className="os-alert os-link-refused">
          <p>
            {linkRefused === "sign-in"
              ? FrameTexts.linkCarriesSignIn
              : linkRefused === "not-app-page"
                ? FrameTexts.linkNamesNoPage
                : FrameTexts.linkRefused(service ? serviceHost(service) : null)}
          </p>
          <Button variant="ghost" size="sm" onClick={() => setLinkRefused(null)}>
            Dismiss
          </Button>
        </div>
      )}
      {!sharedActive && (
        <div
          className="os-top-bar"
          data-drag-region
          onWheel={(event) => document.querySelector('[data-testid="local-page-scroll"]')?.scrollBy(0, event.deltaY)}
        >
          {!sidebarShown && navigation}
          <span className="os-grow" />
          {showChat}
        </div>
      )}
      {sharedOn && owner && (
        <SharedScreen
          key={`${owner}:${sharedMount}`}
          owner={owner}
          page={lastShared.page}
          target={sharedTarget}
          active={sharedActive || coverShown}
          coverShown={coverShown}
          coverHost={coverHost}
          navigation={!sidebarShown ? navigation : undefined}
          showChatButton={showChat}
          onStatus={onSharedStatus}
          onLocalMode={() => setLocalMode(true)}
          onRecreate={resetShared}
          section={
            // A page of the web app outside the sections has no section page.
            lastShared.page === "web"
              ? undefined
              : { title: pageTitle(lastShared.page), open: () => open({ page: lastShared.page }) }
          }
        />
      )}
      {!sharedActive && (
        <Workspace
          key={owner ?? "signed-out"}
          entry={entry}
          account={account}
          developer={developer}
          localMode={localMode}
          onLeaveLocalMode={() => setLocalMode(false)}
          onOpen={open}
        />
      )}
    </section>
  );

  return (
    <div className="os-home">
      <div className="os-home-frame" inert={coverShown || undefined} aria-hidden={coverShown || undefined}>
        {sidebarShown && (
          <Sidebar
            navigation={navigation}
            current={entry.page}
            inboxCount={0}
            accountName={signedIn ? ownerName(account.context) ?? "Ostrel account" : "Sign in to Ostrel"}
            avatar={account.displayAvatars?.profile ?? null}
            onOpen={(section) => {
              setSettings(null);
              open({ page: section });
            }}
            onAgentRuntimes={() => openSettings("agent-runtimes")}
            onSettings={() => openSettings("account")}
          />
        )}
        <ChatColumn
          key={owner ?? "signed-out"}
          hidden={layout.hidden}
          agentPercent={layout.agent}
          onAgentPercent={(agent) => {
            writeStored(kAgentWidthKey, String(agent));
            setLayout((current) => (current ? { ...current, agent } : current));
          }}
          workspace={workspace}
          chat={
            <ChatPane
              owner={signedIn ? owner : null}
              desktop={desktop}
              agentName={agentName.name}
              ownName={agentName.ownName}
              pageContext={pageContext(settings, entry, pageDetail?.key === `${entry.page}:${entry.path ?? ""}` ? pageDetail.detail : null)}
              shown={!layout.hidden}
              focusToken={focusToken}
              onHide={toggleChat}
              onShow={showChatFromPane}
              onActivity={setChatActivity}
              onOpenToday={() => {
                setLocalMode(false);
                open({ page: "today" });
              }}
            />
          }
        />
      </div>
      {settings && (
        <ModalDialog label="Settings" onClose={() => setSettings(null)} className="os-settings-dialog">
          <button type="button" className="os-dialog-close" aria-label="Close Settings" onClick={() => setSettings(null)}>
            ×
          </button>
          {settingsView}
        </ModalDialog>
      )}
      {!coverShown && <UpdateDialog />}
      {coverShown && (
        <div ref={coverHost} className="os-cover" role="region" aria-label="Ostrel sign-in">
          <LoadingMark form="screen" label={FrameTexts.preparing} />
          {coverSlow && <p className="os-status-line">{FrameTexts.slowCover}</p>}
        </div>
      )}
    </div>
  );
}
