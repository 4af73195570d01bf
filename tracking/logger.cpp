#include "tracking/logger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

struct Logger::Impl {
  struct Entry {
    int token;  // 0: never removed
    Sink sink;
  };
  int level = -1;
  // Sinks are called under this lock, so that a removed sink is never called
  // afterwards; recursive, so that a sink may log itself.
  std::recursive_mutex mutex;
  std::vector<Entry> sinks;
  int next_token = 1;
};

Logger::Logger() : impl_(new Impl) {}
Logger::~Logger() { delete impl_; }

Logger& Logger::get_logger(int index) {
  static Logger loggers[5];
  if (index < 0 || index > 4) index = 0;
  return loggers[index];
}

void Logger::log(int level, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  if (!(impl_->level < level)) return;
  // A copy: a sink may add or remove sinks while the list is walked.
  const std::vector<Impl::Entry> sinks = impl_->sinks;
  for (const Impl::Entry& entry : sinks) entry.sink(level, text);
}

bool Logger::accepts(int level) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  return impl_->level < level && !impl_->sinks.empty();
}

void Logger::set_level(int level) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->level = level;
}

int Logger::add_process(Sink sink) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  impl_->sinks.push_back({0, std::move(sink)});
  return 0;
}

int Logger::add_removable_process(Sink sink) {
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  const int token = impl_->next_token++;
  impl_->sinks.push_back({token, std::move(sink)});
  return token;
}

void Logger::remove_process(int token) {
  if (token <= 0) return;
  std::lock_guard<std::recursive_mutex> lock(impl_->mutex);
  auto& sinks = impl_->sinks;
  for (auto it = sinks.begin(); it != sinks.end(); ++it) {
    if (it->token == token) {
      sinks.erase(it);
      return;
    }
  }
}

Logger::ScopedSink::ScopedSink(int index, Sink sink)
    : logger_(Logger::get_logger(index)), token_(logger_.add_removable_process(std::move(sink))) {}

Logger::ScopedSink::~ScopedSink() { logger_.remove_process(token_); }

void logger(int index, int level, const char* format, ...) {
  if (format == nullptr) return;
  // Without a sink that takes it the line is dropped: it is not formatted either
  // (no allocation on a tracked frame for its detection lines).
  if (!Logger::get_logger(index).accepts(level)) return;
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
