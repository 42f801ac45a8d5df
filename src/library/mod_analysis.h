#pragma once

// What the conflict analysis reads of one mod.

#include "base/result.h"
#include "model/conflict_records.h"
#include "model/mod_answers.h"

namespace korvel::library {

// The files of a folder mod (sorted relative texts), or the mod's own name
// for a file mod.
Result<model::ModAnalysisEntry> build_mod_analysis_entry(model::ModListEntry const& mod);

}
