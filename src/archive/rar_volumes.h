#pragma once

// RAR volume sets: a set is read from its first volume, and only whole. The
// main header of each volume says whether it is one of a set and whether it
// is the first; a volume's end header (or, in RAR4, a file continued past
// it) says whether another follows.

#include <filesystem>
#include <vector>

#include "base/result.h"

namespace korvel::archive {

// The archive alone for a RAR that is no volume, every volume in order for
// the first volume of a set whose every volume lies beside it; otherwise the
// sentence that names the volume to import from or the one that is missing.
Result<std::vector<std::filesystem::path>> rar_volume_set(std::filesystem::path const& archive);

}
