// The interface's platform-word table: what a text becomes, and that no text
// of the interface's own sources names a Mac's things outside the table.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it, vi } from "vitest";

import { isSettingsShortcut } from "@/components/settings/window_provider";
import { platformWords } from "@/lib/platform_words";

const kRoot = join(__dirname, "..");
const kTable = join(kRoot, "lib", "platform_words.ts");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// The file without its comments (whole comment lines and trailing `// ...`
// after code; a `//` inside a web address stays).
function withoutComments(text: string): string {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .split("\n")
    .filter((line) => !line.trimStart().startsWith("//"))
    .map((line) => line.replace(/(^|\s)\/\/ .*$/, ""))
    .join("\n");
}

describe("platform words", () => {
  it.each([
    ["Saved on this Mac.", "Saved on this computer."],
    ["THIS MAC", "THIS COMPUTER"],
    ["Read-only life context · session stored in macOS Keychain", "Read-only life context · session stored in the keyring"],
    ["Tokens stay in Keychain and are never sent", "Tokens stay in the keyring and are never sent"],
    ["Keychain unavailable", "Keyring unavailable"],
    ["Ostrel saved sign-in requires macOS Keychain approval", "Ostrel saved sign-in requires keyring approval"],
    ["Open System Settings", "Open your system settings"],
    ["Open Full Disk Access from macOS System Settings.", "Open file access from your system settings."],
    ["Allow Ostrel in System Settings → Privacy & Security → Photos", "Allow Ostrel in your system settings → privacy settings → Photos"],
    ["If macOS blocks access, retry. Sending uses macOS Automation access.", "If access is refused, retry. Sending uses app control."],
    ["Open Apple Photos", "Open Photos"],
    ["Apple Maps could not name this place", "The map service could not name this place"],
    ["Tap to edit · Double-tap key · Tapestry", "Click to edit · Double-tap key · Tapestry"],
    ["Show in Finder", "Show in Files"],
    ["Resume them in the menu bar or from the menu bar icon", "Resume them in the tray or from the tray icon"],
    ["Allow Screen Recording for Ostrel", "Allow screen capture for Ostrel"],
    ["New chat ⌘N · Hide Ostrel chat (⌘\\)", "New chat Ctrl+N · Hide Ostrel chat (Ctrl+\\)"],
    ["Effort ⌘⇧/ · ⌥Space", "Effort Ctrl+Shift+/ · Alt+Space"],
    ["Messages, iMessage, WhatsApp and Photos", "Messages, iMessage, WhatsApp and Photos"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)"],
    ["an invalid MAC address; isMac; macOS 14", "an invalid MAC address; isMac; macOS 14"],
  ])("%s", (given, shown) => {
    expect(platformWords(given)).toBe(shown);
  });

  it("shows a back-end failure in the platform's words", async () => {
    const { CommandError } = await vi.importActual<typeof import("@/lib/bridge")>("@/lib/bridge");
    expect(new CommandError("x", "Could not save sign-in in macOS Keychain").message).toBe(
      "Could not save sign-in in the keyring",
    );
  });

  it("leaves no Mac word in the interface's texts outside the table", () => {
    const offenders: string[] = [];
    for (const folder of ["app", "components", "lib"]) {
      for (const path of sources(join(kRoot, folder))) {
        if (path === kTable) continue;
        withoutComments(readFileSync(path, "utf8"))
          .split("\n")
          .forEach((line, index) => {
            if (platformWords(line) !== line) offenders.push(`${relative(kRoot, path)}:${index + 1}: ${line.trim()}`);
          });
      }
    }
    expect(offenders).toEqual([]);
  });
});

describe("shortcuts use Ctrl", () => {
  it.each([
    [{ key: ",", ctrlKey: true }, true],
    [{ key: ",", metaKey: true }, false],
    [{ key: ",", ctrlKey: true, shiftKey: true }, false],
    [{ key: ",", ctrlKey: true, altKey: true }, false],
    [{ key: ".", ctrlKey: true }, false],
  ])("settings: %o", (keys, opens) => {
    expect(isSettingsShortcut(new KeyboardEvent("keydown", keys))).toBe(opens);
  });
});
