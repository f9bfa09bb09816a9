#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kx_expr {

// The variants of an expression, in their declared order: the index is part of the JSON
// reader's messages and numbers the compiled operations.
enum class ExprKind : uint8_t {
  Column,
  Literal,
  Parameter,
  Add,
  Sub,
  Mul,
  Div,
  Gt,
  Lt,
  Eq,
  And,
  Or,
  Not,
  Lag,
  Lead,
  RollingMean,
  RollingStd,
  RollingSum,
  RollingMin,
  RollingMax,
  EwmMean,
  Diff,
  PctChange,
  CumSum,
  CumProd,
  Rank,
  ZScore,
  Rsi,
  Atr,
  LinRegSlope,
  LinRegValue,
  LinRegR2,
  Dema,
  Tema,
  Wma,
  Hma,
  Kama,
  Roc,
  Macd,
  MacdSignal,
  MacdHist,
  StochK,
  WilliamsR,
  Cci,
  Adx,
  TrueRange,
  Natr,
  BollingerUpper,
  BollingerLower,
  BollingerWidth,
  KeltnerUpper,
  KeltnerLower,
  SuperTrend,
  Obv,
  Vwap,
  AdLine,
  Mfi,
  CrossAbove,
  CrossBelow,
  RollingMedian,
  ParabolicSar,
  IfElse,
  CrossSectionalMean,
  CrossSectionalRank,
  SymbolRef,
  Hour,
  Minute,
  DayOfWeek,
  Month,
  DayOfMonth,
  Function,
  Scan,
  ScanPrev,
  ScanVar,
};

inline constexpr size_t kExprKindCount = 74;

// What one payload position of a variant holds.
enum class Slot : uint8_t {
  Expr,      // an operand expression
  Period,    // a DynPeriod setting
  Factor,    // a DynFloat setting
  Name,      // a text: column, parameter, symbol, function or scan variable name
  ExprList,  // a list of expressions (the arguments of Function)
  Literal,   // a LiteralValue
};

// How the JSON payload of a variant is written.
enum class PayloadForm : uint8_t {
  Value,  // the single payload itself
  Tuple,  // an array of the positions in order
  Scan,   // the scan record, in object or array form
};

// The shape of one variant: its name and its payload positions in declared order, each with
// the role it plays (operand roles of the type check, setting names of the compiled operation).
struct ExprShape {
  std::string_view name;
  PayloadForm form = PayloadForm::Value;
  uint8_t slot_count = 0;
  std::array<Slot, 5> slots{};
  std::array<std::string_view, 5> roles{};
  // Counts of the positions by kind; a node holds its operands, periods and factors in the
  // order of their positions.
  uint8_t operand_count = 0;
  uint8_t period_count = 0;
  uint8_t factor_count = 0;
};

const ExprShape& expr_shape(ExprKind kind);
// The table of all 74 shapes, indexed by the kind.
const std::array<ExprShape, kExprKindCount>& expr_shapes();
std::string_view expr_kind_name(ExprKind kind);
// Byte-for-byte, case-sensitive lookup of a variant name.
std::optional<ExprKind> find_expr_kind(std::string_view name);

}  // namespace kx_expr
