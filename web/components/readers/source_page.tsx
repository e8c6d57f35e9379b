"use client";

// The pages of the Messages and WhatsApp sources: what each reads, the
// reader itself, the saved recent activity, and the switch to turn it off.

import { MessagesReader } from "@/components/readers/messages_reader";
import { WhatsAppReader } from "@/components/readers/whatsapp_reader";
import { WhatsAppWebAccounts } from "@/components/readers/whatsapp_web_accounts";
import { useAccessMode } from "@/components/readers/reader_data";
import { RecentSourceCard } from "@/components/recent/recently_in_touch";
import { AppMark } from "@/components/shell/app_mark";
import { kMessagesFileText, kWhatsAppFolderText } from "@/components/readers/source_files";
import { Button } from "@/components/shell/button";
import { useTelegramHelperBuilt, useWhatsAppHelperBuilt } from "@/components/send/send_rules";
import type { AccessMode } from "@/components/permissions/permission_settings";

const MODE_TEXT: Record<AccessMode, string> = { off: "Off", read_only: "Read only", interact: "Reviewed interaction" };

const kClosingStart =
  "Reading does not send your messages to the assistant. By default the assistant gets Recent conversations (metadata): who and when, never message text or attachments. Turn it off in the assistant’s context options. Message search in chat asks for your review each time.";
const kClosingWhatsAppWithHelper =
  "Sends from the WhatsApp app reader go out from Ostrel through the WhatsApp helper after you review them, while Send WhatsApp messages from Ostrel is on in Settings → Local app access → WhatsApp; there is no WhatsApp app on Linux to hand them to. Web accounts use WhatsApp’s own chat controls.";
const kClosingWhatsAppWithoutHelper =
  "Sending from the WhatsApp app reader is not available from Ostrel on this computer: copy a draft and send it from WhatsApp on your phone. WhatsApp Web accounts read and send with WhatsApp’s own chat controls, in their own window.";
const kClosingSignal =
  "Signal can send a message you review from your linked Signal account only while Send Signal messages from Ostrel is on in Integrations → Signal.";
const kClosingTelegramWithHelper =
  "Telegram can send a message you review only through the live connection, while Send Telegram messages from Ostrel is on in Settings → Local app access → Telegram; the offline export never sends.";
const kClosingTelegramWithoutHelper =
  "Sending Telegram messages is not available from Ostrel on this computer: it needs the Telegram live connection, whose helper is not installed, and the offline export never sends.";
const kClosingEnd = "Signal automatic syncing is unavailable.";

// The closing note of every source page; its WhatsApp and Telegram sentences
// follow whether this build has each one's helper.
export function sourceClosing(whatsAppHelper: boolean, telegramHelper: boolean): string {
  const whatsapp = whatsAppHelper ? kClosingWhatsAppWithHelper : kClosingWhatsAppWithoutHelper;
  const telegram = telegramHelper ? kClosingTelegramWithHelper : kClosingTelegramWithoutHelper;
  return `${kClosingStart} ${whatsapp} ${kClosingSignal} ${telegram} ${kClosingEnd}`;
}

export function ReaderSourcePage({ source, owner }: { source: "messages" | "whatsapp"; owner: string | null }) {
  const { mode, setMode } = useAccessMode(source);
  const whatsAppHelper = useWhatsAppHelperBuilt(owner);
  const telegramHelper = useTelegramHelperBuilt(owner);
  const whatsapp = source === "whatsapp";
  const title = whatsapp ? "WhatsApp" : "iMessage";
  return (
    <div className="ostrel-source-page ostrel-source-page-wide" aria-label={title}>
      <header className="ostrel-source-header">
        <AppMark app={source} size={52} />
        <div>
          <h2>{title}</h2>
          <p className="os-muted">
            {whatsapp ? "App files reader: " : ""}
            {MODE_TEXT[mode]} · On this computer
          </p>
        </div>
      </header>
      {whatsapp ? (
        <>
          <p>Read the WhatsApp app’s files copied to this computer, add WhatsApp Web accounts, or use both.</p>
          <WhatsAppWebAccounts owner={owner} />
          <h3>WhatsApp app files on this computer</h3>
          <p>
            See your direct chats from the WhatsApp app’s files on this computer, laid out like WhatsApp: names, profile photos and About when WhatsApp has saved
            them, the latest messages and search. Groups are excluded. Chats, photos and searches stay on this computer.
          </p>
          <ol>
            <li>{kWhatsAppFolderText}</li>
            <li>Choose Read only below. Your chats appear here; WhatsApp files are opened read only and never changed.</li>
            <li>
              Reading needs no extra permission on Linux: Ostrel reads the WhatsApp files your user account can read. Ostrel will explain an unavailable or
              unsupported database.
            </li>
          </ol>
          <WhatsAppReader key={`${owner ?? ""}:${mode}`} owner={owner} />
          {mode !== "off" && (
            <>
              <h3>Activity saved for Ostrel</h3>
              <p className="os-muted">
                Reading recent activity saves names, times and sent / received counts encrypted on this computer, for Recently in touch, contact updates and the
                assistant context you choose. No message text is saved.
              </p>
            </>
          )}
        </>
      ) : (
        <>
          <p>
            See your direct iMessage and SMS conversations from the Messages files copied to this computer, laid out like Messages: Ostrel contact names and photos, previews,
            tapbacks, photo previews and search. Group chats are excluded. Conversations, previews and searches stay on this computer.
          </p>
          <p className="os-muted">
            {kMessagesFileText} Reading needs no extra permission on Linux. Sending iMessages is not available on Linux: there is no Messages app here to
            send through.
          </p>
          <MessagesReader key={`${owner ?? ""}:${mode}`} owner={owner} />
        </>
      )}
      <RecentSourceCard key={`${owner ?? ""}:${mode}`} owner={owner} source={source} mode={mode} />
      {mode !== "off" && (
        <Button variant="outline" onClick={() => setMode("off")}>
          {whatsapp ? "Turn off WhatsApp app reader" : "Turn off iMessage"}
        </Button>
      )}
      <p className="os-muted">{sourceClosing(whatsAppHelper, telegramHelper)}</p>
    </div>
  );
}
