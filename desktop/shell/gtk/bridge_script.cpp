#include "desktop/shell/gtk/bridge_script.h"

namespace ostrel::gtk_shell {

namespace {

constexpr char kTemplate[] = R"((function () {
  'use strict';
  if (window.__OSTREL__) return;
  var token = '@TOKEN@';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.ostrel;
  var listeners = new Map();
  var nextId = 1;
  function invoke(command, args) {
    if (!handler) return Promise.reject('The desktop bridge is not available.');
    return handler.postMessage({ token: token, command: String(command), args: args === undefined ? {} : args })
      .catch(function (error) { throw (error && typeof error.message === 'string') ? error.message : error; });
  }
  function listen(event, callback) {
    var id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    return Promise.resolve(function () {
      var forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    });
  }
  function dispatch(event, payload) {
    var forEvent = listeners.get(event);
    if (!forEvent) return;
    forEvent.forEach(function (callback, id) {
      try { callback({ event: event, id: id, payload: payload }); } catch (error) { console.error(error); }
    });
  }
  // A link meant for a new window (target _blank, or Ctrl or Shift held)
  // opens in the default browser, once the page's own handlers have let the
  // click through; the opener's address scope decides what may go out.
  var outside = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var start = event.target instanceof Element ? event.target : null;
    var anchor = start && start.closest('a[href]');
    if (!anchor) return;
    if (anchor.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    var href = typeof anchor.href === 'string' ? anchor.href : anchor.href && anchor.href.baseVal;
    var address;
    try { address = new URL(href, document.baseURI); } catch (error) { return; }
    if (outside.indexOf(address.protocol) < 0) return;
    event.preventDefault();
    invoke('plugin:opener|open_url', { url: address.href }).catch(function (error) { console.error(error); });
  });
  Object.defineProperty(window, '__OSTREL__', {
    value: Object.freeze({ invoke: invoke, listen: listen, __dispatch: dispatch }),
    writable: false,
    configurable: false
  });
})();
)";

}  // namespace

std::string bridge_script(const std::string& token) {
  std::string script = kTemplate;
  script.replace(script.find("@TOKEN@"), 7, token);
  return script;
}

}  // namespace ostrel::gtk_shell
