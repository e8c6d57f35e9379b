import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import type { Editor } from "@tiptap/react";
import { MessageComposer } from "@/components/chat/message_composer";
import { isWebAddress, trayPlace } from "@/components/chat/composer_format";
import { kEmojiFailed } from "@/components/chat/composer_toolbar";

// jsdom measures no layout; the editor scrolls its selection into view after
// a toolbar action and asks for these.
const noRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
Range.prototype.getClientRects ??= noRects;
Range.prototype.getBoundingClientRect ??= () => new DOMRect();

const emoji = vi.hoisted(() => ({ fail: false }));
vi.mock("@/components/chat/emoji_picker", () => ({
  loadEmojiPicker: async (onPick: (emoji: string) => void) => {
    if (emoji.fail) throw new Error("chunk failed");
    const picker = document.createElement("button");
    picker.textContent = "grinning";
    picker.addEventListener("click", () => onPick("😀"));
    return picker;
  },
}));

function Host({ initial = "" }: { initial?: string }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <MessageComposer value={value} onChange={setValue} images={[]} files={[]} onSend={() => undefined} busy={false} disabled={false} sendDisabled={false} />
      <output data-testid="value">{value}</output>
    </>
  );
}

async function mount(initial: string) {
  render(<Host initial={initial} />);
  const box = (await screen.findByRole("textbox", { name: "Message Ostrel Agent" })) as HTMLElement;
  return (box as unknown as { editor: Editor }).editor;
}

const value = () => screen.getByTestId("value").textContent;

function openFormatting() {
  fireEvent.click(screen.getByRole("button", { name: "Toggle formatting" }));
  return screen.getByRole("toolbar", { name: "Formatting" });
}

function press(toolbar: HTMLElement, label: string) {
  const button = Array.from(toolbar.querySelectorAll("button")).find((b) => b.getAttribute("aria-label") === label)!;
  fireEvent.mouseDown(button);
  fireEvent.click(button);
}

describe("composer tools", () => {
  it("offers attach, an unavailable voice note, emoji and formatting; formatting swaps in ten buttons", async () => {
    await mount("");
    const tools = screen.getByTestId("message-composer-tools");
    const voice = screen.getByRole("button", { name: "Record voice note" }) as HTMLButtonElement;
    expect(voice.getAttribute("aria-disabled")).toBe("true");
    expect(voice.title).toBe("Recorded voice notes need audio support in Ostrel’s runtime");
    // Pressed, it says why it does not record instead of doing nothing.
    fireEvent.click(voice);
    expect(document.querySelector(".ostrel-composer-status")?.textContent).toBe("Recorded voice notes need audio support in Ostrel’s runtime");
    expect(tools.contains(screen.getByRole("button", { name: "Insert emoji" }))).toBe(true);
    const toolbar = openFormatting();
    expect(Array.from(toolbar.querySelectorAll("button")).map((b) => b.getAttribute("aria-label"))).toEqual([
      "Bold", "Italic", "Strikethrough", "Code", "Code block", "Link", "Bullet list", "Ordered list", "Quote", "Spoiler",
    ]);
    expect(screen.queryByRole("button", { name: "Insert emoji" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Close formatting" }));
    expect(screen.queryByRole("toolbar", { name: "Formatting" })).toBeNull();
  });

  it("Spoiler with nothing selected covers the whole message, and again uncovers it", async () => {
    const editor = await mount("hello **there**");
    act(() => void editor.commands.setTextSelection(3));
    const toolbar = openFormatting();
    act(() => press(toolbar, "Spoiler"));
    await waitFor(() => expect(value()).toBe("||hello **there**||"));
    act(() => press(toolbar, "Spoiler"));
    await waitFor(() => expect(value()).toBe("hello **there**"));
  });

  it("Code block over two lines joined by a hard break makes one block of both", async () => {
    const editor = await mount("");
    act(() => {
      editor.commands.setContent({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "one" }, { type: "hardBreak" }, { type: "text", text: "two" }] }] });
      editor.commands.selectAll();
    });
    const toolbar = openFormatting();
    act(() => press(toolbar, "Code block"));
    await waitFor(() => expect(value()!.trim()).toBe("```\none\ntwo\n```"));
    expect(editor.view.dom.querySelectorAll("pre")).toHaveLength(1);
    expect(editor.view.dom.querySelector("pre")!.previousElementSibling).toBeNull();
  });

  it("Bullet list splits the selected lines at hard breaks into items", async () => {
    const editor = await mount("");
    act(() => {
      editor.commands.setContent({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "milk" }, { type: "hardBreak" }, { type: "text", text: "eggs" }] }] });
      editor.commands.selectAll();
    });
    const toolbar = openFormatting();
    act(() => press(toolbar, "Bullet list"));
    await waitFor(() => expect(value()!.trim()).toBe("- milk\n- eggs"));
    expect(editor.view.dom.querySelectorAll("li")).toHaveLength(2);
  });

  it("links only web addresses, from the dialog that Command-K opens", async () => {
    const editor = await mount("docs");
    act(() => void editor.commands.selectAll());
    fireEvent.keyDown(editor.view.dom, { key: "k", ctrlKey: true });
    const field = screen.getByRole("textbox", { name: "Link address" });
    const apply = screen.getByRole("button", { name: "Apply link" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "ftp://example.org" } });
    expect(apply.disabled).toBe(true);
    fireEvent.change(field, { target: { value: " HTTPS://example.org/a " } });
    expect(apply.disabled).toBe(false);
    act(() => fireEvent.click(apply));
    await waitFor(() => expect(value()).toBe("[docs](HTTPS://example.org/a)"));
    expect(screen.queryByRole("textbox", { name: "Link address" })).toBeNull();
  });

  it.each([
    ["https://a.b", true],
    ["HTTP://a.b", true],
    ["javascript:alert(1)", false],
    ["ftp://a.b", false],
    ["www.a.b", false],
  ])("address %s is a web address: %s", (address, ok) => {
    expect(isWebAddress(address)).toBe(ok);
  });

  it("inserts a chosen emoji and closes; a load failure says so", async () => {
    const editor = await mount("hi ");
    act(() => void editor.commands.focus("end"));
    fireEvent.click(screen.getByRole("button", { name: "Insert emoji" }));
    fireEvent.click(await screen.findByRole("button", { name: "grinning" }));
    await waitFor(() => expect(value()).toBe("hi 😀"));
    expect(screen.queryByRole("button", { name: "Close emoji picker" })).toBeNull();
    emoji.fail = true;
    fireEvent.click(screen.getByRole("button", { name: "Insert emoji" }));
    expect((await screen.findByRole("alert")).textContent).toBe(kEmojiFailed);
    emoji.fail = false;
  });
});

describe("selection tray place", () => {
  const win = { width: 800, height: 600 };
  const tray = { width: 300, height: 36 };
  it.each([
    ["above a selection with room", { left: 300, top: 200, bottom: 220, width: 100 }, { left: 200, top: 156, below: false }],
    ["below a selection within 44 px of the top", { left: 300, top: 30, bottom: 50, width: 100 }, { left: 200, top: 58, below: true }],
    ["kept 12 px inside the left edge", { left: 0, top: 200, bottom: 220, width: 20 }, { left: 12, top: 156, below: false }],
    ["kept 12 px inside the right edge", { left: 780, top: 200, bottom: 220, width: 20 }, { left: 488, top: 156, below: false }],
    ["at least 12 px from the top", { left: 300, top: 44, bottom: 60, width: 100 }, { left: 200, top: 12, below: false }],
  ])("%s", (_name, selection, place) => {
    expect(trayPlace(selection, tray, win)).toEqual(place);
  });
});
