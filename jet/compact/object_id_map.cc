#include "jet/compact/object_id_map.h"

#include <cstddef>
#include <set>
#include <vector>

namespace jet::compact {

ObjectIdMap::ObjectIdMap(const std::map<uint32_t, uint32_t>& moved) {
  std::set<uint32_t> from, to;
  for (const auto& [a, b] : moved) {
    if (a == b) continue;
    map_[a] = b;
    from.insert(a);
    to.insert(b);
  }
  // The new ids that were no table's before, and the old ids no table
  // keeps: as many of one as of the other. Paired in ascending order.
  std::vector<uint32_t> taken, left;
  for (uint32_t b : to)
    if (!from.count(b)) taken.push_back(b);
  for (uint32_t a : from)
    if (!to.count(a)) left.push_back(a);
  for (size_t i = 0; i < taken.size() && i < left.size(); ++i) map_[taken[i]] = left[i];
}

}  // namespace jet::compact
