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
  // Whether a line of that level reaches a sink now: the level test passes and the
  // logger has a sink. Lets a caller skip building a line nobody receives.
  bool accepts(int level);
  void set_level(int level);
  // Adds a sink for the rest of the process; 0.
  int add_process(Sink sink);
  // Adds a sink that `remove_process` takes out again: a positive token.
  int add_removable_process(Sink sink);
  // Removes the sink of that token (nothing for an unknown token). Once it
  // returns, the sink is not called any more, also not by a line being logged on
  // another thread at that moment.
  void remove_process(int token);

  // A sink of one logger for the life of this object: for callers whose sink
  // captures locals.
  class ScopedSink {
   public:
    ScopedSink(int index, Sink sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

   private:
    Logger& logger_;
    int token_;
  };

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
