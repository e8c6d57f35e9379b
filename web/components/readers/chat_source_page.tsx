"use client";

// The pages of the Signal and Telegram sources: what each reads, the saved
// recent activity, and the switch to turn it off.

import { useAccessMode } from "@/components/readers/reader_data";
import { sourceClosing } from "@/components/readers/source_page";
import { useTelegramHelperBuilt, useWhatsAppHelperBuilt } from "@/components/send/send_rules";
import { RecentSourceCard } from "@/components/recent/recently_in_touch";
import { AppMark } from "@/components/shell/app_mark";
import { SignalLinkCard } from "@/components/devices/signal_link_card";
import { Button } from "@/components/shell/button";
import type { AccessMode } from "@/components/permissions/permission_settings";

const MODE_TEXT: Record<AccessMode, string> = { off: "Off", read_only: "Read only", interact: "Reviewed interaction" };

export function ChatSourcePage({ source, owner }: { source: "signal" | "telegram"; owner: string | null }) {
  const { mode, setMode } = useAccessMode(source);
  const whatsAppHelper = useWhatsAppHelperBuilt(owner);
  const telegramHelper = useTelegramHelperBuilt(owner);
  const title = source === "signal" ? "Signal" : "Telegram";
  return (
    <div className="ostrel-source-page" aria-label={title}>
      <header className="ostrel-source-header">
        <AppMark app={source} size={52} />
        <div>
          <h2>{title}</h2>
          <p className="os-muted">{MODE_TEXT[mode]} · On this computer</p>
        </div>
      </header>
      {source === "signal" ? (
        <p>
          Link Ostrel as a separate Signal device using your phone. Read direct-conversation metadata from events delivered to that device. This does not
          import Signal Desktop history.
        </p>
      ) : (
        <>
          <p>
            Two separate Telegram sources. The offline export below reads who and when from a Telegram Desktop JSON export you choose, with no Telegram
            connection.{" "}
            {telegramHelper
              ? "The optional live connection uses Ostrel’s own Telegram client and is set up in Settings → Local app access → Telegram."
              : "The optional live connection uses Ostrel’s own Telegram client, whose helper is not installed on this computer."}
          </p>
          <h3>Offline export (Telegram Desktop JSON)</h3>
          <ol>
            <li>
              Use Telegram Desktop from Telegram’s web site; the separate native Telegram app may not offer export. Open Settings → Advanced → Export
              Telegram data.
            </li>
            <li>
              Include Personal information and Personal chats. Select machine-readable JSON. Choose a date range covering the last 30 days; media is not
              needed.
            </li>
            <li>Choose the exported result.json below. Files over 100 MB or 100,000 messages are rejected; use a shorter export range if needed.</li>
          </ol>
        </>
      )}
      {source === "signal" && <SignalLinkCard key={`link:${owner ?? ""}:${mode}`} owner={owner} mode={mode} />}
      <RecentSourceCard key={`recent:${owner ?? ""}:${mode}`} owner={owner} source={source} mode={mode} />
      {mode !== "off" && (
        <Button variant="outline" onClick={() => setMode("off")}>
          Turn off {title}
        </Button>
      )}
      <p className="os-muted">{sourceClosing(whatsAppHelper, telegramHelper)}</p>
    </div>
  );
}
