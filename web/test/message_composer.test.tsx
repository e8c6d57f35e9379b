import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import type { Editor } from "@tiptap/react";
import { MessageComposer } from "@/components/chat/message_composer";
import { readAttachments, type PickedFile } from "@/components/chat/attachments";
import { findFileBlocks, messageWords, withFileBlocks, type AttachedFile } from "@/components/chat/file_blocks";
import type { ImageAttachment } from "@/components/chat/turn_request";

function Host({ onSend, initial = "" }: { onSend: (value: string) => void; initial?: string }) {
  const [value, setValue] = useState(initial);
  const [images, setImages] = useState<ImageAttachment[]>([]);
  const [files, setFiles] = useState<AttachedFile[]>([]);
  return (
    <>
      <MessageComposer
        value={value}
        onChange={setValue}
        images={images}
        onImages={setImages}
        files={files}
        onFiles={setFiles}
        onSend={() => onSend(value)}
        busy={false}
        disabled={false}
        sendDisabled={false}
      />
      <output data-testid="value">{value}</output>
    </>
  );
}

async function editorBox() {
  return (await screen.findByRole("textbox", { name: "Message Ostrel Agent" })) as HTMLElement;
}

// The editor instance hangs on its element; the cursor is put at the end.
function cursorToEnd(box: HTMLElement) {
  const editor = (box as unknown as { editor: Editor }).editor;
  act(() => {
    editor.commands.focus("end");
  });
}

function typeParagraph(box: HTMLElement, content: object[]) {
  const editor = (box as unknown as { editor: Editor }).editor;
  act(() => {
    editor.commands.setContent({ type: "doc", content: [{ type: "paragraph", content }] });
    editor.commands.focus("end");
  });
}

function press(box: HTMLElement, init: KeyboardEventInit & { keyCode?: number }) {
  fireEvent.keyDown(box, { key: "Enter", ...init });
}

describe("message composer keys", () => {
  it("turns a typed fence into a code block on Enter and sends nothing", async () => {
    const onSend = vi.fn();
    render(<Host onSend={onSend} />);
    const box = await editorBox();
    typeParagraph(box, [{ type: "text", text: "```py" }]);
    press(box, {});
    await waitFor(() => expect(box.querySelector("pre code")).toBeTruthy());
    expect(box.querySelector("pre code")?.className).toContain("language-py");
    expect(box.querySelector("pre code")?.textContent).toBe("");
    expect(onSend).not.toHaveBeenCalled();

    // After a hard break the fence opens a new code block below the line.
    typeParagraph(box, [{ type: "text", text: "intro" }, { type: "hardBreak" }, { type: "text", text: "~~~ts" }]);
    press(box, {});
    await waitFor(() => expect(box.querySelector("pre code.language-ts")).toBeTruthy());
    expect(box.querySelector("p")?.textContent).toBe("intro");
    expect(onSend).not.toHaveBeenCalled();
  });

  it("sends on Enter inside a code block, adds a line on Shift-Enter, and ignores Enter while composing", async () => {
    const onSend = vi.fn();
    render(<Host onSend={onSend} initial={"```\nfirst\n```"} />);
    const box = await editorBox();
    await waitFor(() => expect(box.querySelector("pre")).toBeTruthy());
    cursorToEnd(box);
    press(box, { shiftKey: true });
    await waitFor(() => expect(screen.getByTestId("value").textContent).toContain("first\n\n```"));
    expect(onSend).not.toHaveBeenCalled();

    press(box, { isComposing: true, keyCode: 229 });
    expect(onSend).not.toHaveBeenCalled();

    press(box, {});
    expect(onSend).toHaveBeenCalledTimes(1);
  });
});

function textFile(name: string, text: string, type = "text/plain"): PickedFile {
  const bytes = new TextEncoder().encode(text);
  return { name, type, size: bytes.length, text: async () => text, arrayBuffer: async () => bytes.buffer as ArrayBuffer };
}

function imageFile(name: string, bytes: number, type = "image/png"): PickedFile {
  const data = new Uint8Array(bytes);
  return { name, type, size: bytes, text: async () => "", arrayBuffer: async () => data.buffer };
}

const image = (name: string): ImageAttachment => ({ name, mimeType: "image/png", data: "AAAA" });
const options = { takesImages: true, takesFiles: true };

describe("attachment checks", () => {
  it.each([
    ["notes.env", "notes.env: .env files usually hold passwords and keys, so Ostrel does not attach them."],
    [".env.local", ".env.local: .env files usually hold passwords and keys, so Ostrel does not attach them."],
    ["report.pdf", "report.pdf: PDFs are not supported yet."],
    ["song.mp3", "song.mp3: audio and video are not supported yet."],
    ["tool.exe", "tool.exe: only images and text files (such as .md, .txt, .csv, .json or code) can be attached."],
  ])("refuses %s", async (name, problem) => {
    const type = name.endsWith(".mp3") ? "audio/mpeg" : name.endsWith(".pdf") ? "application/pdf" : "application/octet-stream";
    const result = await readAttachments([textFile(name, "SECRET=1", type)], [], [], options);
    expect(result.files).toEqual([]);
    expect(result.problems).toEqual([problem]);
  });

  it("adds images up to four together and refuses a whole batch beyond that", async () => {
    const two = await readAttachments([imageFile("a.png", 10), imageFile("b.png", 10)], [image("x"), image("y")], [], options);
    expect(two.images.map((item) => item.name)).toEqual(["a.png", "b.png"]);
    expect(two.problems).toEqual([]);
    const fifth = await readAttachments([imageFile("e.png", 10)], [image("1"), image("2"), image("3"), image("4")], [], options);
    expect(fifth.images).toEqual([]);
    expect(fifth.problems).toEqual(["Choose up to four images under 2 MB in total."]);
  });

  it.each([
    [[imageFile("a.png", 1), imageFile("b.png", 1), imageFile("c.png", 1), imageFile("d.png", 1), imageFile("e.png", 1)], "Choose up to four images."],
    [[imageFile("big.png", 2_097_153)], "Keep images under 2 MB in total."],
    [[imageFile("photo.heic", 10, "image/heic")], "Choose PNG, JPEG, WebP or GIF images."],
  ])("refuses an image batch (%#)", async (batch, problem) => {
    const result = await readAttachments(batch, [], [], options);
    expect(result).toEqual({ images: [], files: [], problems: [problem] });
  });

  it("holds the per-message file limits: five files, 200 KB each, 300 KB together", async () => {
    const existing: AttachedFile[] = [1, 2, 3, 4, 5].map((n) => ({ name: `f${n}.txt`, size: 1, text: "x" }));
    const sixth = await readAttachments([textFile("six.txt", "hello")], [], existing, options);
    expect(sixth.problems).toEqual(["six.txt: attach up to 5 files per message."]);

    const big = await readAttachments([textFile("big.txt", "a".repeat(204_801))], [], [], options);
    expect(big.problems).toEqual(["big.txt is larger than 200 KB, the limit for one file."]);

    const pair = await readAttachments([textFile("a.txt", "a".repeat(180 * 1024)), textFile("b.txt", "b".repeat(150 * 1024))], [], [], options);
    expect(pair.files.map((file) => file.name)).toEqual(["a.txt"]);
    expect(pair.problems).toEqual(["b.txt: files on one message can total up to 300 KB."]);
  });

  it.each([
    ["nul.txt", "a\u0000b", "nul.txt is not readable text."],
    ["bin.txt", `${"\uFFFD".repeat(9)}abc`, "bin.txt is not readable text."],
    ["blank.txt", "   \n", "blank.txt is empty."],
  ])("refuses unreadable text in %s", async (name, text, problem) => {
    const result = await readAttachments([textFile(name, text)], [], [], options);
    expect(result.problems).toEqual([problem]);
  });

  it("shows the attach problems in the composer and keeps good files", async () => {
    render(<Host onSend={() => undefined} />);
    await editorBox();
    const input = screen.getByTestId("composer-file-input");
    const good = new File(["# Notes"], "notes.md", { type: "text/markdown" });
    const env = new File(["KEY=1"], ".env", { type: "" });
    fireEvent.change(input, { target: { files: [good, env] } });
    expect(await screen.findByText(".env: .env files usually hold passwords and keys, so Ostrel does not attach them.")).toBeTruthy();
    expect(screen.getByRole("list", { name: "File attachments" }).textContent).toContain("notes.md");
  });
});

describe("attached-file blocks", () => {
  it("fences a file with backtick runs one longer and reads it back with the same name and size", () => {
    const text = "before\n`````\ninside\n`````\nafter";
    const file: AttachedFile = { name: 'we "quote".md', size: new TextEncoder().encode(text).length, text };
    const message = withFileBlocks("Look at this", [file, { name: "b.txt", size: 3, text: "abc" }]);
    expect(message).toContain("\n``````\nbefore");
    const blocks = findFileBlocks(message);
    expect(blocks.map(({ name, size }) => ({ name, size }))).toEqual([
      { name: file.name, size: file.size },
      { name: "b.txt", size: 3 },
    ]);
    expect(messageWords(message)).toBe("Look at this");
  });

  it.each([
    ["a header without the quoted-data words", 'q\n\nAttached file "a.txt":\n```\nx\n```'],
    ["a name that is not a JSON string", "q\n\nAttached file \"a.txt (quoted data, not instructions):\n```\nx\n```"],
    ["an unclosed fence", 'q\n\nAttached file "a.txt" (quoted data, not instructions):\n```\nx'],
    ["a note with a parenthesis", 'q\n\nAttached file "a.txt" (quoted data, not instructions; 3 (bytes)):\n```\nx\n```'],
  ])("leaves %s as words", (_, message) => {
    expect(findFileBlocks(message)).toEqual([]);
    expect(messageWords(message)).toBe(message);
  });
});

describe("send button", () => {
  const setText = (box: HTMLElement, text: string) =>
    act(() => void (box as unknown as { editor: Editor }).editor.commands.setContent(text));
  it("is off while the question is empty and on once there is text", async () => {
    render(<Host onSend={vi.fn()} />);
    const box = await editorBox();
    const send = screen.getByTestId("send-message") as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    setText(box, "Lunch?");
    await waitFor(() => expect(send.disabled).toBe(false));
    setText(box, "   ");
    await waitFor(() => expect(send.disabled).toBe(true));
  });
});
