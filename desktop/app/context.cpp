#include "desktop/app/context.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <pthread.h>

namespace ostrel::app {

namespace {

// A small page of the program's own, shown until the full interface is
// embedded: it greets through the command bridge.
constexpr char kIndexHtml[] = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Ostrel</title>
<link rel="stylesheet" href="/index.css">
</head>
<body>
<main>
<h1>Ostrel</h1>
<p id="greeting">Connecting…</p>
</main>
<script src="/index.js"></script>
</body>
</html>
)";

constexpr char kIndexCss[] = R"(body { background: #101114; color: #e8e8ea; font: 16px system-ui, sans-serif; margin: 0; }
main { padding: 48px; }
h1 { font-weight: 600; margin: 0 0 16px; }
)";

constexpr char kIndexJs[] = R"((function () {
  const out = document.getElementById('greeting');
  const bridge = window.__OSTREL__;
  if (!bridge) { out.textContent = 'The desktop bridge is not available.'; document.body.dataset.greeting = 'failed'; return; }
  bridge.invoke('greet', { name: 'Ostrel' }).then(function (text) {
    out.textContent = text;
    document.body.dataset.greeting = 'done';
  }, function (error) {
    out.textContent = String(error);
    document.body.dataset.greeting = 'failed';
  });
})();
)";

constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "object-src 'none'; frame-ancestors 'none'";

struct ContextJob {
  const ContextBuilder* builder;
  std::expected<AppContext, std::string> result = std::unexpected(std::string("the context was not built"));
};

void* run_job(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result = (*job->builder)();
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

}  // namespace

const Asset* AppContext::asset(std::string_view path) const {
  for (const auto& a : assets) {
    if (a.path == path) return &a;
  }
  return nullptr;
}

std::expected<AppContext, std::string> build_context() {
  AppContext context;
  context.identifier = kIdentifier;
  context.product_name = kProductName;
  context.windows.push_back(WindowConfig{.label = "main", .title = kProductName, .url = "index.html",
                                         .width = 1200, .height = 800, .visible = false});
  context.content_security_policy = kContentSecurityPolicy;
  context.assets.push_back({"/index.html", "text/html", kIndexHtml});
  context.assets.push_back({"/index.css", "text/css", kIndexCss});
  context.assets.push_back({"/index.js", "text/javascript", kIndexJs});
  return context;
}

std::expected<AppContext, std::string> build_on_context_thread(const ContextBuilder& builder) {
  ContextJob job{&builder};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_setname_np(thread, "ostrel-context");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

}  // namespace ostrel::app
