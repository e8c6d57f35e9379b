"use client";

// The rich-text box at the bottom of the chat pane. It edits Markdown, turns
// a typed fence into a code block, takes up to four images and five text
// files, sends with Enter, queues with Command-Enter and carries the chat
// controls' pills in its toolbar.

import { useEffect, useImperativeHandle, useRef, useState, type ReactNode, type Ref } from "react";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { Placeholder } from "@tiptap/extensions";
import { Markdown } from "@tiptap/markdown";
import { TextSelection } from "@tiptap/pm/state";
import { Mic, Paperclip, SendHorizontal, Smile, Square, Type, X } from "lucide-react";
import { Spoiler } from "@/components/chat/spoiler_mark";
import { typedFence } from "@/components/chat/composer_keys";
import { EmojiPopover, FormattingToolbar, LinkDialog, SelectionTray } from "@/components/chat/composer_toolbar";
import { AttachTexts, kAcceptedFiles, readAttachments, type PickedFile } from "@/components/chat/attachments";
import { sizeLabel, type AttachedFile } from "@/components/chat/file_blocks";
import type { ImageAttachment } from "@/components/chat/turn_request";

// Said when the voice note button is pressed: it stays unavailable here, but
// it answers instead of doing nothing.
const kVoiceUnavailable = "Recorded voice notes need audio support in Ostrel’s runtime";

export interface ComposerHandle {
  focus(): void;
}

export interface MessageComposerProps {
  agentName?: string;
  value: string;
  onChange(value: string): void;
  images: ImageAttachment[];
  onImages?(images: ImageAttachment[]): void;
  files: AttachedFile[];
  onFiles?(files: AttachedFile[]): void;
  onSend(): void;
  onQueue?(): void;
  onCancel?(): void;
  busy: boolean;
  disabled: boolean;
  sendDisabled: boolean;
  onModeShortcut?(): void;
  leading?: ReactNode;
  contextLine?: string;
  onContextLine?(): void;
  // Why the question cannot be sent as it stands (for example its length).
  notice?: string;
  handle?: Ref<ComposerHandle>;
}

// The text of the cursor's block before the cursor, hard breaks as line feeds.
function textBeforeCursor(editor: Editor): string {
  const { $from } = editor.state.selection;
  return $from.parent.textBetween(0, $from.parentOffset, undefined, (node) => (node.type.name === "hardBreak" ? "\n" : ""));
}

// Enter on a fence line: the line becomes a code block. Returns false when
// the text before the cursor is no fence.
function fenceOnEnter(editor: Editor): boolean {
  const { state } = editor;
  const { $from, empty } = state.selection;
  if (!empty || $from.parent.type.name === "codeBlock") return false;
  const before = textBeforeCursor(editor);
  const whole = typedFence(before);
  const blockStart = $from.start();
  if (whole !== null) {
    const tr = state.tr.delete(blockStart, blockStart + $from.parentOffset);
    tr.setBlockType(blockStart, blockStart, state.schema.nodes.codeBlock, { language: whole || null });
    editor.view.dispatch(tr);
    return true;
  }
  const lastBreak = before.lastIndexOf("\n");
  if (lastBreak < 0) return false;
  const language = typedFence(before.slice(lastBreak + 1));
  if (language === null) return false;
  // Cut the hard break and the fence, then open a code block after this block.
  let breakPos = -1;
  $from.parent.forEach((node, offset) => {
    if (node.type.name === "hardBreak" && offset < $from.parentOffset) breakPos = blockStart + offset;
  });
  if (breakPos < 0) return false;
  const tr = state.tr.delete(breakPos, blockStart + $from.parentOffset);
  const after = tr.mapping.map($from.after());
  tr.insert(after, state.schema.nodes.codeBlock.create({ language: language || null }));
  tr.setSelection(TextSelection.create(tr.doc, after + 1));
  editor.view.dispatch(tr);
  return true;
}

function shiftEnter(editor: Editor): boolean {
  const { $from } = editor.state.selection;
  if ($from.parent.type.name === "codeBlock") return editor.commands.insertContent("\n");
  for (let depth = $from.depth; depth > 0; depth--) {
    const name = $from.node(depth).type.name;
    if (name === "listItem") return editor.commands.splitListItem("listItem");
    if (name === "blockquote") return editor.commands.splitBlock();
  }
  return editor.commands.setHardBreak();
}

export function MessageComposer(props: MessageComposerProps) {
  const {
    agentName = "Ostrel Agent",
    value,
    onChange,
    images,
    files,
    busy,
    disabled,
    sendDisabled,
    leading,
    contextLine,
  } = props;
  const latest = useRef(props);
  latest.current = props;
  const shown = useRef(value);
  const attachOp = useRef(0);
  const fileInput = useRef<HTMLInputElement>(null);
  const [status, setStatus] = useState<{ text: string; success: boolean }>({ text: "", success: false });
  const [dragDepth, setDragDepth] = useState(0);
  const [formatting, setFormatting] = useState(false);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const [linkOpen, setLinkOpen] = useState(false);
  // An empty question has nothing to send: the button says so by its look.
  const nothingToSend = value.trim() === "" && images.length === 0 && files.length === 0;

  const editor = useEditor({
    immediatelyRender: false,
    editable: !disabled,
    extensions: [
      StarterKit.configure({
        link: { autolink: true, openOnClick: false, linkOnPaste: true, protocols: ["http", "https"], defaultProtocol: "https" },
        underline: false,
        horizontalRule: false,
      }),
      Spoiler,
      Markdown.configure({ markedOptions: { gfm: true } }),
      Placeholder.configure({ placeholder: () => `Message ${latest.current.agentName ?? "Ostrel Agent"}` }),
    ],
    content: value,
    contentType: "markdown",
    editorProps: {
      attributes: {
        role: "textbox",
        "aria-label": "Message Ostrel Agent",
        "aria-multiline": "true",
        class: "ostrel-chat-input",
      },
      handleKeyDown: (_view, event) => {
        const current = editorRef.current;
        if (!current) return false;
        const command = event.metaKey || event.ctrlKey;
        if (command && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "k") {
          setLinkOpen(true);
          return true;
        }
        if (event.key !== "Enter" && !(event.key.toLowerCase() === "i" && command)) return false;
        if (event.isComposing || event.keyCode === 229) return false;
        const p = latest.current;
        if (event.key === "i" || event.key === "I") {
          if (!p.onModeShortcut || event.shiftKey || event.altKey) return false;
          p.onModeShortcut();
          return true;
        }
        if (event.shiftKey) return shiftEnter(current);
        if (event.metaKey || event.ctrlKey) {
          if (!p.sendDisabled) {
            if (p.busy && p.onQueue) p.onQueue();
            else p.onSend();
          }
          return true;
        }
        if (event.altKey) return false;
        if (fenceOnEnter(current)) return true;
        if (!p.sendDisabled) p.onSend();
        return true;
      },
      handlePaste: (_view, event) => {
        const pasted = Array.from(event.clipboardData?.files ?? []);
        if (pasted.length === 0) return false;
        void attach(pasted);
        return true;
      },
    },
    onUpdate: ({ editor: changed }) => {
      const markdown = changed.getMarkdown();
      shown.current = markdown;
      latest.current.onChange(markdown);
    },
  });
  const editorRef = useRef<Editor | null>(null);
  editorRef.current = editor;

  useEffect(() => {
    if (!editor || value === shown.current) return;
    shown.current = value;
    editor.commands.setContent(value, { contentType: "markdown", emitUpdate: false });
  }, [editor, value]);

  useEffect(() => {
    editor?.setEditable(!disabled);
  }, [editor, disabled]);

  useImperativeHandle(props.handle, () => ({ focus: () => editorRef.current?.commands.focus("end") }), []);

  // Dropped files never open in the web view, wherever they land.
  useEffect(() => {
    const refuse = (event: DragEvent) => {
      if (!event.dataTransfer?.types?.includes("Files")) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "none";
    };
    window.addEventListener("dragover", refuse);
    window.addEventListener("drop", refuse);
    return () => {
      window.removeEventListener("dragover", refuse);
      window.removeEventListener("drop", refuse);
    };
  }, []);

  async function attach(picked: readonly PickedFile[]): Promise<void> {
    const op = ++attachOp.current;
    setStatus({ text: "", success: false });
    const p = latest.current;
    const before = { images: p.images, files: p.files };
    try {
      const result = await readAttachments(picked, p.images, p.files, { takesImages: Boolean(p.onImages), takesFiles: Boolean(p.onFiles) });
      if (op !== attachOp.current) return;
      const now = latest.current;
      if (now.images !== before.images || now.files !== before.files) {
        setStatus({ text: AttachTexts.changed, success: false });
        return;
      }
      if (result.images.length > 0) now.onImages?.([...now.images, ...result.images]);
      if (result.files.length > 0) now.onFiles?.([...now.files, ...result.files]);
      editorRef.current?.commands.focus();
      const added = result.images.length + result.files.length > 0;
      if (result.problems.length > 0) setStatus({ text: result.problems.join(" "), success: false });
      else if (added) setStatus({ text: AttachTexts.attached, success: true });
    } catch {
      if (op === attachOp.current) setStatus({ text: AttachTexts.failed, success: false });
    }
  }

  const removeImage = (index: number) => {
    attachOp.current++;
    props.onImages?.(images.filter((_, at) => at !== index));
  };
  const removeFile = (index: number) => {
    attachOp.current++;
    props.onFiles?.(files.filter((_, at) => at !== index));
  };

  const closeEmoji = () => {
    setEmojiOpen(false);
    editorRef.current?.commands.focus();
  };
  const insertEmoji = (emoji: string) => {
    editorRef.current?.chain().focus().insertContent(emoji).run();
    setEmojiOpen(false);
  };

  const hasAttachments = images.length > 0 || files.length > 0;
  const statusText = status.success && !hasAttachments ? "" : status.text;

  return (
    <div className="ostrel-composer-dock">
      {emojiOpen && <EmojiPopover onPick={insertEmoji} onClose={closeEmoji} />}
      {linkOpen && editor && (
        <LinkDialog
          editor={editor}
          onClose={() => {
            setLinkOpen(false);
            editor.commands.focus();
          }}
        />
      )}
      {editor && <SelectionTray editor={editor} disabled={disabled} onLink={() => setLinkOpen(true)} />}
      <form
        className="ostrel-buzz-composer"
        data-testid="message-composer"
        data-dropping={dragDepth > 0 ? "" : undefined}
        onSubmit={(event) => {
          event.preventDefault();
          if (!sendDisabled) props.onSend();
        }}
        onDragEnter={(event) => {
          if (!event.dataTransfer.types.includes("Files")) return;
          event.preventDefault();
          setDragDepth((depth) => depth + 1);
        }}
        onDragLeave={() => setDragDepth((depth) => Math.max(0, depth - 1))}
        onDragOver={(event) => {
          if (!event.dataTransfer.types.includes("Files")) return;
          event.preventDefault();
          event.stopPropagation();
          event.dataTransfer.dropEffect = disabled ? "none" : "copy";
        }}
        onDrop={(event) => {
          event.preventDefault();
          event.stopPropagation();
          setDragDepth(0);
          if (!disabled) void attach(Array.from(event.dataTransfer.files));
        }}
      >
        {dragDepth > 0 && (
          <div className="ostrel-composer-drop-hint" data-testid="composer-drop-hint">
            Drop images or text files to attach
          </div>
        )}
        {images.length > 0 && (
          <ul className="ostrel-composer-images" aria-label="Image attachments">
            {images.map((image, index) => (
              <li key={`${image.name}-${index}`}>
                <img src={`data:${image.mimeType};base64,${image.data}`} alt={image.name} />
                <button type="button" aria-label={`Remove ${image.name}`} onClick={() => removeImage(index)}>
                  <X size={12} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
        {files.length > 0 && (
          <ul className="ostrel-composer-files" aria-label="File attachments">
            {files.map((file, index) => (
              <li key={`${file.name}-${index}`}>
                <span>{file.name}</span> <span>{sizeLabel(file.size)}</span>
                <button type="button" aria-label={`Remove ${file.name}`} onClick={() => removeFile(index)}>
                  <X size={12} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="ostrel-composer-input" data-testid="message-input-scroll">
          <EditorContent editor={editor} />
        </div>
        <div className="ostrel-composer-toolbar" data-testid="message-composer-toolbar">
          <div className="ostrel-composer-row">
            <div className="ostrel-composer-leading">
              {formatting && editor ? (
                <>
                  <button type="button" className="ostrel-composer-tool" aria-label="Toggle formatting" aria-pressed onClick={() => setFormatting(false)}>
                    <Type size={16} aria-hidden />
                  </button>
                  <button type="button" className="ostrel-composer-tool" aria-label="Close formatting" onClick={() => setFormatting(false)}>
                    <X size={14} aria-hidden />
                  </button>
                  <span className="ostrel-composer-separator" aria-hidden />
                  <div className="ostrel-format-scroll">
                    <FormattingToolbar editor={editor} disabled={disabled} onLink={() => setLinkOpen(true)} />
                  </div>
                </>
              ) : (
                leading
              )}
            </div>
            <div className="ostrel-composer-tools" data-testid="message-composer-tools">
              <button
                type="button"
                className="ostrel-composer-tool"
                hidden={formatting}
                aria-label="Attach file"
                title="Attach images or text files"
                disabled={disabled}
                onClick={() => fileInput.current?.click()}
              >
                <Paperclip size={16} aria-hidden />
              </button>
              <input
                ref={fileInput}
                type="file"
                multiple
                hidden
                accept={kAcceptedFiles}
                data-testid="composer-file-input"
                onChange={(event) => {
                  const chosen = Array.from(event.target.files ?? []);
                  event.target.value = "";
                  if (chosen.length > 0) void attach(chosen);
                }}
              />
              {!formatting && (
                <>
                  <button
                    type="button"
                    className="ostrel-composer-tool ostrel-composer-unavailable"
                    aria-label="Record voice note"
                    title={kVoiceUnavailable}
                    aria-disabled
                    onClick={() => setStatus({ text: kVoiceUnavailable, success: false })}
                  >
                    <Mic size={16} aria-hidden />
                  </button>
                  <button
                    type="button"
                    className="ostrel-composer-tool"
                    aria-label="Insert emoji"
                    title="Emoji"
                    aria-expanded={emojiOpen}
                    disabled={disabled}
                    onClick={() => (emojiOpen ? closeEmoji() : setEmojiOpen(true))}
                  >
                    <Smile size={16} aria-hidden />
                  </button>
                  <button
                    type="button"
                    className="ostrel-composer-tool"
                    aria-label="Toggle formatting"
                    title="Formatting"
                    aria-pressed={false}
                    onClick={() => {
                      setEmojiOpen(false);
                      setFormatting(true);
                    }}
                  >
                    <Type size={16} aria-hidden />
                  </button>
                </>
              )}
              {busy && props.onCancel && (
                <button type="button" className="ostrel-composer-tool" aria-label="Cancel turn" onClick={props.onCancel}>
                  <Square size={14} aria-hidden />
                </button>
              )}
              <button type="submit" className="ostrel-composer-send" aria-label={`Send to ${agentName}`} data-testid="send-message" disabled={sendDisabled || nothingToSend}>
                <SendHorizontal size={16} aria-hidden />
              </button>
            </div>
          </div>
        </div>
      </form>
      {props.notice && (
        <p className="ostrel-composer-status" role="status">
          {props.notice}
        </p>
      )}
      {statusText && (
        <p className="ostrel-composer-status" role="status">
          {statusText}
        </p>
      )}
      {contextLine && (
        <button type="button" className="ostrel-context-line" title={contextLine} onClick={props.onContextLine}>
          {contextLine}
        </button>
      )}
    </div>
  );
}
