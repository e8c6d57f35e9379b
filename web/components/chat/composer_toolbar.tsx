"use client";

// The composer's formatting controls: the ten-button toolbar (also shown as
// a tray over selected text), the "Add link" dialog and the emoji picker.
// Pressing a button never takes the focus from the editor, and the
// selection of the moment it was pressed is put back before the action.

import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useEditorState, type Editor } from "@tiptap/react";
import {
  Bold,
  Code,
  EyeOff,
  Italic,
  Link as LinkIcon,
  List,
  ListOrdered,
  Quote,
  SquareCode,
  Strikethrough,
  X,
} from "lucide-react";
import { ModalDialog } from "@/components/shell/modal_dialog";
import { addListeners } from "@/lib/events";
import { Button } from "@/components/shell/button";
import { applyFormat, applyLink, buttonTitle, isWebAddress, kFormatButtons, trayPlace, type FormatAction } from "@/components/chat/composer_format";
import { loadEmojiPicker } from "@/components/chat/emoji_picker";

const kIcons: Record<FormatAction, typeof Bold> = {
  bold: Bold,
  italic: Italic,
  strike: Strikethrough,
  code: Code,
  codeBlock: SquareCode,
  link: LinkIcon,
  bulletList: List,
  orderedList: ListOrdered,
  blockquote: Quote,
  spoiler: EyeOff,
};

const kTooltipMs = 500;

function activeOf(editor: Editor): Record<FormatAction, boolean> {
  return {
    bold: editor.isActive("bold"),
    italic: editor.isActive("italic"),
    strike: editor.isActive("strike"),
    code: editor.isActive("code"),
    codeBlock: editor.isActive("codeBlock"),
    link: editor.isActive("link"),
    bulletList: editor.isActive("bulletList"),
    orderedList: editor.isActive("orderedList"),
    blockquote: editor.isActive("blockquote"),
    spoiler: editor.isActive("spoiler"),
  };
}

export interface FormattingToolbarProps {
  editor: Editor;
  disabled?: boolean;
  onLink(): void;
  label?: string;
}

export function FormattingToolbar({ editor, disabled, onLink, label = "Formatting" }: FormattingToolbarProps) {
  const active = useEditorState({ editor, selector: ({ editor: current }) => (current ? activeOf(current) : null) });
  const saved = useRef<{ from: number; to: number } | null>(null);
  const [tip, setTip] = useState<string | null>(null);
  const tipTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(tipTimer.current), []);

  const remember = (event: ReactMouseEvent) => {
    event.preventDefault();
    const { from, to } = editor.state.selection;
    saved.current = { from, to };
  };
  const run = (action: FormatAction) => {
    const size = editor.state.doc.content.size;
    if (saved.current && saved.current.to <= size) editor.commands.setTextSelection(saved.current);
    saved.current = null;
    if (action === "link") {
      onLink();
      return;
    }
    applyFormat(editor, action);
    editor.commands.focus();
  };

  return (
    <div role="toolbar" aria-label={label} className="ostrel-format-toolbar">
      {kFormatButtons.map((button) => {
        const Icon = kIcons[button.action];
        const title = buttonTitle(button);
        return (
          <span key={button.action} className="ostrel-format-item">
            <button
              type="button"
              className="ostrel-composer-tool"
              aria-label={button.label}
              aria-pressed={active?.[button.action] ?? false}
              disabled={disabled}
              onMouseDown={remember}
              onMouseEnter={() => {
                clearTimeout(tipTimer.current);
                tipTimer.current = setTimeout(() => setTip(title), kTooltipMs);
              }}
              onMouseLeave={() => {
                clearTimeout(tipTimer.current);
                setTip(null);
              }}
              onClick={() => run(button.action)}
            >
              <Icon size={15} aria-hidden />
            </button>
            {tip === title ? (
              <span role="tooltip" className="ostrel-tooltip">
                {title}
              </span>
            ) : null}
          </span>
        );
      })}
    </div>
  );
}

export function LinkDialog({ editor, onClose }: { editor: Editor; onClose(): void }) {
  const [address, setAddress] = useState(() => (editor.getAttributes("link").href as string | undefined) ?? "");
  const valid = isWebAddress(address);
  const apply = () => {
    if (!valid) return;
    applyLink(editor, address);
    onClose();
  };
  return (
    <ModalDialog label="Add link" onClose={onClose} className="ostrel-link-dialog">
      <h3 className="os-card-title">Add link</h3>
      <p className="os-muted">Use a website address beginning with https:// or http://.</p>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          apply();
        }}
      >
        <input aria-label="Link address" type="url" value={address} autoComplete="off" spellCheck={false} data-autofocus onChange={(event) => setAddress(event.target.value)} />
        <div className="os-button-row">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" disabled={!valid}>
            Apply link
          </Button>
        </div>
      </form>
    </ModalDialog>
  );
}

export const kEmojiFailed = "Emoji picker could not load. Close and try again.";

// The emoji picker over the composer; its code and data load when it first opens.
export function EmojiPopover({ onPick, onClose }: { onPick(emoji: string): void; onClose(): void }) {
  const host = useRef<HTMLDivElement>(null);
  const [failed, setFailed] = useState(false);
  const pick = useRef(onPick);
  pick.current = onPick;
  useEffect(() => {
    let live = true;
    let mounted: HTMLElement | null = null;
    loadEmojiPicker((emoji) => pick.current(emoji)).then(
      (element) => {
        if (!live || !host.current) return;
        mounted = element;
        host.current.append(element);
      },
      () => {
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
      mounted?.remove();
    };
  }, []);
  return (
    <div className="ostrel-emoji-popover" role="dialog" aria-label="Emoji">
      <button type="button" className="os-icon-button" aria-label="Close emoji picker" onClick={onClose}>
        <X size={14} aria-hidden />
      </button>
      {failed ? (
        <p className="os-alert" role="alert">
          {kEmojiFailed}
        </p>
      ) : null}
      <div ref={host} />
    </div>
  );
}

function hasText(editor: Editor): boolean {
  const { from, to, empty } = editor.state.selection;
  return !empty && editor.state.doc.textBetween(from, to, " ").trim() !== "";
}

// The selection's first client rectangle, else the box of its end points;
// null when the page cannot measure it.
function selectionBox(editor: Editor): { left: number; top: number; bottom: number; width: number } | null {
  try {
    const dom = window.getSelection?.();
    const range = dom && dom.rangeCount > 0 ? dom.getRangeAt(0) : null;
    const first = range && typeof range.getClientRects === "function" ? range.getClientRects()[0] : undefined;
    if (first) return { left: first.left, top: first.top, bottom: first.bottom, width: first.width };
    const { from, to } = editor.state.selection;
    const start = editor.view.coordsAtPos(from);
    const end = editor.view.coordsAtPos(to);
    const left = Math.min(start.left, end.left);
    return { left, top: Math.min(start.top, end.top), bottom: Math.max(start.bottom, end.bottom), width: Math.abs(end.right - left) };
  } catch {
    return null;
  }
}

// The tray over selected text: shown while the focused, editable editor has
// a selection with text in it; hidden after a right click until the next
// left press or key press.
export function SelectionTray({ editor, disabled, onLink }: { editor: Editor; disabled: boolean; onLink(): void }) {
  const tray = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const afterMenu = useRef(false);
  const frame = useRef(0);

  useLayoutEffect(() => {
    const compute = () => {
      frame.current = 0;
      if (disabled || afterMenu.current || !editor.isEditable || !editor.isFocused || !hasText(editor)) {
        setPlace(null);
        return;
      }
      const box = selectionBox(editor);
      if (!box) {
        setPlace(null);
        return;
      }
      const own = tray.current?.getBoundingClientRect();
      const spot = trayPlace(box, { width: own?.width ?? 0, height: own?.height ?? 0 }, { width: window.innerWidth, height: window.innerHeight });
      setPlace({ left: spot.left, top: spot.top });
    };
    const schedule = () => {
      if (frame.current) return;
      frame.current = requestAnimationFrame(compute);
    };
    const hide = () => setPlace(null);
    const dom = editor.view.dom;
    const onContext = () => {
      afterMenu.current = true;
      hide();
    };
    const onPress = (event: MouseEvent) => {
      if (event.button === 0) afterMenu.current = false;
    };
    const onKey = () => {
      afterMenu.current = false;
    };
    const editorEvents = [
      ["selectionUpdate", schedule],
      ["update", schedule],
      ["focus", schedule],
      ["blur", hide],
    ] as const;
    for (const [name, handler] of editorEvents) editor.on(name, handler);
    const removeListeners = addListeners([
      [dom, "contextmenu", onContext],
      [dom, "mousedown", onPress],
      [dom, "keydown", onKey],
      [window, "resize", schedule],
      [window, "scroll", schedule, true],
    ]);
    schedule();
    return () => {
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
      for (const [name, handler] of editorEvents) editor.off(name, handler);
      removeListeners();
    };
  }, [editor, disabled]);

  return (
    <div
      ref={tray}
      className="ostrel-selection-tray"
      data-testid="selection-formatting-tray"
      data-visible={place !== null}
      aria-hidden={place === null}
      inert={place === null}
      style={place ? { position: "fixed", left: place.left, top: place.top } : { position: "fixed", left: 0, top: 0, visibility: "hidden" }}
      onMouseDown={(event) => event.preventDefault()}
    >
      <FormattingToolbar editor={editor} disabled={disabled} onLink={onLink} label="Selection formatting" />
    </div>
  );
}
