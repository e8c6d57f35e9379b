// Every class name a component writes has a rule in the interface's own
// stylesheets, so a view cannot ship with parts that nothing lays out. The
// names are read from the sources: the strings of each `className`
// attribute (through conditions, calls, arrays and templates, and the local
// lists a component builds with `push`) and of `classList.add`. A template
// part that runs into a substitution (`os-button-${variant}`) needs a rule
// for at least one name it can complete to.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const root = join(__dirname, "..");

// Names that are hooks for scripts and tests, or that a package styles
// itself, and need no rule of ours.
const kExceptions = new Map<string, string>([
  ["antialiased", "the body's marker, kept for the page's own font smoothing default"],
  ["ProseMirror", "the rich-text editor's surface, styled by the editor package's own class"],
]);

function files(dir: string, ends: string[]): string[] {
  const out: string[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === "node_modules" || entry.name.startsWith(".")) continue;
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...files(path, ends));
    else if (ends.some((e) => entry.name.endsWith(e))) out.push(path);
  }
  return out;
}

// The class names that the stylesheets give a rule, with the files.
function styledNames(): Set<string> {
  const names = new Set<string>();
  for (const path of [...files(join(root, "app"), [".css"]), ...files(join(root, "components"), [".css"])]) {
    const text = readFileSync(path, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    // Selectors are what stands before a block; declarations hold no classes.
    for (const block of text.split("}")) {
      const selector = block.split("{")[0] ?? "";
      for (const m of selector.matchAll(/\.(-?[A-Za-z_][\w-]*)/g)) names.add(m[1]);
    }
  }
  return names;
}

type Written = { name: string; prefix: boolean; where: string };

function writtenNames(path: string): Written[] {
  const text = readFileSync(path, "utf8");
  const source = ts.createSourceFile(path, text, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const out: Written[] = [];
  const where = (node: ts.Node) =>
    `${relative(root, path)}:${source.getLineAndCharacterOfPosition(node.getStart()).line + 1}`;
  const words = (value: string, node: ts.Node, openEnd: boolean, openStart: boolean) => {
    const parts = value.split(/\s+/);
    parts.forEach((part, i) => {
      if (!part) return;
      if (i === 0 && openStart && !/^\s/.test(value)) return;  // completes a substitution's value
      const last = i === parts.length - 1;
      out.push({ name: part, prefix: last && openEnd && !/\s$/.test(value), where: where(node) });
    });
  };
  // Local arrays and strings a component names in its className.
  const locals = new Map<string, ts.Node[]>();
  const visitLocals = (node: ts.Node) => {
    if (ts.isVariableDeclaration(node) && ts.isIdentifier(node.name) && node.initializer) {
      locals.set(node.name.text, [...(locals.get(node.name.text) ?? []), node.initializer]);
    }
    if (
      ts.isCallExpression(node) &&
      ts.isPropertyAccessExpression(node.expression) &&
      node.expression.name.text === "push" &&
      ts.isIdentifier(node.expression.expression)
    ) {
      const name = node.expression.expression.text;
      locals.set(name, [...(locals.get(name) ?? []), ...node.arguments]);
    }
    ts.forEachChild(node, visitLocals);
  };
  visitLocals(source);

  const seen = new Set<ts.Node>();
  const collect = (node: ts.Node | undefined): void => {
    if (!node || seen.has(node)) return;
    seen.add(node);
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) {
      words(node.text, node, false, false);
    } else if (ts.isTemplateExpression(node)) {
      words(node.head.text, node, true, false);
      node.templateSpans.forEach((span, i) => {
        collect(span.expression);
        words(span.literal.text, node, i < node.templateSpans.length - 1, true);
      });
    } else if (ts.isConditionalExpression(node)) {
      collect(node.whenTrue);
      collect(node.whenFalse);
    } else if (ts.isBinaryExpression(node)) {
      const op = node.operatorToken.kind;
      if (op === ts.SyntaxKind.AmpersandAmpersandToken) collect(node.right);
      else if (op === ts.SyntaxKind.BarBarToken || op === ts.SyntaxKind.QuestionQuestionToken || op === ts.SyntaxKind.PlusToken) {
        collect(node.left);
        collect(node.right);
      }
    } else if (ts.isParenthesizedExpression(node) || ts.isAsExpression(node)) {
      collect(node.expression);
    } else if (ts.isArrayLiteralExpression(node)) {
      node.elements.forEach(collect);
    } else if (ts.isCallExpression(node)) {
      if (ts.isPropertyAccessExpression(node.expression)) collect(node.expression.expression);
      else node.arguments.forEach(collect);
    } else if (ts.isIdentifier(node)) {
      (locals.get(node.text) ?? []).forEach(collect);
    }
  };
  const visit = (node: ts.Node) => {
    if (ts.isJsxAttribute(node) && node.name.getText(source) === "className" && node.initializer) {
      collect(ts.isJsxExpression(node.initializer) ? node.initializer.expression : node.initializer);
    }
    if (
      ts.isCallExpression(node) &&
      ts.isPropertyAccessExpression(node.expression) &&
      node.expression.name.text === "add" &&
      ts.isPropertyAccessExpression(node.expression.expression) &&
      node.expression.expression.name.text === "classList"
    ) {
      node.arguments.forEach(collect);
    }
    ts.forEachChild(node, visit);
  };
  visit(source);
  return out;
}

describe("class names and the stylesheets", () => {
  const styled = styledNames();
  const sources = [...files(join(root, "components"), [".tsx", ".ts"]), ...files(join(root, "app"), [".tsx"])];

  it("every class name a component writes has a rule", () => {
    const missing = new Map<string, string>();
    for (const path of sources) {
      for (const w of writtenNames(path)) {
        if (kExceptions.has(w.name)) continue;
        const ok = w.prefix ? [...styled].some((s) => s.startsWith(w.name)) : styled.has(w.name);
        if (!ok && !missing.has(w.name)) missing.set(w.name, w.where);
      }
    }
    expect([...missing].map(([name, at]) => `${name} (${at})`).sort()).toEqual([]);
  });

  it("reads the names of conditions, templates and built lists", () => {
    const probe = writtenNames(join(root, "components/shell/button.tsx")).map((w) => (w.prefix ? `${w.name}*` : w.name));
    expect(probe).toEqual(expect.arrayContaining(["os-button", "os-button-*", "os-button-size-*", "ostrel-cta"]));
  });
});
