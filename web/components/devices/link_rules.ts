// The rules of the linked-device cards that need no back end: the QR link
// code as one SVG path, and the checks on Telegram credentials and the
// phone number before anything is sent.

// The link code: one unit square per "1" of `modules` (size × size, row by
// row), moved in by a four-unit quiet zone, as a single path.
export const kQuietZone = 4;

export function linkCodePath(size: number, modules: string): string {
  if (!Number.isInteger(size) || size <= 0 || modules.length !== size * size) return "";
  const parts: string[] = [];
  for (let index = 0; index < modules.length; index++) {
    if (modules.charCodeAt(index) !== 49) continue;
    const x = (index % size) + kQuietZone;
    const y = Math.floor(index / size) + kQuietZone;
    parts.push(`M${x} ${y}h1v1h-1z`);
  }
  return parts.join("");
}

export function linkCodeSide(size: number): number {
  return size + 2 * kQuietZone;
}

// The API ID: 1 to 10 digits, no leading zero, at most 2,147,483,647.
export function apiIdValid(text: string): boolean {
  return /^[1-9]\d{0,9}$/.test(text) && Number(text) <= 2_147_483_647;
}

export function apiHashValid(text: string): boolean {
  return /^[0-9a-fA-F]{32}$/.test(text);
}

// "+", a digit 1 to 9, then 6 to 18 digits or spaces.
export function phoneValid(text: string): boolean {
  return /^\+[1-9][\d ]{6,18}$/.test(text.trim());
}
