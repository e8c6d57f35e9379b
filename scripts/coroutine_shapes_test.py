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
    ("await in braces after an initialiser's brace", "Pair p{{co_await read()}, b};", ["aggregate"]),
    ("await in braces after an initialiser's comma", "co_return {a, {co_await read()}};", ["aggregate"]),
    ("await in braces after a brace in a block", "if (x) {\n  Pair p{{co_await read()}, b};\n}", ["aggregate"]),
    ("await in a parenthesised aggregate", "auto e = End(false, co_await read());", ["aggregate"]),
    ("await in a parenthesised declaration", "Pair p(Foo{a}, co_await read());", ["aggregate"]),
    ("await in a parenthesised template", "co_return Outcome<int, Foo>(1, co_await read());", ["aggregate"]),
    ("await in a cast", "auto n = static_cast<int>(co_await count());", []),
    ("await in an array's braces", "std::string x[2]{co_await read(), b};", ["aggregate"]),
    ("await in an array of arrays", "std::string x[2][2]{{co_await read()}, {}};", ["aggregate"]),
    ("await in braces after an attribute", "Pair p [[maybe_unused]] {a, co_await read()};", ["aggregate"]),
    ("await in a call", "auto e = make_end(false, co_await read());", []),
    ("await in a macro", "EXPECT_EQ(co_await read(), \"x\");", []),
    ("await in a member call", "auto e = reader.Next(co_await read());", []),
    ("lambda after its captures", "co_await run([x] { return 1; }, co_await read());", []),
    ("lambda after an attribute", "co_await run([x] [[nodiscard]] { return 1; });", []),
    ("block after an attribute", "if (x) [[likely]] {\n  co_await f();\n}", []),
    ("subscript before a block", "for (auto& e : x[1]) {\n  co_await f(e);\n}", []),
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


# The shapes of the aggregate rule as a small program: coroutines that
# return a text whose holders have something to destroy, each built with the
# awaited value inside an initialiser ("end", "conditional", braces right
# after an initialiser's brace or comma, a parenthesised aggregate, an
# array's braces, braces after an attribute) and with it named first (the
# same name and "-statement"). A second argument makes the awaiter suspend,
# to be resumed from main, instead of being ready.
CRASHING_SHAPES = r"""
#include <coroutine>
#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <utility>

std::deque<std::coroutine_handle<>> suspended;
bool suspending = false;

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

// The value of a task once every suspended coroutine has been resumed.
template <typename T>
T result(Task<T> task) {
  while (!suspended.empty()) {
    auto next = suspended.front();
    suspended.pop_front();
    next.resume();
  }
  return task.handle.promise().value;
}

struct Read {
  bool await_ready() const noexcept { return !suspending; }
  void await_suspend(std::coroutine_handle<> waiting) const { suspended.push_back(waiting); }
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
struct Pair {
  Foo first;
  std::string second;
};
std::string other() { return std::string(64, 'y'); }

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
Task<std::string> after_brace_shape() {
  Pair pair{{co_await read()}, other()};
  co_return pair.first.text;
}
Task<std::string> after_brace_statement() {
  auto text = co_await read();
  Pair pair{{std::move(text)}, other()};
  co_return pair.first.text;
}
Task<std::string> after_comma_shape() {
  Pair pair{{other()}, {co_await read()}};
  co_return pair.second;
}
Task<std::string> after_comma_statement() {
  auto text = co_await read();
  Pair pair{{other()}, {std::move(text)}};
  co_return pair.second;
}
Task<std::string> parenthesised_shape() {
  auto end = End(false, co_await read());
  co_return end.text;
}
Task<std::string> parenthesised_statement() {
  auto text = co_await read();
  auto end = End(false, std::move(text));
  co_return end.text;
}
Task<std::string> array_shape() {
  std::string texts[2]{co_await read(), other()};
  co_return texts[0];
}
Task<std::string> array_statement() {
  auto text = co_await read();
  std::string texts[2]{std::move(text), other()};
  co_return texts[0];
}
Task<std::string> attribute_shape() {
  Pair pair [[maybe_unused]] {{other()}, co_await read()};
  co_return pair.second;
}
Task<std::string> attribute_statement() {
  auto text = co_await read();
  Pair pair [[maybe_unused]] {{other()}, std::move(text)};
  co_return pair.second;
}

std::size_t run(const std::string& which) {
  if (which == "end") return result(end_shape()).text.size();
  if (which == "end-statement") return result(end_statement()).text.size();
  if (which == "conditional") return result(conditional_shape(true)).text.size();
  if (which == "conditional-statement") return result(conditional_statement(true)).text.size();
  if (which == "after-brace") return result(after_brace_shape()).size();
  if (which == "after-brace-statement") return result(after_brace_statement()).size();
  if (which == "after-comma") return result(after_comma_shape()).size();
  if (which == "after-comma-statement") return result(after_comma_statement()).size();
  if (which == "parenthesised") return result(parenthesised_shape()).size();
  if (which == "parenthesised-statement") return result(parenthesised_statement()).size();
  if (which == "array") return result(array_shape()).size();
  if (which == "array-statement") return result(array_statement()).size();
  if (which == "attribute") return result(attribute_shape()).size();
  if (which == "attribute-statement") return result(attribute_statement()).size();
  return 0;
}

int main(int argc, char** argv) {
  suspending = argc > 2;
  std::size_t size = argc > 1 ? run(argv[1]) : 0;
  std::printf("%zu\n", size);
  return size == 64 ? 0 : 1;
}
"""

# (what the program calls the shape, the coroutine the scanner finds it in)
BUILT_SHAPES = [
    ("end", "Task<End> end_shape"),
    ("conditional", "Task<Foo> conditional_shape"),
    ("after-brace", "Task<std::string> after_brace_shape"),
    ("after-comma", "Task<std::string> after_comma_shape"),
    ("parenthesised", "Task<std::string> parenthesised_shape"),
    ("array", "Task<std::string> array_shape"),
    ("attribute", "Task<std::string> attribute_shape"),
]

# The builds each shape runs in: the plain optimised one, where the C
# library sees the second free, and AddressSanitizer's at -O0 and -O2.
BUILDS = [
    ("-O2", ["-O2"]),
    ("AddressSanitizer -O0", ["-O0", "-fsanitize=address"]),
    ("AddressSanitizer -O2", ["-O2", "-fsanitize=address"]),
]


class CoroutineShapes(unittest.TestCase):
    def test_the_crashing_shapes_built(self):
        # The shapes the aggregate rule refuses, built by this compiler: under
        # g++ 12 each frees or reads its value after it was freed, with a
        # ready and with a suspending awaiter (the C library ends the plain
        # build with SIGABRT, AddressSanitizer reports it), while the same
        # coroutine with the awaited value named first returns it whole. The
        # scanner finds each shape in the program, and only them.
        def coroutine(line):
            # The coroutine whose lines hold the finding.
            lines = CRASHING_SHAPES.split("\n")[:line]
            return next(text for text in reversed(lines) if text.startswith("Task<")).split("(")[0]
        found = {(coroutine(line), shape) for line, shape, _ in coroutine_shapes.scan_text(CRASHING_SHAPES)}
        want = {(name, "aggregate") for _, name in BUILT_SHAPES} | {("Task<Foo> conditional_shape", "conditional")}
        self.assertEqual(found, want)
        version = subprocess.run(["g++", "-dumpversion"], capture_output=True, text=True, check=True).stdout
        # The sanitizer's own options, not the sweep's: a report here is
        # what the test expects, never one for the sweep to count.
        environment = {k: v for k, v in os.environ.items() if not k.endswith("SAN_OPTIONS")}
        environment["ASAN_OPTIONS"] = "detect_leaks=0:halt_on_error=1"
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "shapes.cpp")
            with open(source, "w", encoding="utf-8") as f:
                f.write(CRASHING_SHAPES)
            for build, flags in BUILDS:
                program = os.path.join(folder, "shapes" + "".join(flags).replace("-", "_"))
                subprocess.run(["g++", "-std=c++2b", *flags, source, "-o", program], check=True, env=environment)
                sanitized = "-fsanitize=address" in flags
                for shape, _ in BUILT_SHAPES:
                    for awaiter, extra in (("ready", []), ("suspending", ["suspend"])):
                        with self.subTest(build=build, shape=shape, awaiter=awaiter):
                            run = subprocess.run([program, shape, *extra], capture_output=True, text=True,
                                                 timeout=60, env=environment)
                            if version.split(".")[0] != "12":
                                if run.returncode == 0:
                                    print(f"note: g++ {version.strip()} builds the {shape} shape soundly",
                                          file=sys.stderr)
                            elif sanitized:
                                self.assertNotEqual(run.returncode, 0, run.stdout)
                                self.assertRegex(run.stderr, r"AddressSanitizer: (attempting double-free"
                                                             r"|heap-use-after-free)")
                            else:
                                self.assertEqual(run.returncode, -signal.SIGABRT, run.stdout + run.stderr)
                                self.assertRegex(run.stderr, r"free\(\): (double free|invalid pointer)")
                        with self.subTest(build=build, shape=shape + " named first", awaiter=awaiter):
                            run = subprocess.run([program, shape + "-statement", *extra], capture_output=True,
                                                 text=True, timeout=60, env=environment)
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
