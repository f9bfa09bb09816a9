/*
 * Turns log events and span records into text and passes them to one process-wide sink. A level is
 * first compared with an atomic threshold copied from that sink, so a disabled event is dropped
 * before its fields are formatted. Text that passes reaches emit, which takes a shared reference
 * to the sink and calls it. Spans use the same path and remember whether they were enabled when
 * opened.
 */
#include "kx_common/log.h"

#include "kx_common/numbers.h"
#include "kx_common/text.h"

namespace kx_common::log {

namespace {

// Guards current_sink; the threshold is stored under it too but read without it.
std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;

// The caller must hold sink_mutex. The sink's threshold is sampled only here, so a later change
// inside the sink goes unnoticed until it is set again.
void set_locked(std::shared_ptr<Sink> sink) {
  current_sink = std::move(sink);
  // Without a sink the threshold becomes 4 + 1 = 5, above Error, so enabled() rejects every level.
  const int threshold =
      current_sink ? static_cast<int>(current_sink->threshold()) : static_cast<int>(Level::Error) + 1;
  detail::threshold.store(threshold, std::memory_order_relaxed);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "";
}

void Field::append_to(std::string& out) const {
  out += ' ';
  out += name_;
  out += '=';
  switch (kind_) {
    case Kind::Text: append_debug_quoted(out, text_); break;
    case Kind::Signed: out += std::to_string(signed_); break;
    case Kind::Unsigned: out += std::to_string(unsigned_); break;
    case Kind::Float: append_f64_debug(out, float_); break;
    case Kind::Bool: out += unsigned_ ? "true" : "false"; break;
    case Kind::Raw: out += owned_; break;
  }
}

bool install_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex);
  // Testing and setting under one lock keeps two racing installers from both succeeding.
  if (current_sink) return false;
  set_locked(std::move(sink));
  return true;
}

void replace_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex);
  set_locked(std::move(sink));
}

std::shared_ptr<Sink> installed_sink() {
  std::lock_guard lock(sink_mutex);
  return current_sink;
}

void emit(Level level, std::string_view target, std::string text) {
  if (!enabled(level)) return;
  // The copy keeps the sink alive if another thread replaces it meanwhile. The write runs outside
  // sink_mutex, so a sink can be entered by several threads at once.
  std::shared_ptr<Sink> sink = installed_sink();
  if (!sink) return;
  sink->write(Record{level, target, std::move(text)});
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (!enabled(level)) return;
  std::string text(message);
  for (const Field& field : fields) field.append_to(text);
  emit(level, target, std::move(text));
}

Span::Span(Level level, std::string_view target, std::string_view name,
           std::initializer_list<Field> fields)
    : level_(level), target_(target), name_(name), active_(enabled(level)) {
  // A span opened while its level is off stays silent for life, even if the level is enabled
  // later.
  if (!active_) return;
  std::string text = name_ + ";";
  for (const Field& field : fields) field.append_to(text);
  emit(level_, target_, std::move(text));
}

Span::~Span() { lifecycle("-- "); }

void Span::record(const Field& field) {
  if (!active_ || !enabled(level_)) return;
  std::string text = name_ + ";";
  field.append_to(text);
  emit(level_, target_, std::move(text));
}

void Span::lifecycle(std::string_view arrow) const {
  if (!active_ || !enabled(Level::Trace)) return;
  std::string text(arrow);
  text += name_;
  text += ';';
  emit(Level::Trace, target_, std::move(text));
}

Span::Entered::Entered(const Span& span) : span_(span) { span_.lifecycle("-> "); }
Span::Entered::~Entered() { span_.lifecycle("<- "); }

void CaptureSink::write(const Record& record) {
  std::lock_guard lock(mutex_);
  // The record's target is only a view, so it is copied to outlive the call.
  records_.push_back({record.level, std::string(record.target), record.text});
}

std::vector<CaptureSink::Captured> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace kx_common::log
