#pragma once

// The mod keys a batch action touches, whether it names a mod switched on or
// off (with or without ".disabled").

#include <string>
#include <unordered_set>
#include <vector>

namespace korvel::library {

using BatchKeySet = std::unordered_set<std::string>;

void collect_batch_keys(std::vector<std::string> const& file_names, BatchKeySet& keys);

}
