#include "desktop/app/context.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <pthread.h>

#include "desktop/app/app_config.h"

namespace ostrel::app {

namespace {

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

std::expected<AppContext, std::string> build_context_from(const AppConfig& config, const WebAssets& assets) {
  auto acl = validate(config);
  if (!acl) return std::unexpected(acl.error());
  AppContext context;
  context.identifier = config.identifier;
  context.product_name = config.product_name;
  context.version = config.version;
  context.windows = config.windows;
  context.content_security_policy = config.content_security_policy;
  context.acl = std::move(*acl);
  context.assets = assets;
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
