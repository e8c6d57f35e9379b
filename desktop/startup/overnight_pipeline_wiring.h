// The overnight pipeline's reach into the calendar and replies wings: the
// calendar window of a range (refreshed from the account, else the saved
// one) and the frontier runtime's briefing turn.
#pragma once

#include "desktop/assistant/overnight_pipeline/pipeline_services.h"

namespace ostrel::app {

void fill_pipeline_services(overnight::pipeline::PipelineServices& services);

}  // namespace ostrel::app
