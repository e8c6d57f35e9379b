#!/usr/bin/env python3
"""The coroutine shape scanner against the shapes it must refuse and the
ones it must let through."""

import os
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import coroutine_shapes  # noqa: E402


def shapes(body):
    return [shape for _, shape, _ in coroutine_shapes.scan_text(body)]


# (name, source, the shapes found)
CASES = [
    # The conditional operator and a co_await in one statement.
    ("conditional between awaits", "x = c ? co_await a() : co_await b();", ["conditional"]),
    ("conditional in an awaited argument", "co_await f(c ? p : nullptr);", ["conditional"]),
    ("await in the condition", "if (co_await f() ? a : b) g();", ["conditional"]),
    ("conditional in the if's own statement", "if (auto e = co_await f()) error = error ? error : e;",
     ["conditional"]),
    ("conditional over lines", "co_return co_await ended(\n    grant\n    ? A : B);", ["conditional"]),
    ("conditional after a braced value", "x = co_await f(Foo{1}) ? a : b;", ["braced", "conditional"]),
    ("conditional in an awaiting lambda", "auto l = [&]() -> Task<int> { co_return c ? co_await a : 0; };",
     ["conditional"]),
    ("choice named first", "const auto why = c ? A : B;\nco_await note(why);", []),
    ("? in a string", 'co_await f("why?");', []),
    ("? in a char", "co_await f('?');", []),
    ("? in a raw string", 'co_await f(R"x(a ? b : c)x");', []),
    ("? in comments", "co_await f(); // a ? b\n/* c ? d */ co_await g();", []),
    ("conditional in a lambda's own statement", "co_await run([&] { return c ? a : b; });", []),
    ("conditional in a block before", "if (c ? a : b) {\n  x();\n}\nco_await f();", []),
    ("conditional in an initialiser list", "Foo x{c ? a : b};\nco_await f(x);", []),
    ("digit separators", "co_await f(1'000, 'a');\nint y = c ? 1'0 : 2;", []),
    ("conditional in a directive", "#define X(c) (c ? co_await a : b)\nco_await f();", []),
    # A co_await in the right operand of && or ||.
    ("await after &&", "if (a && co_await f()) g();", ["operand"]),
    ("negated await after ||", "if (!a || !co_await f(x)) co_return;", ["operand"]),
    ("await in a call after &&", "bool ok = a && g(co_await f());", ["operand"]),
    ("await after and", "if (a and co_await f()) g();", ["operand"]),
    ("awaited race of awaitables", "auto first = co_await (receive() || timer.async_wait(t));", []),
    ("awaited join of awaitables", "auto [a, b] = co_await (read() && std::move(day));", []),
    ("await on the left", "if (co_await f() && a) g();", []),
    ("await after the operand ends", "if (a && b) co_await f();", []),
    ("operand ends at a comma", "co_await f(a && b, co_await g());", []),
    ("rvalue reference", "auto&& x = co_await f();", []),
    ("operand inside a lambda body", "bool ok = a && [&]() -> Task<bool> { co_return true; }();\nco_await f();", []),
    # A braced temporary among an awaited call's arguments.
    ("braced aggregate", "auto t = co_await a.on_push(Response{resp::Status{0, 0, true}});", ["braced"]),
    ("empty braces", "auto r = co_await invoke(\"scan_status\", {});", ["braced"]),
    ("braced error code", "co_await q.async_send(error_code{}, std::move(r), kTuple);", ["braced"]),
    ("braced template value", "co_await f(std::vector<int>{1, 2});", ["braced"]),
    ("braced in a nested call", "co_await f(g(Foo{}));", ["braced"]),
    ("braced in a templated call", "co_await await_shell<Status>(Foo{});", ["braced"]),
    ("named value", "Response end{};\nco_await q.async_send(kEnded, std::move(end), kTuple);", []),
    ("lambda argument", "co_await await_shell<Status>([&](auto done) { views->show(label, done); });", []),
    ("lambda with a return type", "co_await co_spawn(ex, [&]() -> asio::awaitable<void> { co_return; }, t);", []),
    ("mutable lambda", "co_await run([x]() mutable { x(); });", []),
    ("braces outside the awaited call", "auto r = co_await f(x);\nJson j{{\"a\", 1}};", []),
    ("braced result of the awaited call's neighbour", "g(Foo{}, co_await f(x));", []),
    ("awaited member without a call", "auto ex = co_await asio::this_coro::executor;\nFoo y{1};", []),
    ("braces of a decltype value", "co_await send(x, decltype(options){});", ["braced"]),
    ("decltype value named first", "auto none = decltype(options){};\nco_await send(x, none);", []),
    # A co_await inside an initialiser's braces, which belong to the
    # statement that holds them.
    ("await in an aggregate", "co_return End{false, co_await read()};", ["aggregate"]),
    ("await in a declared aggregate", "Foo x{co_await read()};", ["aggregate"]),
    ("await in a designated member", "co_return End{.done = f(co_await read())};", ["aggregate"]),
    ("await in nested braces", "co_return Outer{Inner{co_await read()}, 1};", ["aggregate"]),
    ("conditional with braced awaits", "x = flag ? Foo{co_await read()} : Foo{};", ["conditional", "aggregate"]),
    ("returned conditional with braces", "co_return flag ? std::optional<int>{co_await count()} : std::nullopt;",
     ["conditional", "aggregate"]),
    ("await in braces after &&", "if (ok && Check{co_await probe()}.passed) g();", ["operand", "aggregate"]),
    ("awaited value named before the aggregate", "auto text = co_await read();\nco_return End{false, text};", []),
    ("awaiting lambda inside braces", "Foo f{[&]() -> Task<int> { co_await g(); co_return 1; }};", []),
    ("block braces after a string", 'extern "C" {\nint f();\n}\nx = c ? a : b;\nco_await g();', []),
    # Statements nest: blocks, namespaces, functions.
    ("inside a function body", "namespace n {\nTask<void> f() {\n  if (a && co_await g()) h();\n}\n}", ["operand"]),
    ("inside a class", "struct S {\n  Task<int> f() { co_return c ? co_await a : 1; }\n};", ["conditional"]),
]


# The two shapes of the aggregate rule as a small program: a coroutine that
# returns a value whose members have something to destroy, built with the
# awaited value inside the braces ("end", "conditional") and named first
# ("end-statement", "conditional-statement").
CRASHING_SHAPES = r"""
#include <coroutine>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

template <typename T>
struct Task {
  struct promise_type {
    T value{};
    Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(T v) { value = std::move(v); }
    void unhandled_exception() { std::terminate(); }
  };
  explicit Task(std::coroutine_handle<promise_type> h) : handle(h) {}
  Task(Task&& o) noexcept : handle(std::exchange(o.handle, {})) {}
  ~Task() { if (handle) handle.destroy(); }
  std::coroutine_handle<promise_type> handle;
};

struct Read {
  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  std::string await_resume() const { return std::string(64, 'x'); }
};
Read read() { return {}; }

struct End {
  bool done;
  std::string text;
};
struct Foo {
  std::string text;
};

Task<End> end_shape() { co_return End{false, co_await read()}; }
Task<End> end_statement() {
  auto text = co_await read();
  co_return End{false, std::move(text)};
}
Task<Foo> conditional_shape(bool flag) { co_return flag ? Foo{co_await read()} : Foo{}; }
Task<Foo> conditional_statement(bool flag) {
  if (!flag) co_return Foo{};
  auto text = co_await read();
  co_return Foo{std::move(text)};
}

int main(int argc, char** argv) {
  const std::string which = argc > 1 ? argv[1] : "";
  std::size_t size = 0;
  if (which == "end") size = end_shape().handle.promise().value.text.size();
  else if (which == "end-statement") size = end_statement().handle.promise().value.text.size();
  else if (which == "conditional") size = conditional_shape(true).handle.promise().value.text.size();
  else if (which == "conditional-statement") size = conditional_statement(true).handle.promise().value.text.size();
  else return 2;
  std::printf("%zu\n", size);
  return size == 64 ? 0 : 1;
}
"""


class CoroutineShapes(unittest.TestCase):
    def test_the_crashing_shapes_built(self):
        # The shapes the aggregate rule refuses, built by this compiler: each
        # frees its value twice under g++ 12 (the C library ends it with
        # SIGABRT), while the same coroutine with the awaited value named
        # first returns it whole. The scanner finds both shapes in the
        # program, and only them.
        lines = CRASHING_SHAPES.split("\n")
        found = {(lines[line - 1].split("(")[0], shape) for line, shape, _ in coroutine_shapes.scan_text(CRASHING_SHAPES)}
        self.assertEqual(found, {("Task<End> end_shape", "aggregate"), ("Task<Foo> conditional_shape", "aggregate"),
                                 ("Task<Foo> conditional_shape", "conditional")})
        version = subprocess.run(["g++", "-dumpversion"], capture_output=True, text=True, check=True).stdout
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "shapes.cpp")
            program = os.path.join(folder, "shapes")
            with open(source, "w", encoding="utf-8") as f:
                f.write(CRASHING_SHAPES)
            subprocess.run(["g++", "-std=c++2b", "-O2", source, "-o", program], check=True)
            for shape in ("end", "conditional"):
                with self.subTest(shape):
                    run = subprocess.run([program, shape], capture_output=True, text=True, timeout=60)
                    if version.split(".")[0] == "12":
                        self.assertEqual(run.returncode, -signal.SIGABRT, run.stdout + run.stderr)
                        self.assertRegex(run.stderr, r"free\(\): (double free|invalid pointer)")
                    elif run.returncode == 0:
                        print(f"note: g++ {version.strip()} builds the {shape} shape soundly", file=sys.stderr)
                with self.subTest(shape + " named first"):
                    run = subprocess.run([program, shape + "-statement"], capture_output=True, text=True, timeout=60)
                    self.assertEqual((run.returncode, run.stdout), (0, "64\n"), run.stderr)

    def test_the_table(self):
        for name, source, want in CASES:
            with self.subTest(name):
                self.assertEqual(sorted(shapes(source)), sorted(want), source)

    def test_the_line_of_a_finding(self):
        found = coroutine_shapes.scan_text("int a;\n/* x\n y */\nstd::string s = R\"(\n)\";\nif (a && co_await f()) b();\n")
        self.assertEqual([(line, shape) for line, shape, _ in found], [(6, "operand")])

    def test_files_of_the_tree(self):
        # third_party and build folders are not ours to mend.
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        listed = [os.path.relpath(p, root) for p in coroutine_shapes.sources(root)]
        self.assertTrue(any(p.startswith("desktop" + os.sep) for p in listed))
        self.assertFalse(any(p.startswith("third_party" + os.sep) for p in listed))
        self.assertFalse(any(p.split(os.sep)[0].startswith("build") for p in listed))


if __name__ == "__main__":
    unittest.main()
