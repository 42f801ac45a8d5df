#pragma once

// The JSON forms of the Paradox launcher answers, found by the JSON engine
// through argument-dependent lookup (see model/codecs.h for the stored records).

#include "base/json/json.h"
#include "games/paradox_descriptor.h"
#include "games/paradox_dlc_load.h"
#include "games/paradox_games.h"
#include "games/paradox_launcher.h"

namespace korvel::games {

json::EnumKind<ParadoxEnableKind> const& json_kind(json::Tag<ParadoxEnableKind>);
json::RecordCodec<ParadoxGameInfo> const& json_codec(json::Tag<ParadoxGameInfo>);
json::RecordCodec<ParadoxIndexEntry> const& json_codec(json::Tag<ParadoxIndexEntry>);
json::RecordCodec<ParadoxStatus> const& json_codec(json::Tag<ParadoxStatus>);
json::RecordCodec<ParadoxEnableResult> const& json_codec(json::Tag<ParadoxEnableResult>);
json::RecordCodec<ParadoxModFolder> const& json_codec(json::Tag<ParadoxModFolder>);

// `dlc_load.json`: "enabled_mods", then "disabled_dlcs" when the file had it,
// then every other key as it was read (in byte order). A key given twice at
// the top fails, as does a list that holds anything but texts.
struct DlcLoadKind {
    json::Status decode(json::Input& in, DlcLoad& out) const;
    void encode(json::Writer& w, DlcLoad const& record) const;
};
DlcLoadKind const& json_kind(json::Tag<DlcLoad>);

}
