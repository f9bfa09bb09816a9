/*
 * Ties a log span to the lifetime of a coroutine frame by registering it with the drive context.
 */
#include "kx_connectors/async/span_scope.h"

namespace kx_connectors::async {

SpanScope::SpanScope(DriveContext& context, kx_common::log::Level level, std::string_view target,
                     std::string_view name, std::initializer_list<kx_common::log::Field> fields)
    : context_(context),
      span_(std::make_unique<kx_common::log::Span>(level, target, name, fields)) {
  context_.open_span(*span_);
}

SpanScope::SpanScope(DriveContext& context, std::unique_ptr<kx_common::log::Span> span)
    : context_(context), span_(std::move(span)) {
  context_.open_span(*span_);
}

SpanScope::~SpanScope() {
  // The context keeps a raw pointer to the span, so it must forget it before the span is
  // destroyed.
  context_.close_span(*span_);
  span_.reset();
}

}  // namespace kx_connectors::async
