"use client";

// The Telegram live connection card under Telegram in Local app access (an
// item of its list):
// the switch that lets Ostrel's own Telegram client run for the signed-in
// owner, and what the connection is doing. The status is read when the card
// is shown and on every change the back end announces; answers for another
// owner and answers older than the latest are dropped.

import { useState, type InputHTMLAttributes, type ReactNode } from "react";
import { useOstrelCloudOptional } from "@/components/account/account_context";
import { Button } from "@/components/shell/button";
import { Switch } from "@/components/shell/switch";
import { AskFirst } from "@/components/devices/ask_first";
import { SendingSwitch } from "@/components/devices/sending_switch";
import { apiHashValid, apiIdValid, phoneValid } from "@/components/devices/link_rules";
import { useHelperStatus } from "@/components/devices/use_helper_status";
import { BackendEvents } from "@/lib/events";

export interface TelegramLogin {
  state: string;
  code: string;
  expect: string;
  via: string;
  hint: string;
}

export interface TelegramLiveStatus {
  owner: string;
  installed: boolean;
  enabled: boolean;
  credentials: boolean;
  account: boolean;
  mode: string;
  login: TelegramLogin;
  running: boolean;
  state: string;
  connection: string;
  archiveReady: boolean;
  excluded: { disappearing: number; protected: number };
  sendEnabled: boolean;
  sendReady: boolean;
}

export const TelegramLiveTexts = {
  title: "Telegram live connection (Ostrel's own client)",
  about:
    "Signs this computer in as a Telegram session using Ostrel's own Telegram client, and receives your direct 1:1 chats into your Telegram message sync. It never sends read receipts, typing or online status by itself, and sends nothing unless you allow sending below and review each message. Groups, channels, bots and secret chats are excluded.",
  changeFailed: "Could not change the Telegram connection. Try again.",
} as const;

const kShownFailureChars = 160;

const kStateTexts: Record<string, string> = {
  running: "Receiving Telegram messages on this computer.",
  login: "Signing in to Telegram…",
  logout: "Signing out of Telegram…",
  backoff: "The Telegram helper stopped unexpectedly. Restarting shortly.",
  stopped: "Stopped.",
  helper_missing: "The Telegram helper is not part of this repository. Ostrel looks for it only at helpers/ostrel-telegram-helper in its data folder.",
  archive_not_ready: "Turn on “Sync full messages” for Telegram above to start receiving.",
  archive_unavailable: "Ostrel could not save Telegram messages on this computer, so the helper stopped. Nothing was lost.",
  relogin_required: "Telegram signed this computer out. Sign in again to resume.",
  unsupported:
    "Telegram no longer accepts this helper version or these API credentials. Rebuild the helper or check your credentials.",
  account_mismatch:
    "A different Telegram account answered than the one signed in, so nothing was synced. Sign out and sign in again.",
  protocol_error: "The Telegram helper sent something unexpected, so Ostrel stopped it.",
  account_dir: "Ostrel could not prepare its private Telegram folder on this computer.",
  store_key: "Ostrel could not unlock its Telegram session key in the keyring.",
  credentials_missing: "Add your Telegram API credentials first.",
  logged_in: "Signed in to Telegram.",
  signed_out: "Signed out of Telegram on this computer.",
};

const kConnectionTexts: Record<string, string> = {
  not_authorized: "Not signed in to Telegram.",
  connecting: "Connecting…",
  connected: "Connected.",
  disconnected: "Disconnected. Reconnecting automatically.",
  reconnecting: "Connection lost. Reconnecting…",
  auth_lost: "Telegram ended this computer’s session. Sign in again to resume.",
  logged_out: "Telegram signed this computer out. Sign in again to resume.",
  flood_wait: "Telegram asked Ostrel to slow down. Continuing automatically.",
  stopped: "Stopped.",
};

const kViaTexts: Record<string, string> = {
  app: "Telegram sent a code to your Telegram app on another device.",
  sms: "Telegram sent a code by SMS.",
  call: "Telegram will call you with a code.",
  flash_call: "Telegram will call you; enter the code it asks for.",
  missed_call: "Telegram will give you a missed call; enter the last digits of the calling number.",
  email: "Telegram sent a code to your email.",
  fragment: "Telegram sent a code through Fragment.",
};

const kLoginErrorTexts: Record<string, string> = {
  phone_invalid: "Telegram did not accept that phone number. Use international format, like +65 8123 4567.",
  phone_banned: "Telegram has blocked this phone number.",
  code_invalid: "That code is not right. Check it and try again.",
  code_expired: "The code expired. Enter your phone number again for a new one.",
  password_invalid: "That password is not right. Try again.",
  flood_wait: "Telegram asked you to wait before trying again.",
  sign_up_required: "This phone number has no Telegram account. Create one in the Telegram app first.",
  srp_unsupported: "Telegram asked for a password check Ostrel does not support.",
  network: "Could not reach Telegram. Check your connection and try again.",
  unexpected: "Telegram answered unexpectedly. Try again.",
  api_invalid: "Telegram did not accept these API credentials. Check them under API development tools at https://my.telegram.org.",
  timeout: "Sign-in timed out. Start again.",
};

const kNeutralStates = new Set(["off", "stopped", "running", "login", "logout", "connecting", "signed_out", "not_authorized", "archive_not_ready"]);
const kGoodStates = new Set(["connected", "logged_in"]);

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const count = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) && value > 0 ? value : 0);

// The status in an answer of `telegram_live_status` or of the switch, when
// it is this owner's.
export function telegramLiveStatusOf(answer: unknown, owner: string): TelegramLiveStatus | null {
  if (!answer || typeof answer !== "object") return null;
  const raw = answer as Record<string, unknown>;
  if (raw.owner !== owner) return null;
  const login = (raw.login && typeof raw.login === "object" ? raw.login : {}) as Record<string, unknown>;
  const excluded = (raw.excluded && typeof raw.excluded === "object" ? raw.excluded : {}) as Record<string, unknown>;
  return {
    owner,
    installed: raw.installed === true,
    enabled: raw.enabled === true,
    credentials: raw.credentials === true,
    account: raw.account === true,
    mode: text(raw.mode),
    login: {
      state: text(login.state),
      code: text(login.code),
      expect: text(login.expect),
      via: text(login.via),
      hint: text(login.hint),
    },
    running: raw.running === true,
    state: text(raw.state),
    connection: text(raw.connection),
    archiveReady: raw.archiveReady !== false,
    excluded: { disappearing: count(excluded.disappearing), protected: count(excluded.protected) },
    sendEnabled: raw.sendEnabled === true,
    sendReady: raw.sendReady === true,
  };
}

// The line that says what the connection is doing; "" when it is off.
export function telegramLiveLine(status: TelegramLiveStatus): string {
  if (status.running && kConnectionTexts[status.connection]) return kConnectionTexts[status.connection];
  if (status.state === "" || status.state === "off") return "";
  return kStateTexts[status.state] ?? "";
}

// The colour of the status line: neutral, green or amber.
export function telegramLiveTone(status: TelegramLiveStatus): string {
  const key = status.running && kConnectionTexts[status.connection] ? status.connection : status.state;
  if (kGoodStates.has(key)) return "os-tone-good";
  return kNeutralStates.has(key) || key === "" ? "" : "os-tone-warn";
}

export function telegramStateText(state: string): string {
  return state === "off" ? "" : (kStateTexts[state] ?? "");
}

export type LoginField = "phone" | "code" | "password" | "";

// The input a sign-in asks for now.
export function telegramLoginField(login: TelegramLogin): LoginField {
  if (login.expect === "phone" || login.expect === "code" || login.expect === "password") return login.expect;
  if (login.state === "failed") return login.code === "code_invalid" ? "code" : login.code === "password_invalid" ? "password" : "phone";
  if (login.state === "waiting_phone") return "phone";
  if (login.state === "code_sent") return "code";
  if (login.state === "password_required") return "password";
  return "";
}

export function telegramLoginFailure(login: TelegramLogin): string {
  return login.state === "failed" ? (kLoginErrorTexts[login.code] ?? "Sign-in failed. Try again.") : "";
}

export function telegramViaText(via: string): string {
  return kViaTexts[via] ?? "Telegram sent you a code.";
}

export function telegramExcludedLine(excluded: { disappearing: number; protected: number }): string {
  const parts: string[] = [];
  if (excluded.disappearing > 0) parts.push(`${excluded.disappearing} disappearing item(s)`);
  if (excluded.protected > 0) parts.push(`${excluded.protected} protected message(s)`);
  return parts.length ? `Not synced from this connection: ${parts.join(" and ")}.` : "";
}

export const codeValid = (value: string): boolean => /^\d{4,8}$/.test(value.trim());

export function TelegramLiveCard() {
  const owner = useOstrelCloudOptional()?.identity?.sub ?? null;
  const { status, busy: changing, failure, act } = useHelperStatus(owner, "telegram_live_status", BackendEvents.telegramHelperChanged, telegramLiveStatusOf, {
    fallback: TelegramLiveTexts.changeFailed,
    limit: kShownFailureChars,
  });

  if (!owner || !status?.installed) return null;

  const signingIn = status.mode === "login";
  const line = status.enabled ? telegramLiveLine(status) : "";
  return (
    <li>
      <section className="os-card" aria-label={TelegramLiveTexts.title}>
        <h3 className="os-card-title">{TelegramLiveTexts.title}</h3>
        <p className="os-muted">{TelegramLiveTexts.about}</p>
        <Switch label="Telegram live connection" checked={status.enabled} disabled={changing} onChange={(on) => void act("telegram_live_set_enabled", { enabled: on })} />
        {status.enabled && (
          <>
            {status.credentials ? (
              <div className="os-setting-row">
                <p className="os-note os-grow">API credentials saved in the keyring.</p>
                <Button variant="ghost" size="sm" disabled={changing || signingIn} onClick={() => void act("telegram_live_clear_credentials")}>
                  Remove
                </Button>
              </div>
            ) : (
              <CredentialsForm busy={changing} save={(apiId, apiHash) => act("telegram_live_set_credentials", { apiId, apiHash })} />
            )}
            {status.credentials && !status.account && !signingIn && (
              <>
                {telegramStateText(status.state) && <p className={`os-status-line ${telegramLiveTone(status)}`}>{telegramStateText(status.state)}</p>}
                {status.login.state === "cancelled" && <p className="os-note">Sign-in cancelled.</p>}
                <Button size="sm" disabled={changing} onClick={() => void act("telegram_live_login_start")}>
                  Sign in to Telegram
                </Button>
              </>
            )}
            {signingIn && <SignInGroup login={status.login} busy={changing} act={act} />}
            {status.account && (
              <>
                {line && <p className={`os-status-line ${telegramLiveTone(status)}`}>{line}</p>}
                {status.running && telegramExcludedLine(status.excluded) && <p className="os-note">{telegramExcludedLine(status.excluded)}</p>}
                {!status.archiveReady && status.state !== "archive_not_ready" && <p className="os-note">{kStateTexts.archive_not_ready}</p>}
                <SignOut busy={changing} signOut={() => void act("telegram_live_sign_out")} />
                <SendingSwitch
                  platform="telegram"
                  on={status.sendEnabled}
                  ready={status.sendReady}
                  busy={changing}
                  set={(on) => void act("telegram_live_set_send", { enabled: on })}
                />
              </>
            )}
          </>
        )}
        {failure && (
          <p role="alert" className="os-alert">
            {failure}
          </p>
        )}
      </section>
    </li>
  );
}

function CredentialsForm({ busy, save }: { busy: boolean; save(apiId: number, apiHash: string): Promise<boolean> }) {
  const [apiId, setApiId] = useState("");
  const [apiHash, setApiHash] = useState("");
  const idOk = apiIdValid(apiId.trim());
  const hashOk = apiHashValid(apiHash.trim());
  return (
    <div role="group" aria-label="Telegram API credentials" className="os-sync-block">
      <p className="os-card-title">Telegram API credentials</p>
      <p className="os-note">
        Create your own app credentials on Telegram&apos;s developer site (API development tools at https://my.telegram.org), then enter them here. Stored in
        this computer&apos;s keyring for your Ostrel account only.
      </p>
      <div className="os-field-row">
        <label className="os-field">
          API ID
          <input inputMode="numeric" value={apiId} onChange={(event) => setApiId(event.target.value)} />
        </label>
        <label className="os-field">
          API hash
          <input type="password" autoComplete="off" spellCheck={false} value={apiHash} onChange={(event) => setApiHash(event.target.value)} />
        </label>
      </div>
      {apiId.trim() !== "" && !idOk && <p className="os-note">The API ID is a number.</p>}
      {apiHash.trim() !== "" && !hashOk && <p className="os-note">The API hash is 32 letters and digits (0–9, a–f).</p>}
      <Button
        size="sm"
        disabled={busy || !idOk || !hashOk}
        onClick={async () => {
          if (await save(Number(apiId.trim()), apiHash.trim().toLowerCase())) {
            setApiId("");
            setApiHash("");
          }
        }}
      >
        Save credentials
      </Button>
    </div>
  );
}

function SignInGroup({ login, busy, act }: { login: TelegramLogin; busy: boolean; act(command: string, args?: Record<string, unknown>): Promise<boolean> }) {
  const [phone, setPhone] = useState("");
  const field = telegramLoginField(login);
  const failed = telegramLoginFailure(login);
  return (
    <div role="group" aria-label="Sign in to Telegram" className="os-sync-block">
      <p className="os-card-title">Sign in to Telegram</p>
      {failed && <p className="os-warning">{failed}</p>}
      {field === "phone" && (
        <>
          <label className="os-field">
            Phone number
            <input type="tel" autoComplete="tel" value={phone} onChange={(event) => setPhone(event.target.value)} />
          </label>
          <p className="os-note">International format, starting with + and your country code.</p>
          <Button
            size="sm"
            disabled={busy || !phoneValid(phone)}
            onClick={async () => {
              await act("telegram_live_login_phone", { phone: phone.trim() });
            }}
          >
            Send code
          </Button>
        </>
      )}
      {field === "code" && (
        <LoginStep
          label="Code"
          valid={codeValid}
          input={{ inputMode: "numeric", autoComplete: "one-time-code" }}
          busy={busy}
          send={(value) => void act("telegram_live_login_code", { code: value.trim() })}
        >
          <p className="os-note">{telegramViaText(login.via)}</p>
        </LoginStep>
      )}
      {field === "password" && (
        <LoginStep
          label="Password"
          valid={(value) => value !== ""}
          input={{ type: "password", autoComplete: "current-password" }}
          busy={busy}
          send={(value) => void act("telegram_live_login_password", { password: value })}
        >
          <p className="os-note">Your account has two-step verification. Enter your Telegram password.</p>
          {login.hint && <p className="os-note">Hint: {login.hint}</p>}
        </LoginStep>
      )}
      {field === "" && !failed && login.state !== "authorized" && <p className="os-note">Waiting for Telegram…</p>}
      <Button variant="ghost" size="sm" disabled={busy} onClick={() => void act("telegram_live_login_cancel")}>
        Cancel sign-in
      </Button>
    </div>
  );
}

// One step of the sign-in that takes a field and "Sign in"; the field is
// emptied as soon as it is sent.
function LoginStep({
  label,
  valid,
  input,
  busy,
  send,
  children,
}: {
  label: string;
  valid(value: string): boolean;
  input: InputHTMLAttributes<HTMLInputElement>;
  busy: boolean;
  send(value: string): void;
  children: ReactNode;
}) {
  const [value, setValue] = useState("");
  return (
    <>
      {children}
      <label className="os-field">
        {label}
        <input {...input} value={value} onChange={(event) => setValue(event.target.value)} />
      </label>
      <Button
        size="sm"
        disabled={busy || !valid(value)}
        onClick={() => {
          setValue("");
          send(value);
        }}
      >
        Sign in
      </Button>
    </>
  );
}

function SignOut({ busy, signOut }: { busy: boolean; signOut(): void }) {
  const [asking, setAsking] = useState(false);
  return asking ? (
    <AskFirst
      label="Sign out of Telegram"
      question="Sign this computer's Ostrel session out of Telegram? Receiving and sending from Ostrel stop. Messages already synced stay in your Ostrel account."
      keep="Keep signed in"
      go="Sign out"
      busy={busy}
      onKeep={() => setAsking(false)}
      onGo={() => {
        setAsking(false);
        signOut();
      }}
    />
  ) : (
    <Button variant="outline" size="sm" disabled={busy} onClick={() => setAsking(true)}>
      Sign out of Telegram on this computer
    </Button>
  );
}
