#include "desktop/shell/shared_web_scripts.h"

#include "core/json.h"
#include "desktop/shell/shared_web_reports.h"

namespace ostrel::shared_web {

namespace {

// The loading screen: the mark centred on the dark background with a
// pulsing glow in the accent colour, a compact variant for small views, and
// no animation when the system asks for reduced motion.
constexpr char kSplashStyle[] =
    "#__ostrel_session_splash.ostrel-loading{position:fixed;inset:0;z-index:2147483647;visibility:visible;"
    "display:flex;align-items:center;justify-content:center;background:#050505;margin:0;padding:0}"
    "#__ostrel_session_splash .ostrel-loading-mark{position:relative;width:72px;height:72px;display:flex;"
    "align-items:center;justify-content:center;border-radius:22px}"
    "#__ostrel_session_splash .ostrel-loading-mark::before{content:'';position:absolute;inset:-18px;"
    "border-radius:36px;background:radial-gradient(circle,rgba(124,140,255,.45) 0%,rgba(124,140,255,0) 70%);"
    "animation:ostrel-loading-pulse 2.4s ease-in-out infinite}"
    "#__ostrel_session_splash .ostrel-loading-mark svg{position:relative;width:56px;height:56px}"
    "@keyframes ostrel-loading-pulse{0%,100%{opacity:.35;transform:scale(.92)}50%{opacity:1;transform:scale(1.06)}}"
    "@media (max-width:360px),(max-height:360px){#__ostrel_session_splash .ostrel-loading-mark{width:48px;"
    "height:48px}#__ostrel_session_splash .ostrel-loading-mark svg{width:36px;height:36px}}"
    "@media (prefers-reduced-motion:reduce){#__ostrel_session_splash .ostrel-loading-mark::before{animation:none;"
    "opacity:.7}}";

// The product mark: a face with two round eyes.
constexpr char kMark[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\" aria-hidden=\"true\" focusable=\"false\">"
    "<path fill=\"#f4f4f6\" fill-rule=\"evenodd\" d=\"M32 6C17.6 6 8 16.4 8 31s9.6 27 24 27 24-12.4 24-27S46.4 6 32 6z"
    "M23 26a5 5 0 1 1 0 10a5 5 0 0 1 0-10zM41 26a5 5 0 1 1 0 10a5 5 0 0 1 0-10z\"/></svg>";

std::string literal(std::string_view text) { return json::dump(json::Json(std::string(text))); }

}  // namespace

std::string presentation_script(std::string_view origin) {
  return "(function (origin) {\n"
         "  if (window.location.origin !== origin) return;\n"
         "  function apply(root) {\n"
         "    root.dataset.ostrelDesktop = 'true';\n"
         "    if (document.getElementById('__ostrel_desktop_chrome')) return;\n"
         "    var style = document.createElement('style');\n"
         "    style.id = '__ostrel_desktop_chrome';\n"
         "    style.textContent = ':root{--ostrel-mobile-nav-height:0px !important;"
         "--ostrel-agent-pill-clearance:0px !important}"
         "[data-ostrel-mobile-nav],[data-ostrel-agent-pill]{display:none !important}';\n"
         "    (document.head || root).appendChild(style);\n"
         "  }\n"
         "  if (document.documentElement) { apply(document.documentElement); return; }\n"
         "  var observer = new MutationObserver(function () {\n"
         "    if (!document.documentElement) return;\n"
         "    observer.disconnect();\n"
         "    apply(document.documentElement);\n"
         "  });\n"
         "  observer.observe(document, { childList: true });\n"
         "})(" + literal(origin) + ");";
}

std::string session_splash_script(std::string_view origin) {
  return "(function (origin, sheet, mark) {\n"
         "  if (window.location.origin !== origin) return;\n"
         "  window.__ostrelShowSplash = function () {\n"
         "    var root = document.documentElement;\n"
         "    if (!root) return false;\n"
         "    if (!document.getElementById('__ostrel_session_gate')) {\n"
         "      var style = document.createElement('style');\n"
         "      style.id = '__ostrel_session_gate';\n"
         "      style.textContent = 'html{visibility:hidden !important;background:#050505 !important}' + sheet;\n"
         "      (document.head || root).appendChild(style);\n"
         "    }\n"
         "    if (!document.getElementById('__ostrel_session_splash')) {\n"
         "      var splash = document.createElement('div');\n"
         "      splash.id = '__ostrel_session_splash';\n"
         "      splash.className = 'ostrel-loading';\n"
         "      splash.setAttribute('role', 'status');\n"
         "      splash.setAttribute('aria-label', 'Loading Ostrel');\n"
         "      splash.style.cssText = 'position:fixed;inset:0;z-index:2147483647;visibility:visible';\n"
         "      var box = document.createElement('div');\n"
         "      box.className = 'ostrel-loading-mark';\n"
         "      box.innerHTML = mark;\n"
         "      splash.appendChild(box);\n"
         "      root.appendChild(splash);\n"
         "    }\n"
         "    return true;\n"
         "  };\n"
         "  if (window.__ostrelShowSplash()) return;\n"
         "  var observer = new MutationObserver(function () {\n"
         "    if (window.__ostrelShowSplash()) observer.disconnect();\n"
         "  });\n"
         "  observer.observe(document, { childList: true });\n"
         "})(" + literal(origin) + ", " + literal(kSplashStyle) + ", " + literal(kMark) + ");";
}

std::string document_ready_script(std::string_view origin) {
  return "(function (origin, channel) {\n"
         "  if (window.location.origin !== origin) return;\n"
         "  function signal() {\n"
         "    try { window.webkit.messageHandlers[channel].postMessage({ kind: 'document-ready' }); } catch (e) {}\n"
         "  }\n"
         "  if (document.readyState === 'loading') {\n"
         "    document.addEventListener('DOMContentLoaded', signal, { once: true });\n"
         "  } else {\n"
         "    signal();\n"
         "  }\n"
         "})(" + literal(origin) + ", " + literal(kReportChannel) + ");";
}

}  // namespace ostrel::shared_web
