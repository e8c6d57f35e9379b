// Where this build reads the Messages and WhatsApp files, and how a copy of
// them gets there. Linux has neither app: the files come from a macOS
// computer and are read where that computer keeps them, under the home folder.

export const kMessagesFile = "~/Library/Messages/chat.db";
export const kWhatsAppFolder = "~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared";

export const kMessagesFileText = `Ostrel reads Messages from ${kMessagesFile} on this computer. To bring it here, copy chat.db with its chat.db-wal and chat.db-shm files and the Attachments folder from ~/Library/Messages on a macOS computer into that folder.`;

export const kWhatsAppFolderText = `Ostrel reads the WhatsApp app’s files from the folder ${kWhatsAppFolder} on this computer. To bring them here, copy that folder from a macOS computer with everything in it (ChatStorage.sqlite with its -wal and -shm files, ContactsV2.sqlite and the media folders) to the same place.`;

export type FileSource = "messages" | "whatsapp";

export function isFileSource(source: string | undefined): source is FileSource {
  return source === "messages" || source === "whatsapp";
}

export function sourceFileText(source: FileSource): string {
  return source === "messages" ? kMessagesFileText : kWhatsAppFolderText;
}

// The sync texts of a source whose files are not there, or cannot be read.
export function sourceMissingText(source: FileSource): string {
  return `No copy to read yet. ${sourceFileText(source)} Ostrel checks again automatically.`;
}

export function sourceUnreadableText(source: FileSource): string {
  const where = source === "messages" ? kMessagesFile : kWhatsAppFolder;
  return `Ostrel could not read ${where}. Check that the copy is whole, with its -wal and -shm files, and that your user account can read it.`;
}

// Why a Messages photo shows no preview, as the back end tells it in the
// attachment's `missing`: the copied Attachments folder is not here, the
// copied chat.db names no file, the file is not in the copied folder, it is
// too large, it lies outside the folder, a folder stands where the file
// should be, it is not a picture, or it could not be read. The page above the reader says how to copy the folder.
export const kPhotoNotCopiedText = "Photo unavailable: the Attachments folder was not copied to this computer.";
export const kPhotoUnreadableText = "Photo unavailable: its file in the copied Attachments folder could not be read.";
export const kPhotoGapTexts: Readonly<Record<string, string>> = {
  folder_not_copied: kPhotoNotCopiedText,
  no_file: "Photo unavailable: the copied chat.db names no file for it; Messages on the macOS computer may not have downloaded it.",
  absent: "Photo unavailable: its file is not in the copied Attachments folder.",
  too_large: "Photo unavailable: its file is larger than 25 MB, too large to preview here.",
  outside: "Photo unavailable: its file lies outside the copied Attachments folder, so Ostrel does not open it.",
  not_file: "Photo unavailable: the copied Attachments folder holds a folder, not a file, where its file should be.",
  not_image: "Photo unavailable: its file in the copied Attachments folder is not a picture Ostrel can show.",
  unreadable: kPhotoUnreadableText,
};
export const kPhotoUnavailableText = "Photo unavailable on this computer.";

export function photoGapText(missing: unknown): string {
  return typeof missing === "string" && Object.hasOwn(kPhotoGapTexts, missing) ? kPhotoGapTexts[missing] : kPhotoUnavailableText;
}

// Whether "Open in <app>" can work here. Linux has neither the Messages nor
// the WhatsApp app, so their app links open nothing and are not offered;
// Instagram opens in the browser.
export function opensInItsApp(source: string): boolean {
  return source !== "messages" && source !== "whatsapp";
}

// How a reviewed WhatsApp reply goes out here: there is no WhatsApp app to
// hand it to, so only the WhatsApp helper sends it, once linked and allowed.
// A build without the helper sends none: the draft is copied instead, and
// WhatsApp Web accounts send in their own windows.
export const kWhatsAppHelperSetting = "Settings → Local app access → WhatsApp";
const kWhatsAppSendsWithHelper = `There is no WhatsApp app on Linux to open a reply in: Ostrel sends a reviewed reply only through the WhatsApp helper, once WhatsApp is linked and Send WhatsApp messages from Ostrel is on in ${kWhatsAppHelperSetting}.`;
const kWhatsAppSendsWithoutHelper =
  "Sending WhatsApp messages is not available from Ostrel on this computer: Draft reply or Type a reply… opens a draft you can copy and send from WhatsApp on your phone. WhatsApp Web accounts you set up in Integrations → WhatsApp read and send in their own window.";

export function whatsAppSendsText(helper: boolean): string {
  return helper ? kWhatsAppSendsWithHelper : kWhatsAppSendsWithoutHelper;
}
