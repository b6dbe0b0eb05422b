/*
 * Gives each log target one spdlog logger, whose sink prints to standard output under a filter and
 * copies every line it receives to the live captures. The registry, built on first use, holds the
 * filter and the loggers, and also routes the base library's lines here. Locks are taken in the
 * order registry, captures, single buffer; the sink does not take the registry's lock, so logging
 * cannot deadlock with a filter change.
 */
#include "vocira/core/log.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/sink.h>

#include "vocira/base/log.hpp"

namespace vocira_core::log {

using spdlog::level::level_enum;

namespace detail {
// Owned jointly by a Capture and the list of active captures; the mutex guards the lines, which
// logging threads append while the Capture reads them.
struct CaptureBuffer {
  mutable std::mutex mutex;
  std::vector<Line> lines;
};
}  // namespace detail

namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Level names match in any ASCII case but must be exact: "WARN" is read, "warning" is not.
std::optional<level_enum> parse_level(std::string_view word) {
  std::string lower;
  for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "off") return level_enum::off;
  if (lower == "error") return level_enum::err;
  if (lower == "warn") return level_enum::warn;
  if (lower == "info") return level_enum::info;
  if (lower == "debug") return level_enum::debug;
  if (lower == "trace") return level_enum::trace;
  return std::nullopt;
}

// Every target of this program begins with "vocira"; a bare word that is
// neither a level nor such a prefix is a typo that would silence everything.
bool names_our_targets(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
    if (!word) return false;
  }
  constexpr std::string_view kPrefix = "vocira";
  // A longer name must begin with the prefix, and a shorter one must be a beginning of it:
  // "vocira_core" and "voc" pass, "debgu" does not.
  return name.size() >= kPrefix.size() ? name.substr(0, kPrefix.size()) == kPrefix
                                       : kPrefix.substr(0, name.size()) == name;
}

std::string_view level_name(level_enum level) {
  switch (level) {
    case level_enum::trace: return "TRACE";
    case level_enum::debug: return "DEBUG";
    case level_enum::info: return "INFO ";
    case level_enum::warn: return "WARN ";
    // Covers err and critical alike. The shorter names are padded to five characters so that the
    // columns line up.
    default: return "ERROR";
  }
}

// Every line recorded by the live captures.
struct Captures {
  std::mutex mutex;
  std::vector<std::shared_ptr<detail::CaptureBuffer>> active;
};

// A function-local static is built on first use, so logging works even during the start-up of
// other static objects.
Captures& captures() {
  static Captures instance;
  return instance;
}

std::mutex& stdout_mutex() {
  static std::mutex instance;
  return instance;
}

// The sink of one target: prints what its filter level lets through and
// hands every line to the live captures.
class TargetSink final : public spdlog::sinks::sink {
 public:
  explicit TargetSink(level_enum print_level) : print_level_(print_level) {}

  void set_print_level(level_enum level) { print_level_.store(level); }
  level_enum print_level() const { return print_level_.load(); }

  void log(const spdlog::details::log_msg& msg) override {
    // The message holds views that are valid only during this call, so name and text are copied
    // before being stored.
    const std::string target(msg.logger_name.data(), msg.logger_name.size());
    const std::string message(msg.payload.data(), msg.payload.size());
    {
      std::lock_guard lock(captures().mutex);
      for (const auto& capture : captures().active) {
        std::lock_guard capture_lock(capture->mutex);
        capture->lines.push_back(Line{msg.level, target, message});
      }
    }
    // While a capture listens, the logger passes every level, so the print level has to be tested
    // here again, after the captures have had the line.
    if (msg.level < print_level_.load() || print_level_.load() == level_enum::off) return;
    const auto since_epoch = msg.time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // The part below a full second: 1,234,567 ms gives second 1234 and ".567".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000;
    const std::string line = fmt::format("[{:%Y-%m-%dT%H:%M:%S}.{:03}Z {} {}] {}\n", fmt::gmtime(seconds), millis,
                                         level_name(msg.level), target, message);
    // Each target has its own sink, so a lock shared by them all is needed to keep lines from
    // mixing.
    std::lock_guard lock(stdout_mutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  void flush() override {}
  // The line layout is fixed in log, so patterns and formatters set through spdlog have no effect.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

 private:
  // Atomic because set_filter may change it while other threads are logging.
  std::atomic<level_enum> print_level_;
};

// Keeps the sink under its own type beside the logger, so that its print level can be changed
// later.
struct Entry {
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<TargetSink> sink;
};

// The mutex guards the other fields once the registry is built; apply_level expects the caller to
// hold it.
struct Registry {
  std::mutex mutex;
  std::string filter;
  std::map<std::string, Entry, std::less<>> entries;
  int capture_count = 0;
  // The VOCIRA_LOG value that was set aside, until the first logger reports it.
  std::optional<std::string> not_understood;

  Registry() {
    const char* env = std::getenv("VOCIRA_LOG");
    const std::string_view given = env != nullptr ? trim_ascii(env) : std::string_view();
    // An unset variable and a blank one both select the default filter.
    if (given.empty()) {
      filter = std::string(kDefaultFilter);
    } else if (filter_understood(given)) {
      filter = std::string(given);
    } else {
      filter = std::string(kDefaultFilter);
      // Only stored here: logging the warning now would call registry() again while its static is
      // still being built.
      not_understood = std::string(env);
    }
  }

  // The logger's own level lets everything through while a capture listens.
  void apply_level(const Entry& entry) const {
    entry.logger->set_level(capture_count > 0 ? level_enum::trace : entry.sink->print_level());
  }
};

// Where the lines of the libraries that know only the base library go: the
// logger of their target, under the same filter.
void base_sink(vocira_base::log::Level level, std::string_view target, std::string_view message) {
  using vocira_base::log::Level;
  level_enum to = level_enum::err;
  switch (level) {
    case Level::trace: to = level_enum::trace; break;
    case Level::debug: to = level_enum::debug; break;
    case Level::info: to = level_enum::info; break;
    case Level::warn: to = level_enum::warn; break;
    case Level::error: to = level_enum::err; break;
  }
  // The text is passed as an argument, so braces in it are not read as format fields.
  logger(target)->log(to, "{}", message);
}

Registry& registry() {
  static Registry instance = [] {
    // Done inside the initialiser so that it happens once, however many threads arrive together.
    vocira_base::log::set_sink(&base_sink);
    return Registry();
  }();
  return instance;
}

// The filter's comma-separated directives, trimmed, empty ones left out.
std::vector<std::string_view> directives(std::string_view spec) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The results are views into spec, which must outlive them. "a, ,b" gives "a" and "b".
  while (start <= spec.size()) {
    std::size_t comma = spec.find(',', start);
    if (comma == std::string_view::npos) comma = spec.size();
    const std::string_view directive = trim_ascii(spec.substr(start, comma - start));
    if (!directive.empty()) out.push_back(directive);
    start = comma + 1;
  }
  return out;
}

}  // namespace

// The longest matching name wins over a bare level, whatever their order. With
// "info,vocira_core=debug,vocira_core::log=warn", the target "vocira_core::log" gets warn,
// "vocira_core::json" gets debug and "vocira_base" gets info.
level_enum level_for(std::string_view spec, std::string_view target) {
  std::optional<level_enum> fallback;
  std::optional<level_enum> best;
  std::size_t best_length = 0;
  bool any_directive = false;
  for (const std::string_view directive : directives(spec)) {
    const std::size_t eq = directive.find('=');
    std::string_view name = directive;
    std::optional<level_enum> level = level_enum::trace;  // a bare target means everything
    if (eq != std::string_view::npos) {
      name = trim_ascii(directive.substr(0, eq));
      level = parse_level(trim_ascii(directive.substr(eq + 1)));
      // A directive with an unreadable level is dropped and does not count as given.
      if (!level) continue;
    } else if (auto bare = parse_level(directive)) {
      any_directive = true;
      fallback = bare;
      continue;
    }
    any_directive = true;
    // Names match as plain text beginnings, not by whole segments. Of two equal names the later
    // one wins.
    if (target.substr(0, name.size()) == name && (!best || name.size() >= best_length)) {
      best = level;
      best_length = name.size();
    }
  }
  if (best) return *best;
  if (fallback) return *fallback;
  // Directives that all name other targets silence this one; without any usable directive, errors
  // still show.
  return any_directive ? level_enum::off : level_enum::err;
}

// Stricter than level_for, which skips what it cannot read: one bad directive rejects the whole
// filter. An empty filter is accepted.
bool filter_understood(std::string_view spec) {
  for (const std::string_view directive : directives(spec)) {
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (!parse_level(directive) && !names_our_targets(directive)) return false;
    } else if (!names_our_targets(trim_ascii(directive.substr(0, eq))) ||
               !parse_level(trim_ascii(directive.substr(eq + 1)))) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  Registry& r = registry();
  std::shared_ptr<spdlog::logger> made;
  std::optional<std::string> not_understood;
  {
    std::lock_guard lock(r.mutex);
    // A target keeps its first logger, so callers may hold on to the pointer and still follow
    // filter changes.
    if (const auto it = r.entries.find(target); it != r.entries.end()) return it->second.logger;
    auto sink = std::make_shared<TargetSink>(level_for(r.filter, target));
    made = std::make_shared<spdlog::logger>(std::string(target), sink);
    Entry entry{made, sink};
    r.apply_level(entry);
    r.entries.emplace(std::string(target), entry);
    // Taken out under the lock, so only one call reports it.
    not_understood.swap(r.not_understood);
  }
  if (not_understood) {
    // Runs after the lock is released, because this call takes the same non-recursive mutex.
    logger("vocira_core::log")
        ->warn("VOCIRA_LOG=\"{}\" was not understood; logging with \"{}\"", *not_understood, kDefaultFilter);
  }
  return made;
}

// Creating this logger builds the registry, which reads VOCIRA_LOG and installs the base library's
// sink, and reports a value that was set aside.
void setup() { (void)logger("vocira_core::log"); }

void set_filter(std::string_view spec) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.filter = std::string(spec);
  // Loggers already handed out are adjusted in place; while a capture listens they stay at trace
  // and only the printing changes.
  for (auto& [target, entry] : r.entries) {
    entry.sink->set_print_level(level_for(r.filter, target));
    r.apply_level(entry);
  }
}

Capture::Capture() : impl_(std::make_shared<detail::CaptureBuffer>()) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  {
    std::lock_guard captures_lock(captures().mutex);
    // Listed before the loggers are opened up, so the buffer is ready when the first extra line
    // arrives.
    captures().active.push_back(impl_);
  }
  ++r.capture_count;
  for (const auto& [target, entry] : r.entries) r.apply_level(entry);
}

Capture::~Capture() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  {
    std::lock_guard captures_lock(captures().mutex);
    auto& active = captures().active;
    active.erase(std::remove(active.begin(), active.end(), impl_), active.end());
  }
  --r.capture_count;
  // The loggers return to their print levels only when the last capture is gone; until then the
  // count keeps them at trace.
  for (const auto& [target, entry] : r.entries) r.apply_level(entry);
}

// Returns a copy made under the lock, so callers can walk it while other threads go on logging.
std::vector<Line> Capture::lines() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

std::vector<std::string> Capture::messages(std::string_view target, level_enum level) const {
  std::vector<std::string> out;
  for (const Line& line : lines()) {
    if (line.target == target && line.level == level) out.push_back(line.message);
  }
  return out;
}

}  // namespace vocira_core::log
