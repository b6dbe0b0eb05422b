// Inside the pipeline: the seams in effect and its log.
#pragma once

#include <memory>

#include <spdlog/spdlog.h>

#include "vocira/desktop/pipeline.hpp"

namespace vocira_desktop_lib::pipeline {

// A copy of the installed seams, with defaults for the thread helpers.
Seams seams();
std::shared_ptr<spdlog::logger> pipeline_log();

}  // namespace vocira_desktop_lib::pipeline
