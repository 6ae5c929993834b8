// How the compaction renumbers catalog ids. A table's id is the page of its
// definition; the copy gives moved tables new ids. Every other id stays,
// with one exception: an id that names nothing in the source (a
// navigation-pane entry or a permission left behind by a deleted object)
// and is a moved table's new id would come to name that table. Such ids
// take the place of the ids the moved tables left, so that the map is one
// to one over all ids: what named an object names it in the copy, and what
// named nothing still names nothing.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>

namespace jet::compact {

class ObjectIdMap {
 public:
  ObjectIdMap() = default;
  // `moved`: old table id -> new table id, both unique (ids that stay may
  // be left out).
  explicit ObjectIdMap(const std::map<uint32_t, uint32_t>& moved);

  uint32_t operator()(uint32_t id) const {
    auto it = map_.find(id);
    return it == map_.end() ? id : it->second;
  }
  bool identity() const { return map_.empty(); }

 private:
  std::unordered_map<uint32_t, uint32_t> map_;
};

}  // namespace jet::compact
