// How the web views draw their pages: with the web engine's hardware
// acceleration, or without it where the only OpenGL is a software one.
//
// Mesa's software rasterisers (llvmpipe, softpipe, swrast) crash now and
// then under the web process's compositing thread, which leaves a blank
// page. Where they are all there is (a private X server, a machine without
// a GPU driver, or no OpenGL at all), every web view of the program is drawn
// without acceleration (WebKit's "never" policy), as a software GL gains
// nothing from it anyway.
//
// What the OpenGL is, is asked once per process by a probe of our own on a
// thread of its own, started before GTK is up: EGL (the library the web
// engine draws through, opened at run time) on Mesa's surfaceless platform
// when it has one, as the web process renders off screen, else on EGL's
// default display; a context made current without a surface, and its
// GL_RENDERER read. The first web view waits for the answer at most
// `kProbeWait`; a probe that has not answered by then, or that finds no EGL,
// no display or no context, chooses the software road: a slow or broken GL
// stack is the one to keep the web engine off.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace ostrel::gtk_shell {

enum class DrawingRoad { Accelerated, Software };

inline constexpr std::chrono::milliseconds kProbeWait{3000};

// Whether a GL_RENDERER string names one of Mesa's software rasterisers.
bool is_software_renderer(std::string_view renderer);

// The road for what the probe found: the renderer's name, or none where no
// OpenGL context could be made (or the probe did not answer).
DrawingRoad road_for(const std::optional<std::string>& renderer);

// The renderer's name, or none (the reason in `why`), asked of EGL as above;
// blocking, for the probe's thread and for tests.
std::optional<std::string> probe_gl_renderer(std::string& why);

// Starts the probe once per process; later calls do nothing.
void start_drawing_probe();

// Whether the probe has ended (or never started), waiting for it at most
// `wait`. Mesa's drivers, which the probe's thread sets up, hold static
// state that the process's exit handlers tear down: a process that ends
// while the probe still runs ends without them.
bool drawing_probe_ended(std::chrono::milliseconds wait);

// The road of this process, decided once (starting the probe when it has not
// started yet, and waiting for it at most `kProbeWait`) and logged once.
DrawingRoad drawing_road();

// Sets the road on a web view's settings before it loads a page.
void choose_drawing(WebKitWebView* view);

// Whether a web view is set to draw without acceleration, for tests.
bool draws_without_acceleration(WebKitWebView* view);

}  // namespace ostrel::gtk_shell
