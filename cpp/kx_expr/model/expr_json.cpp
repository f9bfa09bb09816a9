/*
 * Parses JSON into an expression tree by recursive descent, steered by the shape table instead of
 * by one parser per variant. json_read turns the tag into an index that serves both as the
 * ExprKind and as the row of expr_shapes(), and that row's form picks the payload reader. The
 * payload readers fill an ExprNode; operand and list positions call json_read again, so nesting in
 * the text becomes recursion. A false return travels straight up, and parse_json_expr converts the
 * reader's error into its result.
 */
#include "kx_expr/model/expr_json.h"

#include <array>
#include <string>

#include "kx_common/json/error.h"
#include "kx_common/json/names.h"
#include "kx_common/json/reader.h"

namespace kx_expr {

namespace json = kx_common::json;

namespace {

// Texts of the readers, built once from the shape table.
struct ReaderTexts {
  json::NameTable names;
  std::array<std::string, kExprKindCount> tuple_expecting;  // "tuple variant Expr::Add"
  std::array<std::string, kExprKindCount> tuple_length;     // "... with 2 elements"
};

// The texts are built on the first call, once even when several threads arrive together, and the
// same object is returned from then on. This lets the error paths hand out ready strings without
// building them per expression.
const ReaderTexts& reader_texts() {
  static const ReaderTexts texts = [] {
    ReaderTexts out;
    std::vector<json::NameTable::Entry> entries;
    for (size_t i = 0; i < kExprKindCount; ++i) {
      const ExprShape& shape = expr_shapes()[i];
      // The number stored with each name is its table row, which json_read later uses as a row and
      // casts to ExprKind.
      entries.push_back({shape.name, i});
      // Rows of the other forms keep empty strings, which is fine because only read_tuple looks
      // these texts up.
      if (shape.form == PayloadForm::Tuple) {
        out.tuple_expecting[i] = "tuple variant Expr::" + std::string(shape.name);
        out.tuple_length[i] =
            out.tuple_expecting[i] + " with " + std::to_string(shape.slot_count) + " elements";
      }
    }
    out.names = json::NameTable(std::move(entries));
    return out;
  }();
  return texts;
}

constexpr std::string_view kScanExpecting = "struct variant Expr::Scan";
constexpr std::string_view kScanLength = "struct variant Expr::Scan with 5 elements";
// The order here is the field number in read_scan_field and also the element order of the array
// form, so a change must be made in both places and in the count inside kScanLength.
constexpr std::array<std::string_view, 5> kScanFields = {
    "state_names", "init_exprs", "update_names", "update_exprs", "output"};

bool read_expr_list(json::Reader& reader, std::vector<Expr>& out) {
  json::Seq seq;
  if (!reader.begin_array(seq, "a sequence")) return false;
  out.clear();
  // Each element is parsed in place in the slot just appended. Nested lists grow vectors of their
  // own nodes, so the reference stays valid during the recursion. A failure leaves a partly filled
  // list, which goes away with the local node or body being read.
  while (reader.next_element(seq)) {
    if (!json_read(reader, out.emplace_back())) return false;
  }
  return reader.end_array(seq);
}

bool read_name_list(json::Reader& reader, std::vector<std::string>& out) {
  json::Seq seq;
  if (!reader.begin_array(seq, "a sequence")) return false;
  out.clear();
  while (reader.next_element(seq)) {
    if (!reader.read_string(out.emplace_back())) return false;
  }
  return reader.end_array(seq);
}

bool read_scan_field(json::Reader& reader, size_t field, ScanBody& body) {
  switch (field) {
    case 0: return read_name_list(reader, body.state_names);
    case 1: return read_expr_list(reader, body.init_exprs);
    case 2: return read_name_list(reader, body.update_names);
    case 3: return read_expr_list(reader, body.update_exprs);
    // Stands for field 4, the output name; both callers keep field below kScanFields.size().
    default: return reader.read_string(body.output);
  }
}

bool read_scan_object(json::Reader& reader, ScanBody& body) {
  json::Obj obj;
  if (!reader.begin_object(obj, kScanExpecting)) return false;
  std::array<bool, kScanFields.size()> seen{};
  std::string_view key;
  while (reader.next_key(obj, key)) {
    size_t field = 0;
    while (field < kScanFields.size() && kScanFields[field] != key) ++field;
    if (field == kScanFields.size()) {
      // An unknown key is tolerated, but its value must still be consumed before the next key can
      // be read. Unknown keys are not tracked, so repeating one is no error.
      if (!reader.colon() || !reader.skip_value()) return false;
      continue;
    }
    // Checked before the value is read, so a second "output" fails as a duplicate whatever follows
    // it.
    if (seen[field]) return reader.fail_duplicate_field(kScanFields[field]);
    seen[field] = true;
    if (!reader.colon() || !read_scan_field(reader, field, body)) return false;
  }
  if (!reader.end_object(obj)) return false;
  // Runs in declared order: if both "init_exprs" and "output" are absent, the error names
  // "init_exprs".
  for (size_t field = 0; field < kScanFields.size(); ++field) {
    if (!seen[field]) return reader.fail_missing_field(kScanFields[field]);
  }
  return true;
}

bool read_scan_array(json::Reader& reader, ScanBody& body) {
  json::Seq seq;
  if (!reader.begin_array(seq, kScanExpecting)) return false;
  for (size_t field = 0; field < kScanFields.size(); ++field) {
    if (!reader.next_element(seq)) {
      // next_element returns false both at the end and on an error, so failed() tells them apart.
      // After a clean end, field equals the number of elements read: an array of three gives
      // length 3.
      if (reader.failed() || !reader.end_array(seq)) return false;
      return reader.fail_invalid_length(field, kScanLength);
    }
    if (!read_scan_field(reader, field, body)) return false;
  }
  return reader.end_array(seq);
}

bool read_scan(json::Reader& reader, ExprNode& node) {
  ScanBody body;
  switch (reader.peek()) {
    case json::Reader::Next::Object:
      if (!read_scan_object(reader, body)) return false;
      break;
    case json::Reader::Next::Array:
      if (!read_scan_array(reader, body)) return false;
      break;
    default: return reader.fail_invalid_type(kScanExpecting);
  }
  // The body reaches the node only once it has been read completely.
  node.set_scan(std::move(body));
  return true;
}

// Reads one payload position into the node; operands, periods and factors fill their slots in
// the order in which they come.
struct SlotCursor {
  size_t operand = 0;
  size_t period = 0;
  size_t factor = 0;
};

// Operands, periods and factors are counted separately because a payload can mix them.
// KeltnerUpper has five positions that land in operands 0, 1 and 2, period 0 and factor 0. The
// other slots need no counter, since a node has one place for each.
bool read_slot(json::Reader& reader, Slot slot, ExprNode& node, SlotCursor& cursor) {
  switch (slot) {
    case Slot::Expr: return json_read(reader, node.operand_slot(cursor.operand++));
    case Slot::Period: return json_read(reader, node.period_slot(cursor.period++));
    case Slot::Factor: return json_read(reader, node.factor_slot(cursor.factor++));
    case Slot::Name: return reader.read_string(node.name_slot());
    case Slot::ExprList: return read_expr_list(reader, node.arguments_slot());
    case Slot::Literal: return json_read(reader, node.literal_slot());
  }
  return false;
}

// The index and the shape must describe the same row: the shape drives the reading and the index
// picks the error texts.
bool read_tuple(json::Reader& reader, size_t index, const ExprShape& shape, ExprNode& node) {
  const ReaderTexts& texts = reader_texts();
  json::Seq seq;
  if (!reader.begin_array(seq, texts.tuple_expecting[index])) return false;
  SlotCursor cursor;
  for (size_t position = 0; position < shape.slot_count; ++position) {
    if (!reader.next_element(seq)) {
      // Too short: the error stands at the closing bracket.
      if (reader.failed() || !reader.end_array(seq)) return false;
      // The position is the count of elements already read, so {"Add": [a]} reports length 1
      // against "with 2 elements".
      return reader.fail_invalid_length(position, texts.tuple_length[index]);
    }
    if (!read_slot(reader, shape.slots[position], node, cursor)) return false;
  }
  return reader.end_array(seq);
}

const char* unit_mismatch(PayloadForm form) {
  switch (form) {
    case PayloadForm::Value: return "invalid type: unit variant, expected newtype variant";
    case PayloadForm::Tuple: return "invalid type: unit variant, expected tuple variant";
    case PayloadForm::Scan: break;
  }
  return "invalid type: unit variant, expected struct variant";
}

}  // namespace

bool json_read(json::Reader& reader, Expr& out) {
  size_t index = 0;
  bool keyed = false;
  if (!reader.begin_variant(reader_texts().names, index, keyed)) return false;
  const ExprShape& shape = expr_shapes()[index];
  // Every variant carries data, so a bare name is never an expression.
  if (!keyed) return reader.fail(unit_mismatch(shape.form));
  ExprNode node(static_cast<ExprKind>(index));
  bool read = false;
  switch (shape.form) {
    case PayloadForm::Value: {
      SlotCursor cursor;
      read = read_slot(reader, shape.slots[0], node, cursor);
      break;
    }
    case PayloadForm::Tuple: read = read_tuple(reader, index, shape, node); break;
    case PayloadForm::Scan: read = read_scan(reader, node); break;
  }
  // end_variant closes the tagged object and runs only after a successful payload. Since out is
  // assigned after it, a failed read leaves the caller's expression untouched.
  if (!read || !reader.end_variant()) return false;
  out = Expr::from_node(std::move(node));
  return true;
}

kx_common::Result<Expr> parse_json_expr(std::string_view text) {
  json::Reader reader(text);
  Expr out;
  // finish() has to succeed too, so a well-formed expression at the start of the text is not
  // enough by itself.
  if (!json_read(reader, out) || !reader.finish()) return json::to_data_error(reader.error());
  return out;
}

}  // namespace kx_expr
