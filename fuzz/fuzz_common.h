// Shared by the fuzz targets: the engine's error lines are dropped, not printed.
#pragma once

#include "hilog/log_sink.h"

inline void QuietEngineLog() {
  static const bool quiet = [] {
    vistrel::hilog::SetLogSink([](const vistrel::hilog::LogLine&) {});
    return true;
  }();
  (void)quiet;
}
