// The composer's formatting actions. Marks toggle on the selection; block
// actions (code block, lists, quote) first cut the touched lines out of
// their paragraph at hard breaks and out of lists, so that only what the
// owner meant changes shape.

import type { Editor } from "@tiptap/react";
import { TextSelection } from "@tiptap/pm/state";
import type { Node as PMNode } from "@tiptap/pm/model";

export type FormatAction =
  | "bold"
  | "italic"
  | "strike"
  | "code"
  | "codeBlock"
  | "link"
  | "bulletList"
  | "orderedList"
  | "blockquote"
  | "spoiler";

export interface FormatButton {
  action: FormatAction;
  label: string;
  shortcut?: string;
}

export const kFormatButtons: readonly FormatButton[] = [
  { action: "bold", label: "Bold", shortcut: "Ctrl+B" },
  { action: "italic", label: "Italic", shortcut: "Ctrl+I" },
  { action: "strike", label: "Strikethrough", shortcut: "Ctrl+Shift+X" },
  { action: "code", label: "Code", shortcut: "Ctrl+E" },
  { action: "codeBlock", label: "Code block" },
  { action: "link", label: "Link", shortcut: "Ctrl+K" },
  { action: "bulletList", label: "Bullet list" },
  { action: "orderedList", label: "Ordered list" },
  { action: "blockquote", label: "Quote" },
  { action: "spoiler", label: "Spoiler" },
];

export function buttonTitle(button: FormatButton): string {
  return button.shortcut ? `${button.label} (${button.shortcut})` : button.label;
}

// Only web addresses become links.
export function isWebAddress(address: string): boolean {
  return /^https?:\/\//i.test(address.trim());
}

function leafText(node: PMNode): string {
  if (node.type.name === "hardBreak") return "\n";
  if (node.isText) return node.text ?? "";
  const attrs = node.attrs as { label?: unknown; shortcode?: unknown };
  if (typeof attrs.label === "string") return attrs.label;
  if (typeof attrs.shortcode === "string") return `:${attrs.shortcode}:`;
  return node.textContent;
}

// The line around the cursor (between the nearest hard breaks) becomes a
// paragraph of its own.
function isolateLine(editor: Editor): void {
  const { state } = editor;
  const { $from } = state.selection;
  if (!$from.parent.isTextblock) return;
  const start = $from.start();
  let before = -1;
  let after = -1;
  $from.parent.forEach((node, offset) => {
    if (node.type.name !== "hardBreak") return;
    if (offset < $from.parentOffset) before = offset;
    else if (after < 0) after = offset;
  });
  if (before < 0 && after < 0) return;
  const tr = state.tr;
  if (after >= 0) tr.delete(start + after, start + after + 1).split(start + after);
  if (before >= 0) tr.delete(start + before, start + before + 1).split(start + before);
  editor.view.dispatch(tr);
}

// Every hard break inside the selection becomes a split into blocks.
function splitAtBreaks(editor: Editor): void {
  const { state } = editor;
  const { from, to } = state.selection;
  const breaks: number[] = [];
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (node.type.name === "hardBreak") breaks.push(pos);
  });
  if (breaks.length === 0) return;
  const tr = state.tr;
  for (const pos of breaks.reverse()) tr.delete(pos, pos + 1).split(pos);
  editor.view.dispatch(tr);
}

// Hard breaks at the selection's edges are left out of it.
function trimBreaks(editor: Editor): void {
  const { state } = editor;
  let { from, to } = state.selection;
  while (from < to && state.doc.nodeAt(from)?.type.name === "hardBreak") from++;
  while (to > from && state.doc.nodeAt(to - 1)?.type.name === "hardBreak") to--;
  if (from !== state.selection.from || to !== state.selection.to) {
    editor.view.dispatch(state.tr.setSelection(TextSelection.create(state.doc, from, to)));
  }
}

function liftListItems(editor: Editor): void {
  for (let guard = 0; guard < 50 && editor.isActive("listItem"); guard++) {
    if (!editor.commands.liftListItem("listItem")) break;
  }
}

// Selected lines become one code block holding their text.
function selectionToCodeBlock(editor: Editor): void {
  trimBreaks(editor);
  liftListItems(editor);
  const { state } = editor;
  const { from, to } = state.selection;
  const lines: string[] = [];
  state.doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isTextblock) return true;
    const start = Math.max(from, pos + 1);
    const end = Math.min(to, pos + node.nodeSize - 1);
    let text = "";
    node.forEach((child, offset) => {
      const at = pos + 1 + offset;
      if (at + child.nodeSize <= start || at >= end) return;
      if (child.isText) text += (child.text ?? "").slice(Math.max(0, start - at), end - at);
      else text += leafText(child);
    });
    lines.push(text);
    return false;
  });
  const code = lines.join("\n");
  const block = state.schema.nodes.codeBlock.create(null, code ? state.schema.text(code) : null);
  // Whole blocks are replaced whole, so no empty paragraph is left beside the code.
  const $from = state.doc.resolve(from);
  const $to = state.doc.resolve(to);
  const start = $from.parent.isTextblock && $from.parentOffset === 0 ? $from.before() : from;
  const end = $to.parent.isTextblock && $to.parentOffset === $to.parent.content.size ? $to.after() : to;
  const tr = state.tr.replaceRangeWith(start, end, block);
  // The new block sits where the range began (after any split it needed).
  let blockPos = -1;
  tr.doc.nodesBetween(tr.mapping.map(from, -1), tr.mapping.map(to), (node, pos) => {
    if (blockPos < 0 && node.type.name === "codeBlock") blockPos = pos;
    return blockPos < 0;
  });
  if (blockPos >= 0) tr.setSelection(TextSelection.create(tr.doc, blockPos + 1, blockPos + 1 + code.length));
  editor.view.dispatch(tr);
}

// Spoiler with nothing selected covers (or uncovers) the whole message.
function spoilerWhole(editor: Editor): void {
  const { state } = editor;
  const mark = state.schema.marks.spoiler;
  let total = 0;
  let marked = 0;
  state.doc.descendants((node, _pos, parent) => {
    if (!node.isText || !parent?.type.allowsMarkType(mark)) return;
    total++;
    if (mark.isInSet(node.marks)) marked++;
  });
  if (total === 0) return;
  const cursor = state.selection.from;
  const end = state.doc.content.size;
  const tr = marked === total ? state.tr.removeMark(0, end, mark) : state.tr.addMark(0, end, mark.create());
  tr.setSelection(TextSelection.create(tr.doc, Math.min(cursor, tr.doc.content.size)));
  editor.view.dispatch(tr);
}

// Runs a formatting action other than the link (which needs its dialog).
export function applyFormat(editor: Editor, action: Exclude<FormatAction, "link">): void {
  const empty = editor.state.selection.empty;
  switch (action) {
    case "bold":
      editor.commands.toggleBold();
      return;
    case "italic":
      editor.commands.toggleItalic();
      return;
    case "strike":
      editor.commands.toggleStrike();
      return;
    case "code":
      editor.commands.toggleCode();
      return;
    case "codeBlock":
      if (empty || editor.isActive("codeBlock")) {
        if (empty) isolateLine(editor);
        editor.commands.toggleCodeBlock();
      } else {
        selectionToCodeBlock(editor);
      }
      return;
    case "bulletList":
    case "orderedList": {
      if (editor.isActive(action)) {
        editor.commands.liftListItem("listItem");
        return;
      }
      if (empty) isolateLine(editor);
      else splitAtBreaks(editor);
      liftListItems(editor);
      if (action === "bulletList") editor.commands.toggleBulletList();
      else editor.commands.toggleOrderedList();
      return;
    }
    case "blockquote":
      if (!editor.isActive("blockquote")) {
        if (empty) isolateLine(editor);
        else trimBreaks(editor);
        liftListItems(editor);
      }
      editor.commands.toggleBlockquote();
      return;
    case "spoiler":
      if (empty) spoilerWhole(editor);
      else editor.commands.toggleSpoiler();
      return;
  }
}

// Sets a web link on the selection, extending a link already there.
export function applyLink(editor: Editor, address: string): boolean {
  if (!isWebAddress(address)) return false;
  return editor.chain().focus().extendMarkRange("link").setLink({ href: address.trim() }).run();
}

export interface TrayBox {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

export interface TrayPlace {
  left: number;
  top: number;
  below: boolean;
}

const kEdge = 12;
const kGap = 8;
const kRoomAbove = 44;

// Where the selection tray goes: centred over the selection, 12 px inside
// the window, above it when the selection is at least 44 px from the top.
export function trayPlace(selection: TrayBox, tray: { width: number; height: number }, window: { width: number; height: number }): TrayPlace {
  const centre = selection.left + selection.width / 2;
  const left = Math.max(kEdge, Math.min(centre - tray.width / 2, window.width - kEdge - tray.width));
  if (selection.top >= kRoomAbove) {
    return { left, top: Math.max(kEdge, selection.top - kGap - tray.height), below: false };
  }
  return { left, top: Math.min(selection.bottom + kGap, window.height - kEdge - tray.height), below: true };
}
