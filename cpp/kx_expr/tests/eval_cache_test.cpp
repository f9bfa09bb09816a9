/*
 * Checks the evaluation cache from the bottom up: the SipHash behind a key, the key made from op,
 * setting and input addresses, insert and lookup, and last the literal columns that evaluations
 * share through an evaluator. The input half of a key is an exclusive or of addresses, so two
 * lists can have equal keys; that is why lookup is also given the op, the setting and the inputs
 * themselves. Inputs are identified by address and not by content, so how long each array lives
 * matters in these tests.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "kx_expr/evaluator/eval_cache.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/evaluator/siphash.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using kx_expr::testing::kNaN;

TEST(EvalSipHash, ReferenceVectors) {
  // SipHash-2-4 of the reference paper: key 00..0f, messages 00..(n-1).
  std::array<uint8_t, 15> message{};
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i);
  // The key bytes 00..0f as two little-endian words: byte 00 is the lowest of key0, byte 08 the
  // lowest of key1.
  const uint64_t key0 = 0x0706050403020100ULL;
  const uint64_t key1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(siphash({}, key0, key1, 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash(message, key0, key1, 2, 4), 0xa129ca6149be45e5ULL);
  // SipHash-1-3 with zero keys, as CPython computes it for bytes under PYTHONHASHSEED=0.
  EXPECT_EQ(siphash13_words(13, 5), 0x66c15fea1e14e263ULL);
  EXPECT_EQ(siphash13_words(0, 0), 0x76be999e3e25b2a0ULL);
  // The float goes in as its bit pattern, 0x4000000000000000 for 2.0, and not as the integer 2.
  EXPECT_EQ(siphash13_words(20, std::bit_cast<uint64_t>(2.0)), 0x817300b8ec4a6c43ULL);
}

TEST(EvalCacheKey, HalvesAndOrderIndependence) {
  const auto a = f64_values({1.0});
  const auto b = f64_values({2.0});
  const EvalCacheKey key = make_eval_cache_key(15, 20, {a, b});
  EXPECT_EQ(key.op_hash, siphash13_words(15, 20));
  EXPECT_EQ(key.input_identity,
            reinterpret_cast<uintptr_t>(a.get()) ^ reinterpret_cast<uintptr_t>(b.get()));
  // Exclusive or is symmetric, so swapping the inputs leaves the key equal; order has to be told
  // apart by lookup.
  EXPECT_EQ(key, make_eval_cache_key(15, 20, {b, a}));
  EXPECT_NE(key, make_eval_cache_key(15, 21, {a, b}));
  EXPECT_NE(key, make_eval_cache_key(16, 20, {a, b}));
}

TEST(EvalCache, HitsOnlyTheSameOpSettingAndInputList) {
  auto cache = new_eval_cache();
  const auto high = f64_values({3.0});
  const auto low = f64_values({1.0});
  const auto close = f64_values({2.0});
  const auto result = f64_values({9.0});
  const Arrays inputs = {high, low, close};
  const EvalCacheKey key = make_eval_cache_key(28, 14, inputs);
  cache->insert(key, 28, 14, inputs, result);

  EXPECT_EQ(cache->lookup(key, 28, 14, inputs), result);
  // Same exclusive or of identities, different list: the order and a repeated pair.
  const Arrays permuted = {low, high, close};
  EXPECT_EQ(make_eval_cache_key(28, 14, permuted), key);
  EXPECT_EQ(cache->lookup(key, 28, 14, permuted), nullptr);
  const Arrays repeated = {close, high, high};
  EXPECT_EQ(cache->lookup(make_eval_cache_key(28, 14, repeated), 28, 14, repeated), nullptr);
  // A forged key with another op or setting does not answer either.
  EXPECT_EQ(cache->lookup(key, 28, 15, inputs), nullptr);
  EXPECT_EQ(cache->lookup(key, 27, 14, inputs), nullptr);

  // Storing again under the same list replaces the array.
  const auto replacement = f64_values({10.0});
  cache->insert(key, 28, 14, inputs, replacement);
  EXPECT_EQ(cache->lookup(key, 28, 14, inputs), replacement);
  EXPECT_EQ(cache->size(), 1u);
  // The permuted list has an equal key but gets an entry of its own, so the size grows to 2 and
  // each order finds its own array.
  cache->insert(key, 28, 14, permuted, result);
  EXPECT_EQ(cache->size(), 2u);
  EXPECT_EQ(cache->lookup(key, 28, 14, permuted), result);
  EXPECT_EQ(cache->lookup(key, 28, 14, inputs), replacement);
}

// Arrays built in one fixed piece of storage, so that a freed array's address is given to the
// next one, as an allocator may do.
class ReusedStorage {
 public:
  // The deleter runs only the destructor, as the bytes belong to this object. The returned array
  // must be gone before the next make and before this object is destroyed.
  std::shared_ptr<arrow::Array> make(double value) {
    auto data = std::static_pointer_cast<arrow::DoubleArray>(f64_values({value}))->data();
    auto* array = new (storage_) arrow::DoubleArray(data);
    return std::shared_ptr<arrow::Array>(array, [](arrow::Array* a) { a->~Array(); });
  }

 private:
  alignas(arrow::DoubleArray) unsigned char storage_[sizeof(arrow::DoubleArray)];
};

TEST(EvalCache, AFreedInputsAddressNeverMatchesItsSuccessor) {
  auto cache = new_eval_cache();
  ReusedStorage storage;
  auto first = storage.make(1.0);
  // Kept only to be compared with the successor's address; it is not read through after the reset.
  const arrow::Array* address = first.get();
  const EvalCacheKey key = make_eval_cache_key(13, 1, {first});
  cache->insert(key, 13, 1, {first}, f64_values({0.0}));
  EXPECT_NE(cache->lookup(key, 13, 1, {first}), nullptr);
  // This must end the array's life, since the next make overwrites the same bytes. The cache
  // therefore may not own its inputs.
  first.reset();

  auto successor = storage.make(2.0);
  // Unless the address really is reused, the miss below would prove nothing.
  ASSERT_EQ(successor.get(), address);
  EXPECT_EQ(make_eval_cache_key(13, 1, {successor}), key);
  EXPECT_EQ(cache->lookup(key, 13, 1, {successor}), nullptr);
}

TEST(EvalCache, EntriesOfDeadInputsArePruned) {
  auto cache = new_eval_cache();
  const auto kept = f64_values({1.0});
  cache->insert(make_eval_cache_key(15, 3, {kept}), 15, 3, {kept}, f64_values({5.0}));
  // Each transient dies at the end of its pass, so of the 201 inputs only kept is still alive
  // afterwards. The bound of 100 lets pruning run now and then instead of on each insert.
  for (int i = 0; i < 200; ++i) {
    auto transient = f64_values({double(i)});
    cache->insert(make_eval_cache_key(15, 3, {transient}), 15, 3, {transient}, f64_values({0.0}));
  }
  EXPECT_LT(cache->size(), 100u);
  EXPECT_NE(cache->lookup(make_eval_cache_key(15, 3, {kept}), 15, 3, {kept}), nullptr);
}

TEST(EvalCache, AFailedInsertBreaksTheCacheForGood) {
  auto cache = new_eval_cache();
  const auto x = f64_values({1.0});
  const auto y = f64_values({2.0});
  const EvalCacheKey x_key = make_eval_cache_key(21, 1, {x});
  cache->insert(x_key, 21, 1, {x}, f64_values({0.0}));
  ASSERT_NE(cache->lookup(x_key, 21, 1, {x}), nullptr);

  cache->fail_next_insert_for_testing();
  const EvalCacheKey y_key = make_eval_cache_key(21, 1, {y});
  cache->insert(y_key, 21, 1, {y}, f64_values({0.0}));
  EXPECT_TRUE(cache->broken());
  // The failure concerned y, but x, stored before it, is no longer answered either.
  EXPECT_EQ(cache->lookup(x_key, 21, 1, {x}), nullptr);
  cache->insert(y_key, 21, 1, {y}, f64_values({0.0}));
  EXPECT_EQ(cache->lookup(y_key, 21, 1, {y}), nullptr);
  // The entry of x still counts although lookup withholds it; neither insert of y added one.
  EXPECT_EQ(cache->size(), 1u);
}

// Evaluations sharing a cache lay a constant out as a column once: the second evaluation's
// literal output is the first one's array, of the right length and values, while another
// length, another value, or no cache gives a column of its own.
TEST(EvalCache, SharesLiteralColumnsBetweenTheEvaluationsOfACall) {
  // The output is node 1, a literal without inputs, so its length has to come from the columns
  // given to evaluate: 3 rows or 2.
  const auto literal_graph = [](kx_common::LiteralValue value) {
    CompiledExpr compiled;
    compiled.nodes.push_back({node::Column{"close"}, {}});
    compiled.nodes.push_back({node::Literal{std::move(value)}, {}});
    compiled.output_indices = {1};
    compiled.output_names = {"constant"};
    return compiled;
  };
  const InputColumns three = {{"close", f64_values({1.0, 2.0, 3.0})}};
  const InputColumns two = {{"close", f64_values({1.0, 2.0})}};
  const auto constant = [](const ExprEvaluator& evaluator, const CompiledExpr& compiled,
                           const InputColumns& columns) {
    auto outputs = evaluator.evaluate(compiled, columns, {});
    EXPECT_TRUE(outputs.ok());
    return outputs.ok() ? outputs->at("constant") : nullptr;
  };
  const CompiledExpr half = literal_graph(kx_common::LiteralValue::float64(0.5));
  const CompiledExpr one = literal_graph(kx_common::LiteralValue::float64(1.0));

  const ExprEvaluator cached = ExprEvaluator::with_handle(new_eval_cache());
  const auto first = constant(cached, half, three);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Equals(*f64_values({0.5, 0.5, 0.5})));
  // Comparing shared pointers compares addresses, so this asks for the same array and not just
  // equal values.
  EXPECT_EQ(constant(cached, half, three), first);
  EXPECT_NE(constant(cached, one, three), first);
  EXPECT_EQ(constant(cached, half, two)->length(), 2);

  const ExprEvaluator plain;
  // Both results live until the end of the statement, so the second cannot be given the first
  // one's address.
  EXPECT_NE(constant(plain, half, three), constant(plain, half, three));
}

}  // namespace
}  // namespace kx_expr
