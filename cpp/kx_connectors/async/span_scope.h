#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>

#include "kx_common/log.h"
#include "kx_connectors/async/drive_context.h"

namespace kx_connectors::async {

// A span that lives in a coroutine frame: opened where it is declared, entered whenever its task
// is driven, closed when the frame ends or is dropped. Declare it as a local, the context
// fetched in a statement of its own (g++ 12 cannot compile a braced list inside a co_await
// expression):
//   DriveContext& context = co_await current_context();
//   SpanScope span(context, Level::Debug, target, "fetch_bars", {{"symbol", symbol}, ...});
// or hand it a span built by a plain function.
class SpanScope {
 public:
  SpanScope(DriveContext& context, kx_common::log::Level level, std::string_view target,
            std::string_view name, std::initializer_list<kx_common::log::Field> fields = {});
  // Takes over a span opened by the caller during this drive.
  SpanScope(DriveContext& context, std::unique_ptr<kx_common::log::Span> span);
  ~SpanScope();
  SpanScope(const SpanScope&) = delete;
  SpanScope& operator=(const SpanScope&) = delete;

  void record(const kx_common::log::Field& field) { span_->record(field); }

 private:
  DriveContext& context_;
  std::unique_ptr<kx_common::log::Span> span_;
};

}  // namespace kx_connectors::async
