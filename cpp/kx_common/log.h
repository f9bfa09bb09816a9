#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kx_common::log {

enum class Level : int { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

std::string_view level_name(Level level);

// A named field of an event or span. Text values render quoted and escaped; numbers and booleans
// as their text; floats in debug form; `Raw` values (debug texts such as "Minutes(5)") as given.
class Field {
 public:
  struct Raw {
    std::string text;
  };

  Field(std::string_view name, std::string_view text) : name_(name), kind_(Kind::Text), text_(text) {}
  Field(std::string_view name, const char* text) : Field(name, std::string_view(text)) {}
  Field(std::string_view name, const std::string& text) : Field(name, std::string_view(text)) {}
  Field(std::string_view name, bool value) : name_(name), kind_(Kind::Bool), unsigned_(value) {}
  Field(std::string_view name, double value) : name_(name), kind_(Kind::Float), float_(value) {}
  Field(std::string_view name, Raw raw)
      : name_(name), kind_(Kind::Raw), owned_(std::move(raw.text)) {}
  template <typename Int>
    requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
  Field(std::string_view name, Int value) : name_(name) {
    if constexpr (std::is_signed_v<Int>) {
      kind_ = Kind::Signed;
      signed_ = static_cast<int64_t>(value);
    } else {
      kind_ = Kind::Unsigned;
      unsigned_ = static_cast<uint64_t>(value);
    }
  }

  std::string_view name() const { return name_; }
  // Appends " name=value".
  void append_to(std::string& out) const;

 private:
  enum class Kind { Text, Signed, Unsigned, Float, Bool, Raw };
  std::string_view name_;
  Kind kind_ = Kind::Text;
  std::string_view text_;
  std::string owned_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0.0;
};

struct Record {
  Level level;
  std::string_view target;
  std::string text;
};

// The process-wide receiver of plain records.
class Sink {
 public:
  virtual ~Sink() = default;
  // The lowest level this sink wants; records below it are dropped before they are formatted.
  virtual Level threshold() const = 0;
  virtual void write(const Record& record) = 0;
};

namespace detail {
inline std::atomic<int> threshold{static_cast<int>(Level::Error) + 1};
}

// One branch when a level is off.
inline bool enabled(Level level) {
  return static_cast<int>(level) >= detail::threshold.load(std::memory_order_relaxed);
}

// Installs `sink` unless one is installed already; returns whether it was installed.
bool install_sink(std::shared_ptr<Sink> sink);
// Replaces the installed sink (tests); nullptr removes it.
void replace_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> installed_sink();

void emit(Level level, std::string_view target, std::string text);

// An event: the message followed by " name=value" for each field.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// A span named after an operation. Opening it (when its level is on) writes "name;" followed by
// its fields; entering, leaving and closing write trace-level records.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name,
       std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // A value recorded into the open span: "name; field=value".
  void record(const Field& field);

  class Entered {
   public:
    explicit Entered(const Span& span);
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    const Span& span_;
  };
  [[nodiscard]] Entered enter() const { return Entered(*this); }

  std::string_view name() const { return name_; }
  std::string_view target() const { return target_; }

 private:
  void lifecycle(std::string_view arrow) const;

  Level level_;
  std::string target_;
  std::string name_;
  bool active_;
};

// Keeps every record, for tests.
class CaptureSink : public Sink {
 public:
  explicit CaptureSink(Level threshold = Level::Trace) : threshold_(threshold) {}
  Level threshold() const override { return threshold_; }
  void write(const Record& record) override;

  struct Captured {
    Level level;
    std::string target;
    std::string text;
  };
  std::vector<Captured> records() const;
  void clear();

 private:
  Level threshold_;
  mutable std::mutex mutex_;
  std::vector<Captured> records_;
};

}  // namespace kx_common::log

#define KX_LOG_EVENT(level, target, message, ...)                       \
  do {                                                                  \
    if (::kx_common::log::enabled(level))                               \
      ::kx_common::log::event(level, target, message, {__VA_ARGS__});   \
  } while (false)

#define KX_DEBUG(target, message, ...) \
  KX_LOG_EVENT(::kx_common::log::Level::Debug, target, message, __VA_ARGS__)
#define KX_INFO(target, message, ...) \
  KX_LOG_EVENT(::kx_common::log::Level::Info, target, message, __VA_ARGS__)
#define KX_WARN(target, message, ...) \
  KX_LOG_EVENT(::kx_common::log::Level::Warn, target, message, __VA_ARGS__)
#define KX_ERROR(target, message, ...) \
  KX_LOG_EVENT(::kx_common::log::Level::Error, target, message, __VA_ARGS__)
#define KX_TRACE(target, message, ...) \
  KX_LOG_EVENT(::kx_common::log::Level::Trace, target, message, __VA_ARGS__)
