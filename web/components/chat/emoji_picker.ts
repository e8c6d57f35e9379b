// Loads the emoji picker and its data only when the owner first opens it:
// dark, without the preview area, skin tones chosen beside the search field.
// Emoji are drawn with the system's own font, so nothing is fetched.

export async function loadEmojiPicker(onPick: (emoji: string) => void): Promise<HTMLElement> {
  const [{ Picker }, data] = await Promise.all([import("emoji-mart"), import("@emoji-mart/data")]);
  const picker = new Picker({
    data: (data as { default?: unknown }).default ?? data,
    theme: "dark",
    set: "native",
    previewPosition: "none",
    skinTonePosition: "search",
    autoFocus: true,
    onEmojiSelect: (emoji: { native?: unknown }) => {
      if (typeof emoji?.native === "string") onPick(emoji.native);
    },
  });
  return picker as unknown as HTMLElement;
}
