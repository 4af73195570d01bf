// Log lines of face tracking. Five loggers (indexes 0 to 4) live from first use
// to process exit; face tracking writes through index 0. A line reaches every
// sink of its logger whose level test passes; with no sink, lines are dropped.
#pragma once

#include <functional>
#include <string>

class Logger {
 public:
  using Sink = std::function<void(int level, const std::string& text)>;

  static Logger& get_logger(int index);

  // Passes `text` to every sink when the logger's level is below `level`.
  void log(int level, const std::string& text);
  void set_level(int level);
  int add_process(Sink sink);

  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  struct Impl;
  Impl* impl_;
};

// Formats printf-style and logs through logger `index` at `level`; a format that
// formats to nothing logs nothing.
void logger(int index, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
