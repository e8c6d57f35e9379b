"use client";

// The one Markdown renderer of the interface: GitHub tables, strikethrough,
// task lists and autolinks, fenced code in the shared code block with
// highlighting for labelled fences only. Model and message text never
// becomes markup of its own: raw HTML is skipped, images show only their
// alternative text (nothing is fetched), and only http and https links in
// answers are clickable, opened by the outside-link routine; every other
// link is plain text. Answer blocks and the switch marker are cut from an
// answer before it is rendered.

import { memo, useMemo, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import rehypeHighlight from "rehype-highlight";
import { MarkdownPre } from "@/components/shell/code_block";
import { openOutsideLink } from "@/components/home/outside_links";
import { visibleAnswerText } from "@/lib/answer_blocks";
import { markdownBlocks } from "@/lib/markdown_blocks";

export const kLinkOpenFailed = "Could not open this source. Copy the link to your browser.";

export type MarkdownSource = "answer" | "owner";

export interface MarkdownProps {
  text: string;
  // Answers may carry clickable links; the owner's own messages never do.
  source: MarkdownSource;
  className?: string;
  // Told when an answer's link could not be opened.
  onLinkError?: (text: string) => void;
  // Opens an outside link; the home view's routine by default.
  openLink?: (url: string) => Promise<void>;
}

export function isClickableLink(href: unknown): href is string {
  return typeof href === "string" && /^https?:\/\//i.test(href);
}

type Plugins = NonNullable<Parameters<typeof ReactMarkdown>[0]["rehypePlugins"]>;

const kRemark = [remarkGfm];
const kNoRehype: Plugins = [];
// Setting up the highlighter registers every grammar it knows, so it is done
// once for the page and only text with a fence is given to it.
let highlightTree: ReturnType<typeof rehypeHighlight> | null = null;
const kRehype: Plugins = [
  () => {
    highlightTree ??= rehypeHighlight({ detect: false });
    return highlightTree;
  },
];
const kFence = /^ {0,3}(```|~~~)/m;

function imageComponent({ alt }: { alt?: string }): ReactNode {
  const text = typeof alt === "string" && alt.trim() !== "" ? alt : "Image";
  return <span className="os-md-image">{text}</span>;
}

function plainLink({ children }: { children?: ReactNode }): ReactNode {
  return <span className="os-md-link-text">{children}</span>;
}

function componentsFor(
  source: MarkdownSource,
  openLink: (url: string) => Promise<void>,
  onLinkError?: (text: string) => void,
): Components {
  const base: Components = {
    img: imageComponent,
    pre: MarkdownPre,
  };
  if (source === "owner") return { ...base, a: plainLink };
  return {
    ...base,
    a: ({ href, children }) => {
      if (!isClickableLink(href)) return plainLink({ children });
      const open = (event: { preventDefault(): void }) => {
        event.preventDefault();
        openLink(href).catch(() => onLinkError?.(kLinkOpenFailed));
      };
      return (
        <a href={href} className="os-md-link" rel="noreferrer noopener" onClick={open} onAuxClick={(event) => event.preventDefault()}>
          {children}
        </a>
      );
    },
  };
}

function MarkdownView({ text, source, className, onLinkError, openLink = openOutsideLink }: MarkdownProps) {
  return (
    <div className={`os-markdown${className ? ` ${className}` : ""}`}>
      <ReactMarkdown
        skipHtml
        remarkPlugins={kRemark}
        rehypePlugins={kFence.test(text) ? kRehype : kNoRehype}
        components={componentsFor(source, openLink, onLinkError)}
      >
        {source === "answer" ? visibleAnswerText(text) : text}
      </ReactMarkdown>
    </div>
  );
}

// Re-renders only when its text or settings change, so finished turns stay
// as they are while a later answer streams.
export const Markdown = memo(MarkdownView);

// Long text drawn block by block: while an answer grows only its last block
// is parsed and drawn again; the blocks before it keep their text and stay.
function MarkdownBlocksView(props: MarkdownProps) {
  const blocks = useMemo(() => markdownBlocks(props.text), [props.text]);
  return (
    <>
      {blocks.map((block, index) => (
        <Markdown key={index} {...props} text={block} />
      ))}
    </>
  );
}

export const MarkdownBlocks = memo(MarkdownBlocksView);
