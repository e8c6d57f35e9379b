// The platform's own words in owner-facing texts. The program runs on Linux,
// so a text that names a Mac's things says the Linux ones instead: the photo
// library is the picture folder ("Photos"), there is no Full Disk Access, no
// Automation access, no Screen Recording and no settings path of a Mac, the
// program's item in the menu bar is its tray icon, and a pointer clicks
// where a finger taps (a key is still double-tapped). Every other word stays
// as given, and the names of the apps whose data the program reads
// (Messages, iMessage, WhatsApp) are not platform words. This table is the
// only place in the interface that names the Mac words; the bridge passes
// every failure text of the back end through it.

export interface PlatformWord {
  mac: string;
  linux: string;
}

// Tried in this order at each position: a longer phrase before the word it
// holds. A phrase that starts with a letter matches only as whole words.
export const kPlatformWords: readonly PlatformWord[] = [
  { mac: "the macOS Keychain", linux: "the keyring" },
  { mac: "macOS Keychain approval", linux: "keyring approval" },
  { mac: "Keychain approval", linux: "keyring approval" },
  { mac: "Keychain unavailable", linux: "keyring unavailable" },
  { mac: "macOS Keychain", linux: "the keyring" },
  { mac: "the Keychain", linux: "the keyring" },
  { mac: "Keychain", linux: "the keyring" },
  { mac: "macOS System Settings", linux: "your system settings" },
  { mac: "System Settings", linux: "your system settings" },
  { mac: "macOS settings", linux: "your system settings" },
  { mac: "If macOS blocks access", linux: "If access is refused" },
  { mac: "macOS Automation access", linux: "app control" },
  { mac: "Automation access", linux: "app control" },
  { mac: "Privacy & Security", linux: "privacy settings" },
  { mac: "Full Disk Access", linux: "file access" },
  { mac: "Apple Photos", linux: "Photos" },
  { mac: "menu bar icon", linux: "tray icon" },
  { mac: "menu bar", linux: "tray" },
  { mac: "Screen Recording", linux: "screen capture" },
  { mac: "Apple Maps", linux: "the map service" },
  { mac: "Tap", linux: "Click" },
  { mac: "THIS MAC", linux: "THIS COMPUTER" },
  { mac: "Mac", linux: "computer" },
  { mac: "Finder", linux: "Files" },
  { mac: "\u2318", linux: "Ctrl+" },
  { mac: "\u2325", linux: "Alt+" },
  { mac: "\u21E7", linux: "Shift+" },
];

// "Mac OS X" names a browser's platform in user-agent texts, never this computer.
const kBrowserPlatform = "Mac OS";

function wordChar(c: string | undefined): boolean {
  return c !== undefined && /[\p{L}\p{N}_]/u.test(c);
}

function matches(text: string, at: number, mac: string): boolean {
  if (!text.startsWith(mac, at)) return false;
  if (!/[A-Za-z]/.test(mac[0])) return true;
  if (wordChar(text[at - 1]) || wordChar(text[at + mac.length])) return false;
  return !(mac === "Mac" && text.startsWith(kBrowserPlatform, at));
}

function sentenceStart(out: string): boolean {
  const trimmed = out.trimEnd();
  return trimmed.length === 0 || /[.!?\n]$/.test(trimmed);
}

// `text` with each platform word replaced; a replacement that begins a
// sentence begins with a capital.
export function platformWords(text: string): string {
  let out = "";
  let at = 0;
  while (at < text.length) {
    const hit = kPlatformWords.find((word) => matches(text, at, word.mac));
    if (!hit) {
      out += text[at];
      at += 1;
      continue;
    }
    let replacement = hit.linux;
    if (/[A-Z]/.test(hit.mac[0]) && sentenceStart(out)) replacement = replacement[0].toUpperCase() + replacement.slice(1);
    out += replacement;
    at += hit.mac.length;
  }
  return out;
}
