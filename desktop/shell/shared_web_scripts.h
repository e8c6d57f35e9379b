// The scripts that the shared account screen runs in its main frame before
// any script of the page, each doing nothing outside the account web app's
// origin:
// - the presentation adjustment: the interface's own sidebar navigates, so
//   the web app's mobile navigation and agent pill are hidden;
// - the loading screen (`session_splash_script`): the document stays
//   hidden under a splash with the program's own mark until the session
//   probe confirms the owner;
// - the document-ready signal: once the document is parsed, the page
//   reports so on the child's message channel (shared_web_reports.h), the
//   cue to run the probe.
//
// The session probe (shared_web_session.h) gives one more signal: once the
// owner is confirmed and the page has drawn its next frames, it reports
// "painted". WebKit runs a page's animation frames only while the view is
// shown and drawing, so the signal says that the page really appeared, not
// only that it loaded.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::shared_web {

std::string presentation_script(std::string_view origin);
std::string session_splash_script(std::string_view origin);
std::string document_ready_script(std::string_view origin);

}  // namespace ostrel::shared_web
