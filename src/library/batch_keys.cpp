/*
 * Adds each name's mod key to the caller's set, where equal keys merge.
 */
#include "library/batch_keys.h"

#include "storage/sidecar_store.h"

namespace korvel::library {

void collect_batch_keys(std::vector<std::string> const& file_names, BatchKeySet& keys)
{
    for (auto const& name : file_names)
        keys.insert(storage::mod_key_for(name));
}

}
