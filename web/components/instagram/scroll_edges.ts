// When a scrolled list asks for more: people lists near their end, a
// conversation near its top (older messages), and where a conversation
// stays after older messages were put above what the owner was reading.

export const kPeopleEndPx = 120;
export const kOlderMessagesTopPx = 80;

export interface ScrollBox {
  scrollTop: number;
  scrollHeight: number;
  clientHeight: number;
}

function scrollable(box: ScrollBox): boolean {
  return box.scrollHeight > box.clientHeight;
}

// Within `px` of the end of a list that scrolls.
export function nearEnd(box: ScrollBox, px: number): boolean {
  return scrollable(box) && box.scrollHeight - box.scrollTop - box.clientHeight <= px;
}

// Within `px` of the top of a list that scrolls.
export function nearTop(box: ScrollBox, px: number): boolean {
  return scrollable(box) && box.scrollTop <= px;
}

// The scroll position that keeps the same distance from the bottom as
// before the list grew above it.
export function keptFromBottom(before: Pick<ScrollBox, "scrollTop" | "scrollHeight">, scrollHeightNow: number): number {
  return Math.max(0, scrollHeightNow - (before.scrollHeight - before.scrollTop));
}
