// The six life-graph commands of the line protocol (`begin`, `apply`,
// `checkpoint`, `activate`, `read`, `enqueue`): each hands its decoded
// fields to one replica operation unchanged and wraps the outcome in the
// command's fixed result object.
#pragma once

#include "protocol/handlers.h"

namespace ostrel::worker {

void register_life_graph(Handlers& handlers);

}  // namespace ostrel::worker
