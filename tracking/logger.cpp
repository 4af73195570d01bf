#include "tracking/logger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

struct Logger::Impl {
  int level = -1;
  std::mutex mutex;  // sinks may be added while other threads log
  std::vector<Sink> sinks;
};

Logger::Logger() : impl_(new Impl) {}
Logger::~Logger() { delete impl_; }

Logger& Logger::get_logger(int index) {
  static Logger loggers[5];
  if (index < 0 || index > 4) index = 0;
  return loggers[index];
}

void Logger::log(int level, const std::string& text) {
  std::vector<Sink> sinks;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!(impl_->level < level)) return;
    sinks = impl_->sinks;
  }
  for (const Sink& sink : sinks) sink(level, text);
}

void Logger::set_level(int level) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->level = level;
}

int Logger::add_process(Sink sink) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->sinks.push_back(std::move(sink));
  return 0;
}

void logger(int index, int level, const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::string text(static_cast<size_t>(length), '\0');
    vsnprintf(&text[0], text.size() + 1, format, args);
    Logger::get_logger(index).log(level, text);
  }
  va_end(args);
}
