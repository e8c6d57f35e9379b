// The chat composer as a person fills it: the text put into its editor, and
// Enter to send it.
import { act, fireEvent, screen } from "@testing-library/react";
import type { Editor } from "@tiptap/react";

export async function typeMessage(text: string, agent = "Ostrel Agent"): Promise<HTMLElement> {
  const box = (await screen.findByRole("textbox", { name: `Message ${agent}` })) as HTMLElement;
  const editor = (box as unknown as { editor: Editor }).editor;
  act(() => {
    editor.commands.setContent({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text }] }] });
  });
  return box;
}

export async function sendMessage(text: string, agent = "Ostrel Agent"): Promise<void> {
  fireEvent.keyDown(await typeMessage(text, agent), { key: "Enter" });
}
