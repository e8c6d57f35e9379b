"use client";

// Fenced code as the Markdown views show it: the language, a "Wrap" toggle
// and a copy button above the code. Plain-text languages wrap from the start.

import { Children, isValidElement, useState, type ReactElement, type ReactNode } from "react";
import { CopyButton } from "@/components/shell/copy_button";

const kWrappedLanguages = new Set(["", "text", "txt", "plain", "plaintext", "markdown", "md", "prompt"]);

export function wrapsByDefault(language: string): boolean {
  return kWrappedLanguages.has(language.toLowerCase());
}

export interface CodeBlockProps {
  code: string;
  language: string;
  // The highlighted rendering of `code`; the plain text when absent.
  children?: ReactNode;
}

export function CodeBlock({ code, language, children }: CodeBlockProps) {
  const [wrap, setWrap] = useState(() => wrapsByDefault(language));
  return (
    <div className="os-code-block" data-code-block="">
      <div className="os-code-block-header">
        <span className="os-code-block-language">{language}</span>
        <button
          type="button"
          className="os-code-block-wrap"
          aria-pressed={wrap}
          title={wrap ? "Show long lines on one line" : "Wrap long lines"}
          onClick={() => setWrap((on) => !on)}
        >
          Wrap
        </button>
        <CopyButton text={code} what="code" />
      </div>
      <pre
        className="os-code-block-code"
        data-wrap={wrap ? "on" : "off"}
        tabIndex={wrap ? undefined : 0}
        aria-label={wrap ? undefined : "Code, scroll sideways for long lines"}
      >
        <code>{children ?? code}</code>
      </pre>
    </div>
  );
}

function textOf(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement(node)) return textOf((node.props as { children?: ReactNode }).children);
  return "";
}

function languageOf(className: unknown): string {
  if (typeof className !== "string") return "";
  const name = className.split(/\s+/).find((part) => part.startsWith("language-"));
  return name ? name.slice("language-".length) : "";
}

// Drops one trailing line break from rendered code (a last text piece).
function withoutTrailingBreak(children: ReactNode): ReactNode {
  const parts = Children.toArray(children);
  const last = parts[parts.length - 1];
  if (typeof last === "string" && last.endsWith("\n")) {
    parts[parts.length - 1] = last.slice(0, -1);
    return parts.every((part) => typeof part === "string") ? parts.join("") : parts;
  }
  return children;
}

// The renderer Markdown views give for pre-formatted blocks: the inner code
// element's language and text go to a code block (one trailing line break
// dropped), its highlighted children are shown as they are.
export function MarkdownPre({ children }: { children?: ReactNode }) {
  const code = Children.toArray(children).find(
    (child): child is ReactElement<{ className?: string; children?: ReactNode }> =>
      isValidElement(child) && (child.type === "code" || (child.props as { node?: { tagName?: string } }).node?.tagName === "code"),
  );
  const source = (code ? textOf(code.props.children) : textOf(children)).replace(/\n$/, "");
  const language = code ? languageOf(code.props.className) : "";
  return (
    <CodeBlock code={source} language={language}>
      {code ? withoutTrailingBreak(code.props.children) : undefined}
    </CodeBlock>
  );
}
