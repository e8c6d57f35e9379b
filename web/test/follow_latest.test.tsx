import { describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { useFollowLatest } from "@/components/chat/follow_latest";

// A conversation of `height` pixels of content in a 300-pixel viewport; jsdom
// lays nothing out, so the sizes are given.
function Conversation({ height }: { height: number }) {
  const scroller = useRef<HTMLDivElement | null>(null);
  const follow = useFollowLatest(scroller, height);
  return (
    <>
      <div
        data-testid="scroller"
        ref={(element) => {
          scroller.current = element;
          if (!element) return;
          Object.defineProperty(element, "clientHeight", { configurable: true, value: 300 });
          Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => Math.max(height, 300) });
        }}
      />
      {!follow.following && <button type="button">Jump to latest ↓</button>}
    </>
  );
}

describe("following the latest entry", () => {
  it("offers Jump to latest while there is something below, and not once the content shrank to nothing below", () => {
    const { rerender } = render(<Conversation height={2000} />);
    const scroller = screen.getByTestId("scroller");
    expect(scroller.scrollTop).toBe(2000);
    act(() => {
      scroller.scrollTop = 400;
      fireEvent.scroll(scroller);
    });
    expect(screen.getByRole("button", { name: "Jump to latest ↓" })).toBeTruthy();
    // More content below keeps the view where the owner left it.
    rerender(<Conversation height={2400} />);
    expect(scroller.scrollTop).toBe(400);
    expect(screen.getByRole("button", { name: "Jump to latest ↓" })).toBeTruthy();
    // An emptied conversation has nothing below: no button over it.
    act(() => {
      scroller.scrollTop = 0;
    });
    rerender(<Conversation height={0} />);
    expect(screen.queryByRole("button", { name: "Jump to latest ↓" })).toBeNull();
  });
});
