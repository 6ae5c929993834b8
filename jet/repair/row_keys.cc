/*
 * Plans, for each real index of a table, whether its keys are rebuilt from row values, carried
 * over from the stored tree, or cannot be rebuilt, and where the key's columns sit in the row.
 * KeyPreparer builds these plans at BeginTable from the header given at Start, so Start must come
 * first. For each row, Prepare appends one record per plan to the row's prepared bytes, in plan
 * order.
 */
#include "jet/repair/row_keys.h"

#include "jet/util/bytes.h"

namespace jet::repair {

KeyPlan PlanKeys(const TableDef& def, const RealIndex& ri, const HeaderInfo& header, const std::string& iwhere) {
  KeyPlan plan;
  plan.ignore_nulls = ri.ignore_nulls();
  auto columns = KeyColumnsOf(def, ri, header.sort_order, header.sort_order_version, header.code_page);
  if (!columns.ok()) {
    if (!columns.status().IsNotSupported()) {
      plan.unusable = columns.status().WithContext(iwhere + ": cannot rebuild the index");
      return plan;
    }
    // A NotSupported error (such as an unknown sort order) carries the stored keys over; any other
    // error makes the index unusable.
    plan.carry = true;
    plan.carry_reason = columns.status();
  } else {
    plan.columns = std::move(columns).value();
    plan.may_refuse_rows = KeysMayBeRefusedPerRow(plan.columns);
  }
  for (const auto& ic : ri.columns) {
    const ColumnDef* c = def.ColumnByNumber(ic.column_number);
    if (!c) {
      plan.unusable = Status::Corruption(iwhere + ": names column " + std::to_string(ic.column_number) + ", which the table lacks");
      // Positions stay partial here, but builds_keys() is then false, so Prepare never reads them.
      break;
    }
    plan.positions.push_back(static_cast<size_t>(c - def.columns.data()));
  }
  return plan;
}

bool KeyValues(const KeyPlan& plan, const std::vector<Value>& row, std::vector<Value>& scratch,
               std::span<const Value>& values) {
  // A key of one column reads its value where it is.
  if (plan.positions.size() == 1) {
    values = std::span<const Value>(&row[plan.positions[0]], 1);
  } else {
    scratch.resize(plan.positions.size());
    for (size_t k = 0; k < plan.positions.size(); ++k) scratch[k] = row[plan.positions[k]];
    values = scratch;
  }
  bool all_null = true;
  for (const Value& v : values) all_null &= IsNull(v);
  // A two-column key with both values null, in an index that ignores nulls, gives false: the row
  // has no entry.
  return !(all_null && plan.ignore_nulls);
}

void KeyPreparer::BeginTable(const TableDef& def) {
  plans_.clear();
  // With an empty index name, plan errors name no index.
  for (const RealIndex& ri : def.real_indexes) plans_.push_back(PlanKeys(def, ri, header_, ""));
}

void KeyPreparer::Prepare(salvage::SalvagedRow& row) {
  std::vector<uint8_t>& out = row.prepared;
  for (const KeyPlan& plan : plans_) {
    std::span<const Value> values;
    if (!plan.builds_keys() || !KeyValues(plan, row.values, scratch_, values)) {
      out.push_back(kNoKey);
      continue;
    }
    // The key is encoded in place, behind its mark and length.
    const size_t at = out.size();
    // Five bytes are held for the mark and the 4-byte length, filled in once the key's length is
    // known.
    out.resize(at + 5);
    bool encoded = plan.columns.size() == values.size();
    for (size_t i = 0; encoded && i < values.size(); ++i) encoded = AppendKeyColumn(plan.columns[i], values[i], out).ok();
    if (!encoded) {
      out.resize(at);
      out.push_back(kKeyFailed);
      continue;
    }
    out[at] = kKey;
    // A 7-byte key leaves the bytes 1, the length 7, then the key.
    Put32(out, at + 1, static_cast<uint32_t>(out.size() - at - 5));
  }
}

}  // namespace jet::repair
