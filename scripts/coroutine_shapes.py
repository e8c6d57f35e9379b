#!/usr/bin/env python3
"""Finds the coroutine shapes that g++ 12 miscompiles in our C++ sources.

Four shapes are refused:
  conditional  a statement that holds both the conditional operator `?`
               and a `co_await`: g++ 12 corrupts the temporaries of a
               conditional within a coroutine's full expression;
  operand      a `co_await` in the right operand of `&&` or `||`, which is
               evaluated only on one side of the test;
  braced       a braced temporary (`Foo{...}`, `{...}`) among the arguments
               of an awaited call, which g++ 12 can destroy twice;
  aggregate    a `co_await` inside an initialiser's braces
               (`co_return End{false, co_await read()}`, `Pair p{{co_await
               read()}, b}`, an array's `x[2]{co_await read(), b}`, braces
               after an attribute) or inside the parentheses that make a
               value of a type (`End(false, co_await read())`, `Pair p(a,
               co_await read())`), whose other members g++ 12 destroys twice
               when the value has something to destroy. Which types are
               aggregates the scanner cannot see: it takes the parentheses
               after any name written as a type (UpperCamelCase).
Name the value before the `co_await` and make each choice a statement of
its own. Lambda bodies are statements of their own: a `?` inside one does
not count against the statement that holds the lambda, and a lambda passed
to an awaited call is no braced temporary. What an initialiser's braces
hold belongs to the statement that holds them.

With paths, scans those files; without, every C++ source under the tree
except third_party/, node_modules/ and build folders. Prints one line per
finding (path:line: shape: text) and exits 1 when there is one.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hpp")
SKIPPED_FOLDERS = {"third_party", "node_modules", ".git"}

_STRING_PREFIXES = {"L", "u", "U", "u8", "R", "LR", "uR", "UR", "u8R"}
_PUNCTUATORS = ("...", "::", "->", "&&", "||", "==", "!=", "<=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
                "++", "--")
_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|[0-9A-Za-z_.']|)*")


class Token:
    __slots__ = ("text", "line")

    def __init__(self, text, line):
        self.text = text
        self.line = line

    def __repr__(self):
        return f"{self.text}@{self.line}"


def tokens(source):
    """The tokens of `source` without comments, preprocessor lines and the
    contents of literals (a literal becomes the token `"` or `'`)."""
    out = []
    i, line, n = 0, 1, len(source)
    at_line_start = True
    while i < n:
        c = source[i]
        if c == "\n":
            line += 1
            i += 1
            at_line_start = True
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if c == "#" and at_line_start:
            # A directive, with its continuation lines.
            while i < n and source[i] != "\n":
                if source[i] == "\\" and i + 1 < n and source[i + 1] == "\n":
                    line += 1
                    i += 1
                i += 1
            continue
        at_line_start = False
        if source.startswith("//", i):
            while i < n and source[i] != "\n":
                i += 1
            continue
        if source.startswith("/*", i):
            end = source.find("*/", i + 2)
            end = n if end < 0 else end + 2
            line += source.count("\n", i, end)
            i = end
            continue
        ident = _IDENT.match(source, i)
        if ident:
            word = ident.group(0)
            j = ident.end()
            if word in _STRING_PREFIXES and j < n and source[j] in "\"'":
                i = j
                if word.endswith("R") and source[j] == '"':
                    i, line = _raw_string(source, i, line)
                    out.append(Token('"', line))
                    continue
                continue  # the literal itself is read next
            out.append(Token(word, line))
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and source[i + 1].isdigit()):
            number = _NUMBER.match(source, i)
            out.append(Token("0", line))
            i = number.end()
            continue
        if c in "\"'":
            start_line = line
            j = i + 1
            while j < n and source[j] != c:
                if source[j] == "\\":
                    j += 1
                elif source[j] == "\n":
                    line += 1
                j += 1
            out.append(Token(c, start_line))
            i = j + 1
            continue
        for p in _PUNCTUATORS:
            if source.startswith(p, i):
                out.append(Token(p, line))
                i += len(p)
                break
        else:
            out.append(Token(c, line))
            i += 1
    return out


def _raw_string(source, i, line):
    # `i` is at the opening quote of R"delim( ... )delim".
    open_paren = source.find("(", i)
    delimiter = source[i + 1:open_paren]
    end = source.find(")" + delimiter + '"', open_paren)
    end = len(source) if end < 0 else end + len(delimiter) + 2
    line += source.count("\n", i, end)
    return end, line


# A `{` after one of these opens a block (or a lambda's body), not a braced
# initialiser.
_BLOCK_AFTER = {")", ";", "{", "}", "else", "do", "try", ":", "mutable", "noexcept", "const", "override", "final",
                "namespace", "]"}
_DECLARATION_WORDS = {"namespace", "struct", "class", "enum", "union"}


def _lambda_return_type(toks, brace):
    """True when the `{` at `brace` follows a trailing return type `) -> T`."""
    angle = 0
    k = brace - 1
    while k >= 0:
        t = toks[k].text
        if t == ">":
            angle += 1
        elif t == "<":
            angle -= 1
        elif t == "->" and angle == 0:
            return k > 0 and toks[k - 1].text in (")", "mutable", "noexcept", "const")
        elif angle == 0 and not (_IDENT.fullmatch(t) or t in ("::", "*", "&", "&&")):
            return False
        elif angle > 0 and t in (";", "{", "}"):
            return False
        k -= 1
    return False


def _opens_block(toks, brace, statement_start, before):
    prev = toks[before].text if before >= 0 else ";"
    if prev in _BLOCK_AFTER:
        return True
    return statement_start < brace and toks[statement_start].text in _DECLARATION_WORDS | {"template"}


class Statement:
    """One statement's own tokens: what nested braces hold is left out, each
    brace pair standing as a single `{}` token with its kind ("block",
    "lambda" or "init")."""

    __slots__ = ("items",)

    def __init__(self):
        self.items = []  # (Token, kind or None)


def _after_decltype(toks, close):
    """True when the `)` at `close` ends `decltype(...)`: braces after it
    make a value of that type."""
    level = 0
    for k in range(close, -1, -1):
        t = toks[k].text
        if t == ")":
            level += 1
        elif t == "(":
            level -= 1
            if level == 0:
                return k > 0 and toks[k - 1].text == "decltype"
    return False


# Words after which `[` opens a lambda, not a subscript or an array's bound.
_KEYWORDS_BEFORE_VALUE = {"return", "co_return", "co_yield", "co_await", "throw", "case", "and", "or", "not",
                          "else", "do", "new", "delete", "sizeof", "decltype"}


def _opening(toks, close, opener):
    """The index of the bracket that the closer at `close` closes."""
    closer = toks[close].text
    level = 0
    for k in range(close, -1, -1):
        t = toks[k].text
        if t == closer:
            level += 1
        elif t == opener:
            level -= 1
            if level == 0:
                return k
    return 0


def _before_attributes(toks, at):
    """The index of the token before `at`, past any attributes
    (`[[maybe_unused]]`) between them."""
    k = at - 1
    while k >= 1 and toks[k].text == "]" and toks[k - 1].text == "]":
        inner = _opening(toks, k - 1, "[")
        if inner < 1 or toks[inner - 1].text != "[":
            break
        k = inner - 2
    return k


def _array_bound(toks, close):
    """True when the `]` at `close` ends an array's bound (`x[2]`,
    `x[2][3]`, `x[]`) rather than a lambda's captures."""
    before = _opening(toks, close, "[") - 1
    if before < 0:
        return False
    t = toks[before].text
    if t == "]":
        return _array_bound(toks, before)
    return bool(_IDENT.fullmatch(t)) and t not in _KEYWORDS_BEFORE_VALUE


def _brace_kind(toks, brace, depth, statement_start, outer_kind):
    before = _before_attributes(toks, brace)
    prev = toks[before].text if before >= 0 else ";"
    # Braces right after an initialiser's own brace or comma are a member's
    # initialiser, whatever the words before the outer braces.
    if outer_kind == "init" and prev in ("{", ","):
        return "init"
    if prev == "]" and _array_bound(toks, before):
        return "init"
    if prev in ("]", "mutable", "noexcept") or _lambda_return_type(toks, brace):
        return "lambda"
    if prev == ")":
        if _after_decltype(toks, before):
            return "init"
        return "block" if depth == 0 else "lambda"
    if depth == 0 and _opens_block(toks, brace, statement_start, before):
        return "block"
    return "init"


def statements(toks):
    """Splits the tokens into statements, what blocks and lambda bodies hold
    into statements of their own. A block's closing brace also ends the
    statement that holds it (`if (...) {...}`); a lambda's does not. An
    initialiser's braces stay in the statement that holds them, as the
    tokens `{` (of kind "init") and `}`, with all they hold."""
    done = []
    # Each open level: [its statement, the paren depth outside it, the index
    # of the token that began its statement, its kind]. An initialiser's
    # level shares the statement of the level that holds it.
    stack = [[Statement(), 0, 0, "block"]]
    depth = 0
    for i, tok in enumerate(toks):
        level = stack[-1]
        t = tok.text
        if t == "{":
            kind = _brace_kind(toks, i, depth, level[2], level[3])
            if kind == "init":
                level[0].items.append((tok, kind))
                stack.append([level[0], depth, level[2], kind])
            else:
                level[0].items.append((Token("{}", tok.line), kind))
                stack.append([Statement(), depth, i + 1, kind])
            depth = 0
            continue
        if t == "}" and len(stack) > 1:
            inner, depth, _, kind = stack.pop()
            outer = stack[-1]
            if kind == "init":
                outer[0] = inner
                inner.items.append((tok, None))
                continue
            if inner.items:
                done.append(inner)
            if kind == "block" and depth == 0:
                done.append(outer[0])
                outer[0] = Statement()
                outer[2] = i + 1
            continue
        if t in ("(", "["):
            depth += 1
        elif t in (")", "]"):
            depth = max(0, depth - 1)
        level[0].items.append((tok, None))
        if t == ";" and depth == 0:
            # Within braces taken for an initialiser, a `;` still ends the
            # statement: the braces were a block after all.
            done.append(level[0])
            fresh = Statement()
            for held in stack:
                if held[0] is level[0]:
                    held[0] = fresh
                    held[2] = i + 1
    for level in stack:
        if level[0].items and level[0] not in done:
            done.append(level[0])
    return done


def _awaited_span(items, at):
    """The indices of the expression awaited by the `co_await` at `at`."""
    k = at + 1
    end = len(items)
    if k < end and items[k][0].text == "(":
        return k, _matching(items, k)
    first = k
    while k < end:
        t = items[k][0].text
        if _IDENT.fullmatch(t) and t not in ("co_await",):
            k += 1
        elif t in ("::", ".", "->"):
            k += 1
        elif t == "<" and k > first:
            close = _matching_angle(items, k)
            if close is None:
                break
            k = close + 1
        elif t in ("(", "[", "{"):
            k = _matching(items, k) + 1
        elif t == "{}":
            k += 1
        else:
            break
    return first, k - 1


_CLOSERS = {"(": ")", "[": "]", "{": "}"}


def _matching(items, k):
    opener = items[k][0].text
    closer = _CLOSERS[opener]
    level = 0
    for j in range(k, len(items)):
        t = items[j][0].text
        if t == opener:
            level += 1
        elif t == closer:
            level -= 1
            if level == 0:
                return j
    return len(items) - 1


def _matching_angle(items, k):
    level = 0
    for j in range(k, len(items)):
        t = items[j][0].text
        if t == "<":
            level += 1
        elif t == ">":
            level -= 1
            if level == 0:
                return j
        elif t in (";", "{}", "{", "&&", "||"):
            return None
    return None


_OPERAND_ENDS = {",", ";", "?", ":", "=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="}


def findings(statement):
    items = statement.items
    texts = [tok.text for tok, _ in items]
    out = []
    awaits = [k for k, t in enumerate(texts) if t == "co_await"]
    if not awaits:
        return out
    if "?" in texts:
        out.append((items[texts.index("?")][0].line, "conditional",
                    "a statement that holds both ? and co_await"))
    for k, t in enumerate(texts):
        if t in ("&&", "||", "and", "or"):
            d = 0
            for j in range(k + 1, len(texts)):
                u = texts[j]
                if u in ("(", "[", "{"):
                    d += 1
                elif u in (")", "]", "}"):
                    d -= 1
                    if d < 0:
                        break
                elif d == 0 and u in _OPERAND_ENDS:
                    break
                if u == "co_await":
                    out.append((items[j][0].line, "operand", f"co_await in the right operand of {t}"))
                    break
    for at in awaits:
        first, last = _awaited_span(items, at)
        for j in range(first, last + 1):
            if items[j][1] == "init":
                out.append((items[j][0].line, "braced", "a braced temporary among an awaited call's arguments"))
                break
    # A co_await inside an initialiser's braces or a type's parentheses: one
    # of the brackets open around it, counting back, is a brace of kind
    # "init" or the parentheses that construct a value of a type.
    for at in awaits:
        level = 0
        for j in range(at - 1, -1, -1):
            u = texts[j]
            if u in ("}", ")", "]"):
                level += 1
            elif u in ("{", "(", "["):
                if level > 0:
                    level -= 1
                elif u == "{" and items[j][1] == "init":
                    out.append((items[at][0].line, "aggregate", "co_await inside an initialiser's braces"))
                    break
                elif u == "(" and _constructs(texts, j):
                    out.append((items[at][0].line, "aggregate", "co_await inside a type's parentheses"))
                    break
    return out


def _type_name(text):
    """A name written as our types are (UpperCamelCase), not as a macro
    (UPPER_CASE) or a function (snake_case)."""
    return bool(_IDENT.fullmatch(text)) and text[0].isupper() and any(c.islower() for c in text)


def _constructs(texts, paren):
    """True when the `(` at `paren` makes a value of a type, which may be an
    aggregate (`End(false, …)`, `std::pair<A, B>(…)`, `Pair p(…)`):
    g++ 12 destroys the other members of a parenthesised aggregate twice as
    it does a braced one's."""
    k = paren - 1
    if k >= 0 and texts[k] == ">":
        level = 0
        while k >= 0:
            if texts[k] == ">":
                level += 1
            elif texts[k] == "<":
                level -= 1
                if level == 0:
                    break
            elif texts[k] in (";", "{", "}", "(", ")"):
                return False
            k -= 1
        k -= 1
    if k < 0:
        return False
    if _type_name(texts[k]):
        return k == 0 or texts[k - 1] not in (".", "->")
    # A declaration that names its variable: `Pair p(…)`.
    return (bool(_IDENT.fullmatch(texts[k])) and k > 0 and _type_name(texts[k - 1])
            and (k < 2 or texts[k - 2] not in (".", "->", "::")))


def scan_text(source):
    """Every finding in one file's text, as (line, shape, what)."""
    out = []
    for statement in statements(tokens(source)):
        out.extend(findings(statement))
    return sorted(set(out))


def sources(root):
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders
                               if d not in SKIPPED_FOLDERS and not d.startswith("build")
                               and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = argv[1:] or list(sources(root))
    status = 0
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        shown = os.path.relpath(path, root) if not argv[1:] else path
        for line, shape, what in scan_text(text):
            print(f"{shown}:{line}: {shape}: {what}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
