/*
 * Orders signals so that each comes after the signals it reads, either as one flat list or as
 * levels. Both forms build the same graph of sorted names and then repeatedly take a signal
 * without unmet dependencies and release its readers. Signals that can never be released reveal a
 * cycle, which is reported as an error.
 */
#include "kx_core/pipeline/signal_order.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <unordered_set>
#include <variant>

namespace kx_core {
namespace {

using kx_common::DataError;

// Signals by position in ascending name order, with their unmet dependency counts and, per
// signal, the signals that read it.
struct DependencyGraph {
  std::vector<std::string> names;
  // Counts distinct signals still to be placed, not Column nodes; release() lowers it.
  std::vector<size_t> dependency_count;
  std::vector<std::vector<size_t>> dependents;
};

DependencyGraph build_graph(const CompiledSignals& signals) {
  DependencyGraph graph;
  graph.names.reserve(signals.size());
  for (const auto& [name, compiled] : signals) graph.names.push_back(name);
  // The map's iteration order is unspecified; sorting makes positions, and so the result, depend
  // on names alone.
  std::sort(graph.names.begin(), graph.names.end());
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < graph.names.size(); ++i) position.emplace(graph.names[i], i);
  graph.dependency_count.assign(graph.names.size(), 0);
  graph.dependents.resize(graph.names.size());
  for (size_t reader = 0; reader < graph.names.size(); ++reader) {
    std::unordered_set<size_t> seen;
    for (const kx_expr::CompiledNode& node : signals.at(graph.names[reader]).nodes) {
      const auto* column = std::get_if<kx_expr::node::Column>(&node.op);
      if (column == nullptr) continue;
      const auto found = position.find(column->name);
      // A column that names no signal adds no dependency here.
      if (found == position.end() || found->second == reader) continue;
      // A signal reading the same column in several nodes counts it once, matching the single
      // entry it gets in `dependents`.
      if (!seen.insert(found->second).second) continue;
      ++graph.dependency_count[reader];
      graph.dependents[found->second].push_back(reader);
    }
  }
  return graph;
}

DataError cycle_error() {
  return DataError::strategy("circular dependency detected among signals");
}

// Takes `done` off its dependents' counts; returns, sorted by name, those that became ready.
std::vector<size_t> release(DependencyGraph& graph, size_t done) {
  std::vector<size_t> ready;
  for (const size_t reader : graph.dependents[done]) {
    // The count reaches zero only at the last dependency, so a reader is returned once. Each
    // signal must be released only once, or the unsigned count would wrap.
    if (--graph.dependency_count[reader] == 0) ready.push_back(reader);
  }
  // Positions follow name order, so sorting positions sorts names.
  std::sort(ready.begin(), ready.end());
  return ready;
}

std::vector<size_t> without_dependencies(const DependencyGraph& graph) {
  std::vector<size_t> ready;
  for (size_t i = 0; i < graph.names.size(); ++i) {
    if (graph.dependency_count[i] == 0) ready.push_back(i);
  }
  return ready;
}

}  // namespace

// Example: c reads a, b reads c, and a and d read nothing. The queue starts as a, d; taking a
// appends c, and taking c appends b, giving a, d, c, b.
kx_common::Result<std::vector<std::string>> signal_dependency_order(
    const CompiledSignals& signals) {
  DependencyGraph graph = build_graph(signals);
  const std::vector<size_t> first = without_dependencies(graph);
  std::deque<size_t> queue(first.begin(), first.end());
  std::vector<std::string> order;
  order.reserve(graph.names.size());
  while (!queue.empty()) {
    const size_t next = queue.front();
    queue.pop_front();
    order.push_back(graph.names[next]);
    for (const size_t ready : release(graph, next)) queue.push_back(ready);
  }
  // Signals on a cycle, and those that depend on one, never reach a count of zero and so are
  // missing from `order`.
  if (order.size() < graph.names.size()) return cycle_error();
  return order;
}

kx_common::Result<SignalLevels> signal_levels(const CompiledSignals& signals) {
  DependencyGraph graph = build_graph(signals);
  SignalLevels levels;
  size_t placed = 0;
  std::vector<size_t> level = without_dependencies(graph);
  while (!level.empty()) {
    std::vector<size_t> next;
    std::vector<std::string>& names = levels.emplace_back();
    for (const size_t signal : level) {
      names.push_back(graph.names[signal]);
      const std::vector<size_t> ready = release(graph, signal);
      // Readers released here wait for the next level, even if the current one still has signals
      // to place.
      next.insert(next.end(), ready.begin(), ready.end());
    }
    placed += level.size();
    // release() sorts only its own batch. If a frees d and b frees c, the joined list is d, c and
    // needs sorting again.
    std::sort(next.begin(), next.end());
    level = std::move(next);
  }
  if (placed < graph.names.size()) return cycle_error();
  return levels;
}

}  // namespace kx_core
