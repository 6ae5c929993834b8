// The keys of a row's index entries, as the repair builds them from the
// row's values: which indexes get keys built (others are carried over as
// stored, or cannot be rebuilt), and the keys of a row worked out on the
// salvage's thread before the row is handed over (SalvageSink::RowPreparer).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jet/format/index_key.h"
#include "jet/format/table_def.h"
#include "jet/format/value.h"
#include "jet/repair/salvage.h"
#include "jet/util/status.h"

namespace jet::repair {

// What the entries of one index need from a row.
struct KeyPlan {
  std::vector<IndexKeyColumn> columns;
  std::vector<size_t> positions;  // of the key's columns in the row's values
  bool ignore_nulls = false;
  Status unusable;  // the index cannot be rebuilt at all
  // Keys this engine cannot build (a sort order it does not know) are
  // carried over from the stored tree; `carry_reason` says why.
  bool carry = false;
  Status carry_reason;
  // Keys are built, but the encoder may refuse a single row's (text its
  // sort order gives no sure key for): such a row keeps its stored entry.
  bool may_refuse_rows = false;
  bool builds_keys() const { return unusable.ok() && !carry; }
};

// `iwhere` names the index in errors.
KeyPlan PlanKeys(const TableDef& def, const RealIndex& ri, const HeaderInfo& header, const std::string& iwhere);

// Whether the row has an entry in the index (not when all its key values
// are null and the index leaves such rows out); `values` then holds the
// key's values (in `scratch` where the key has several columns).
bool KeyValues(const KeyPlan& plan, const std::vector<Value>& row, std::vector<Value>& scratch,
               std::span<const Value>& values);

// A row's keys, worked out on the salvage's thread (SalvagedRow::prepared):
// per index, a byte (kNoKey: no entry, or no key built here; kKey: a key
// follows, its length in 4 bytes and its bytes; kKeyFailed: the key failed,
// to be encoded again for the error).
enum : uint8_t { kNoKey = 0, kKey = 1, kKeyFailed = 2 };

class KeyPreparer final : public salvage::SalvageSink::RowPreparer {
 public:
  void Start(const HeaderInfo& header) override { header_ = header; }
  void BeginTable(const TableDef& def) override;
  void Prepare(salvage::SalvagedRow& row) override;

 private:
  HeaderInfo header_;
  std::vector<KeyPlan> plans_;
  std::vector<Value> scratch_;
};

}  // namespace jet::repair
