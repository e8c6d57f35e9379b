import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { Markdown, MarkdownBlocks, kLinkOpenFailed } from "@/lib/markdown";
import { kMinBlockChars, markdownBlocks } from "@/lib/markdown_blocks";

function renderAnswer(text: string, openLink = vi.fn(() => Promise.resolve())) {
  const onLinkError = vi.fn();
  const view = render(<Markdown text={text} source="answer" openLink={openLink} onLinkError={onLinkError} />);
  return { ...view, openLink, onLinkError };
}

describe("Markdown links", () => {
  it.each([
    ["javascript", "[run](javascript:alert(1))", "run"],
    ["file", "[secret](file:///etc/passwd)", "secret"],
    ["relative", "[page](/settings)", "page"],
    ["mailto", "[mail](mailto:a@b.example)", "mail"],
    ["data", "[d](data:text/html,<b>x</b>)", "d"],
  ])("a %s link in an answer is plain text", (_name, markdown, label) => {
    const { container } = renderAnswer(markdown);
    expect(container.querySelector("a")).toBeNull();
    expect(screen.getByText(label).tagName).toBe("SPAN");
  });

  it("an https link in an answer opens through the link routine", async () => {
    const { container, openLink } = renderAnswer("See [docs](https://docs.example/a?b=1).");
    const link = container.querySelector("a")!;
    expect(link.getAttribute("href")).toBe("https://docs.example/a?b=1");
    fireEvent.click(link);
    expect(openLink).toHaveBeenCalledWith("https://docs.example/a?b=1");
  });

  it("a link that cannot be opened reports the fixed text", async () => {
    const { container, onLinkError } = renderAnswer("[x](http://x.example)", vi.fn(() => Promise.reject(new Error("no"))));
    fireEvent.click(container.querySelector("a")!);
    await vi.waitFor(() => expect(onLinkError).toHaveBeenCalledWith(kLinkOpenFailed));
  });

  it("links and autolinks in the owner's messages are text", () => {
    const { container } = render(
      <Markdown text={"[docs](https://docs.example) and https://plain.example"} source="owner" />,
    );
    expect(container.querySelector("a")).toBeNull();
    expect(container.textContent).toContain("https://plain.example");
  });
});

describe("Markdown never fetches or runs what the text carries", () => {
  it.each([
    ["raw img", 'before <img src="http://127.0.0.1:9/x.png" onerror="alert(1)"> after'],
    ["raw script", "before <script>window.__ran = 1</script> after"],
    ["raw iframe", '<iframe src="https://evil.example"></iframe>'],
  ])("%s is skipped", (_name, text) => {
    const { container } = renderAnswer(text);
    expect(container.querySelector("img, script, iframe")).toBeNull();
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });

  it.each([
    ["with alt text", "![Sales chart](http://127.0.0.1:9/chart.png)", "Sales chart"],
    ["without alt text", "![](http://127.0.0.1:9/chart.png)", "Image"],
  ])("a Markdown image %s shows only words", (_name, text, shown) => {
    const { container } = renderAnswer(text);
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe(shown);
    expect(container.innerHTML).not.toContain("127.0.0.1");
  });
});

describe("Markdown code", () => {
  it.each([
    ["unlabelled", "```\nsome long line\n```", "", "on"],
    ["MARKDOWN", "```MARKDOWN\n# x\n```", "MARKDOWN", "on"],
    ["Txt", "```Txt\nx\n```", "Txt", "on"],
    ["prompt", "```prompt\nx\n```", "prompt", "on"],
    ["json", '```json\n{"a": 1}\n```', "json", "off"],
    ["python", "```python\nprint(1)\n```", "python", "off"],
  ])("a %s fence wraps as its language asks", (_name, text, language, wrap) => {
    const { container } = renderAnswer(text);
    const block = container.querySelector("[data-code-block]")!;
    expect(block.querySelector(".os-code-block-language")!.textContent).toBe(language);
    expect(block.querySelector("pre")!.getAttribute("data-wrap")).toBe(wrap);
  });

  it("labelled fences are highlighted, unlabelled ones stay plain", () => {
    const { container } = renderAnswer("```js\nconst a = 1;\n```\n\n```\nconst b = 2;\n```");
    const blocks = container.querySelectorAll("[data-code-block] code");
    expect(blocks[0].querySelector(".hljs-keyword")).not.toBeNull();
    expect(blocks[1].querySelector("span")).toBeNull();
    expect(blocks[1].textContent).toBe("const b = 2;");
  });

  it("tables, strikethrough and task lists render", () => {
    const { container } = renderAnswer("| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~\n\n- [x] done");
    expect(container.querySelector("table td")!.textContent).toBe("1");
    expect(container.querySelector("del")!.textContent).toBe("old");
    expect(container.querySelector("input[type=checkbox]")).not.toBeNull();
  });

  it("answer blocks and the switch marker are cut before rendering", () => {
    const { container } = renderAnswer('Here.\n\n```ostrel-plan\n{"items":[]}\n```\n[[ostrel:switch-to-agent]]\n\n```ostrel-canvas\nexport default');
    expect(container.textContent).toBe("Here.");
  });
});

describe("Markdown blocks of a long answer", () => {
  it.each([
    ["paragraphs", "One\n\nTwo\n\n# Three", ["One\n\n", "Two\n\n", "# Three"]],
    ["a fence with blank lines inside", "A\n\n```py\nx = 1\n\ny = 2\n```\n\nB", ["A\n\n", "```py\nx = 1\n\ny = 2\n```\n\n", "B"]],
    ["a loose list", "- a\n\n- b\n\n1. c\n\n2. d", ["- a\n\n- b\n\n1. c\n\n2. d"]],
    ["an indented continuation", "1. item\n\n    more of the item\n\nAfter", ["1. item\n\n    more of the item\n\n", "After"]],
    ["a link definition", "See [x].\n\n[x]: https://a.example", ["See [x].\n\n[x]: https://a.example"]],
    ["a table after a paragraph", "Text\n\n| a | b |\n|---|---|\n| 1 | 2 |", ["Text\n\n", "| a | b |\n|---|---|\n| 1 | 2 |"]],
    ["no text", "", [""]],
  ])("cuts %s", (_name, text, blocks) => {
    expect(markdownBlocks(text, 0)).toEqual(blocks);
    expect(markdownBlocks(text, 0).join("")).toBe(text);
  });

  const sample =
    "# Plan\n\nFirst **point** with `code`.\n\n- one\n- two\n\n  still two\n\n1. a\n\n2. b\n\n```ts\nconst a = 1;\n\nconst b = 2;\n```\n\n> quoted\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThe end.";

  const long = Array.from({ length: 12 }, () => sample).join("\n\n");

  it.each([0, kMinBlockChars])("keeps every block but the last as the answer grows (blocks of at least %i characters)", (minChars) => {
    let before = markdownBlocks("", minChars);
    for (let length = 1; length <= long.length; length++) {
      const now = markdownBlocks(long.slice(0, length), minChars);
      expect(now.slice(0, before.length - 1)).toEqual(before.slice(0, before.length - 1));
      before = now;
    }
    expect(before.length).toBeGreaterThan(1);
  });

  it("draws the same as the answer in one piece", () => {
    const whole = render(<Markdown text={long} source="answer" />).container;
    const split = render(<MarkdownBlocks text={long} source="answer" />).container;
    const inner = (root: Element) => Array.from(root.querySelectorAll(".os-markdown")).map((node) => node.innerHTML).join("");
    expect(split.querySelectorAll(".os-markdown").length).toBeGreaterThan(1);
    expect(inner(split).replace(/\n/g, "")).toBe(inner(whole).replace(/\n/g, ""));
  });
});
