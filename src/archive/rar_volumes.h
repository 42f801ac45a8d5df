#pragma once

// RAR volume sets: a set is read from its first volume, and only whole. The
// main header of each volume says whether it is one of a set and whether it
// is the first; a RAR5 volume's end header says whether another follows.

#include <filesystem>

#include "base/result.h"

namespace korvel::archive {

// Nothing for a RAR that is no volume, or the first volume of a set whose
// every volume lies beside it; otherwise the sentence that names the volume
// to import from or the one that is missing.
Result<void> check_rar_volume_set(std::filesystem::path const& archive);

}
