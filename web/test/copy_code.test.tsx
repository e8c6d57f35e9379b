import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { CopyButton } from "@/components/shell/copy_button";
import { CodeBlock } from "@/components/shell/code_block";
import { MessageActions } from "@/components/shell/message_actions";
import { Markdown } from "@/lib/markdown";

function setClipboard(writeText?: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: writeText ? { writeText } : undefined,
  });
}

afterEach(() => setClipboard(undefined));

async function press(button: HTMLElement) {
  await act(async () => {
    fireEvent.click(button);
  });
}

describe("copy button", () => {
  it("without a clipboard it says so for 2.5 seconds, then offers Copy again", async () => {
    vi.useFakeTimers();
    setClipboard(undefined);
    render(<CopyButton text="x" what="code" />);
    const button = screen.getByRole("button");
    expect(button.getAttribute("aria-label")).toBe("Copy code");
    await press(button);
    expect(button.textContent).toBe("Copy unavailable");
    expect(button.getAttribute("title")).toBe("Copy is unavailable here. Select the text instead.");
    expect(button.getAttribute("data-copy-state")).toBe("failed");
    expect(button.hasAttribute("aria-label")).toBe(false);
    act(() => vi.advanceTimersByTime(2499));
    expect(button.textContent).toBe("Copy unavailable");
    act(() => vi.advanceTimersByTime(1));
    expect(button.textContent).toBe("Copy");
  });

  it("a second press restarts the wait", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    setClipboard(writeText);
    render(<CopyButton text="hello" what="message" />);
    const button = screen.getByRole("button");
    await press(button);
    act(() => vi.advanceTimersByTime(1000));
    await press(button);
    act(() => vi.advanceTimersByTime(1400));
    expect(button.textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(100));
    expect(button.textContent).toBe("Copy");
    expect(writeText).toHaveBeenCalledTimes(2);
    expect(writeText).toHaveBeenCalledWith("hello");
  });
});

describe("code block", () => {
  it("Wrap toggles and names what it will do", () => {
    render(<CodeBlock code={"a".repeat(300)} language="json" />);
    const wrap = screen.getByRole("button", { name: "Wrap" });
    expect(wrap.getAttribute("aria-pressed")).toBe("false");
    expect(wrap.getAttribute("title")).toBe("Wrap long lines");
    expect(screen.getByLabelText("Code, scroll sideways for long lines")).toBeTruthy();
    fireEvent.click(wrap);
    expect(wrap.getAttribute("aria-pressed")).toBe("true");
    expect(wrap.getAttribute("title")).toBe("Show long lines on one line");
  });

  it("code ending in a line break is shown and copied without it", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    setClipboard(writeText);
    const { container } = render(<Markdown text={"```ts\nlet a = 1;\n```"} source="answer" />);
    expect(container.querySelector("code")!.textContent).toBe("let a = 1;");
    await press(screen.getByRole("button", { name: "Copy code" }));
    expect(writeText).toHaveBeenCalledWith("let a = 1;");
  });
});

describe("message actions", () => {
  it.each([["empty", ""], ["spaces", "   \n "]])("a %s message has no row", (_name, text) => {
    const { container } = render(<MessageActions text={text} />);
    expect(container.innerHTML).toBe("");
  });

  it("a message has one copy button, aligned as asked", () => {
    render(<MessageActions text="Hi" align="end" />);
    const row = screen.getByTestId("message-actions");
    expect(row.getAttribute("data-align")).toBe("end");
    expect(screen.getByRole("button", { name: "Copy message" })).toBeTruthy();
  });
});
