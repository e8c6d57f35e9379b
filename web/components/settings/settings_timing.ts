// Measures how long the settings take from being asked for to being usable:
// the opener places a mark, the settings view measures on mount, and the
// Developer card shows the last duration.

const kOpenMark = "ostrel:settings-open";
const kInteractiveMark = "ostrel:settings-interactive";
const kMeasure = "ostrel:settings-open-to-interactive";

let markPending = false;
let lastDuration: number | null = null;

export function markSettingsOpen(): void {
  try {
    performance.clearMarks(kOpenMark);
    performance.mark(kOpenMark);
    markPending = true;
  } catch {
    markPending = false;
  }
}

export function measureSettingsInteractive(): void {
  if (!markPending) return;
  markPending = false;
  try {
    performance.mark(kInteractiveMark);
    const measure = performance.measure(kMeasure, kOpenMark, kInteractiveMark);
    lastDuration = measure?.duration ?? null;
  } catch {
    // A missing mark leaves the last measurement in place.
  }
}

export function settingsOpenDuration(): number | null {
  return lastDuration;
}
