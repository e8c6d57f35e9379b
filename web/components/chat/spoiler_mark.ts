// The spoiler mark: text hidden behind a grey block until read. In Markdown
// it sits between double vertical bars; an empty pair is no spoiler.

import { Mark, mergeAttributes } from "@tiptap/core";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    spoiler: {
      toggleSpoiler: () => ReturnType;
    };
  }
}

export const Spoiler = Mark.create({
  name: "spoiler",
  parseHTML() {
    return [{ tag: "span[data-spoiler]" }];
  },
  renderHTML({ HTMLAttributes }) {
    return ["span", mergeAttributes(HTMLAttributes, { "data-spoiler": "", class: "buzz-spoiler" }), 0];
  },
  addCommands() {
    return {
      toggleSpoiler:
        () =>
        ({ commands }) =>
          commands.toggleMark(this.name),
    };
  },
  markdownTokenName: "spoiler",
  markdownTokenizer: {
    name: "spoiler",
    level: "inline",
    start: (src: string) => src.indexOf("||"),
    tokenize(src, _tokens, lexer) {
      const match = /^\|\|([^\n]+?)\|\|/.exec(src);
      if (!match || !match[1].trim()) return undefined;
      return { type: "spoiler", raw: match[0], text: match[1], tokens: lexer.inlineTokens(match[1]) };
    },
  },
  parseMarkdown(token, helpers) {
    return helpers.applyMark("spoiler", helpers.parseInline(token.tokens ?? []));
  },
  renderMarkdown(node, helpers) {
    const inner = helpers.renderChildren(node);
    const lead = /^\s*/.exec(inner)?.[0] ?? "";
    const trail = /\s*$/.exec(inner)?.[0] ?? "";
    const core = inner.slice(lead.length, inner.length - trail.length);
    return core ? `${lead}||${core}||${trail}` : inner;
  },
});
