#include "desktop/shell/gtk/drawing_road.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <webkit2/webkit2.h>

#include <spdlog/spdlog.h>

namespace ostrel::gtk_shell {

namespace {

// The names Mesa gives its software rasterisers in GL_RENDERER
// ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Software Rasterizer" of
// the old swrast). A GPU driver's name can hold "LLVM" (radeonsi), never
// these.
constexpr std::array<std::string_view, 4> kSoftwareRenderers = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer"};

constexpr EGLint kGlRenderer = 0x1F01;  // GL_RENDERER, without the GL headers

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool has_extension(const char* list, std::string_view name) {
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// The EGL entry points the probe uses, from the library the web engine
// itself links (opened at run time, so that the program needs no EGL of
// its own to build or to start). It stays open: the web engine uses it.
struct Egl {
  decltype(&eglGetProcAddress) get_proc = nullptr;
  decltype(&eglQueryString) query = nullptr;
  decltype(&eglGetDisplay) get_display = nullptr;
  decltype(&eglInitialize) initialize = nullptr;
  decltype(&eglBindAPI) bind_api = nullptr;
  decltype(&eglChooseConfig) choose_config = nullptr;
  decltype(&eglCreateContext) create_context = nullptr;
  decltype(&eglDestroyContext) destroy_context = nullptr;
  decltype(&eglCreatePbufferSurface) create_pbuffer = nullptr;
  decltype(&eglDestroySurface) destroy_surface = nullptr;
  decltype(&eglMakeCurrent) make_current = nullptr;
  decltype(&eglReleaseThread) release_thread = nullptr;

  bool open() {
    void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    auto take = [library](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      return slot != nullptr;
    };
    return take(get_proc, "eglGetProcAddress") && take(query, "eglQueryString") &&
           take(get_display, "eglGetDisplay") && take(initialize, "eglInitialize") &&
           take(bind_api, "eglBindAPI") &&
           take(choose_config, "eglChooseConfig") && take(create_context, "eglCreateContext") &&
           take(destroy_context, "eglDestroyContext") && take(create_pbuffer, "eglCreatePbufferSurface") &&
           take(destroy_surface, "eglDestroySurface") && take(make_current, "eglMakeCurrent") &&
           take(release_thread, "eglReleaseThread");
  }
};

// The probe's answer, shared by its thread and the first web view. Made
// once and never destroyed: a probe still running as the process ends finds
// it in place.
struct Probe {
  std::mutex lock;
  std::condition_variable answered;
  bool started = false;
  bool done = false;
  std::optional<std::string> renderer;
  std::string why;
};

Probe& probe() {
  static Probe* kept = new Probe;
  return *kept;
}

// Makes an OpenGL ES context current without a window and reads its
// renderer.
std::optional<std::string> ask_renderer(std::string& why) {
  Egl egl;
  if (!egl.open()) {
    why = "no EGL library";
    return std::nullopt;
  }
  EGLDisplay display = EGL_NO_DISPLAY;
  if (has_extension(egl.query(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
    auto platform = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(egl.get_proc("eglGetPlatformDisplayEXT"));
    if (platform != nullptr) display = platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) display = egl.get_display(EGL_DEFAULT_DISPLAY);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !egl.initialize(display, &major, &minor)) {
    why = "no EGL display";
    return std::nullopt;
  }
  std::optional<std::string> renderer;
  const char* extensions = egl.query(display, EGL_EXTENSIONS);
  EGLConfig config = EGL_NO_CONFIG_KHR;
  bool configured = has_extension(extensions, "EGL_KHR_no_config_context");
  if (!configured) {
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_NONE};
    EGLint found = 0;
    configured = egl.choose_config(display, wanted, &config, 1, &found) && found == 1;
  }
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  if (configured && egl.bind_api(EGL_OPENGL_ES_API)) {
    context = egl.create_context(display, config, EGL_NO_CONTEXT, version);
  }
  if (context != EGL_NO_CONTEXT && !has_extension(extensions, "EGL_KHR_surfaceless_context") &&
      config != EGL_NO_CONFIG_KHR) {
    const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = egl.create_pbuffer(display, config, size);
  }
  if (context == EGL_NO_CONTEXT) {
    why = "no OpenGL context";
  } else if (!egl.make_current(display, surface, surface, context)) {
    why = "the OpenGL context cannot be made current";
  } else {
    using GetString = const unsigned char* (*)(EGLint);
    auto get_string = reinterpret_cast<GetString>(egl.get_proc("glGetString"));
    const unsigned char* name = get_string ? get_string(kGlRenderer) : nullptr;
    if (name != nullptr) {
      renderer = std::string(reinterpret_cast<const char*>(name));
    } else {
      why = "OpenGL names no renderer";
    }
    egl.make_current(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) egl.destroy_surface(display, surface);
  if (context != EGL_NO_CONTEXT) egl.destroy_context(display, context);
  // The display is not ended: EGL displays are shared within a process and
  // their ending is not counted, so ending it could pull it from under the
  // web engine's own use; and Mesa unloads its driver at the end, leaving
  // the driver's one-time allocations behind as leaks.
  egl.release_thread();
  return renderer;
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  const std::string name = lowered(renderer);
  return std::any_of(kSoftwareRenderers.begin(), kSoftwareRenderers.end(),
                     [&name](std::string_view soft) { return name.find(soft) != std::string::npos; });
}

DrawingRoad road_for(const std::optional<std::string>& renderer) {
  return renderer && !is_software_renderer(*renderer) ? DrawingRoad::Accelerated : DrawingRoad::Software;
}

std::optional<std::string> probe_gl_renderer(std::string& why) { return ask_renderer(why); }

// Mesa's switch for its shader cache.
constexpr const char* kShaderCacheOff = "MESA_SHADER_CACHE_DISABLE";

bool drawing_probe_ended(std::chrono::milliseconds wait) {
  Probe& p = probe();
  std::unique_lock guard(p.lock);
  if (!p.started) return true;
  return p.answered.wait_for(guard, wait, [&p] { return p.done; });
}

void start_drawing_probe() {
  Probe& p = probe();
  {
    std::lock_guard guard(p.lock);
    if (p.started) return;
    p.started = true;
  }
  // Mesa makes a cache of compiled shaders in the home, open to others,
  // as soon as a display is set up. The probe compiles no shader, so it
  // asks for no cache, and the program's own drawing (the web engine's
  // processes, started once the probe has answered) keeps the owner's
  // setting.
  const bool cache_off_here =
      ::getenv(kShaderCacheOff) == nullptr && ::setenv(kShaderCacheOff, "true", 0) == 0;
  std::thread([cache_off_here] {
    std::string why;
    std::optional<std::string> renderer = ask_renderer(why);
    if (cache_off_here) ::unsetenv(kShaderCacheOff);
    Probe& p = probe();
    std::lock_guard guard(p.lock);
    p.renderer = std::move(renderer);
    p.why = std::move(why);
    p.done = true;
    p.answered.notify_all();
  }).detach();
}

DrawingRoad drawing_road() {
  static const DrawingRoad road = [] {
    start_drawing_probe();
    Probe& p = probe();
    std::unique_lock guard(p.lock);
    const bool answered = p.answered.wait_for(guard, kProbeWait, [&p] { return p.done; });
    if (!answered) {
      spdlog::warn("OpenGL did not answer within {} ms: the pages are drawn without hardware acceleration",
                   kProbeWait.count());
      return DrawingRoad::Software;
    }
    const DrawingRoad chosen = road_for(p.renderer);
    if (!p.renderer) {
      spdlog::info("no OpenGL here ({}): the pages are drawn without hardware acceleration", p.why);
    } else if (chosen == DrawingRoad::Software) {
      spdlog::info("the only OpenGL here is a software one ({}): the pages are drawn without hardware acceleration",
                   *p.renderer);
    } else {
      spdlog::info("OpenGL renderer {}: the pages are drawn with hardware acceleration", *p.renderer);
    }
    return chosen;
  }();
  return road;
}

void choose_drawing(WebKitWebView* view) {
  if (drawing_road() != DrawingRoad::Software) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

bool draws_without_acceleration(WebKitWebView* view) {
  return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view)) ==
         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace ostrel::gtk_shell
