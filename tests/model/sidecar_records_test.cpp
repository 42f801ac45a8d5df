/*
 * Checks the metadata record stored for a mod: its defaults, its compact JSON text, the input
 * forms its reader accepts and the errors it gives. full_record fills every field so that a round
 * trip through write_compact and read_sidecar_metadata would reveal one that is dropped or
 * changed. Most fields are optional and are written as null when unset, so an empty value and an
 * absent one have to stay distinct.
 */
#include <gtest/gtest.h>

#include "model/codecs.h"
#include "model/sidecar_records.h"
#include "read_case.h"

namespace korvel::model {
namespace {

using test::expect_errors;
using test::expect_read;

// Unset scalars appear as null and lists as []. The exception is installPathType, which has a real
// default, "relative". Since the comparison is on the whole string, adding, renaming or moving a
// field means updating this text.
constexpr std::string_view kDefaultRecordJson = R"({"name":null,"type":null,"version":null,"description":null,"localizedName":null,)"
                                                R"("localizedDescription":null,"source":null,"QVUUID":null,"enabled":null,"installedFiles":[],)"
                                                R"("replacedRoots":[],"createdDirs":[],"sizeBytes":null,"kind":null,"fileCount":null,)"
                                                R"("modifiedUnix":null,"lastEnabledUnix":null,"sequence":null,"image":null,"imageFiles":[],)"
                                                R"("installTargetDir":null,"installPathType":"relative","quickAppPath":null,"selectedRulePaths":[],)"
                                                R"("groupId":null,"groupName":null,"groupIndex":null,"parentArchive":null,"hidden":null})";

TEST(SidecarModMetadata, EmptyObjectIsTheDefaultRecordAndWritesAll29Keys)
{
    SidecarModMetadata record = expect_read(read_sidecar_metadata("{}"), "{}");
    EXPECT_EQ(record, SidecarModMetadata {});
    EXPECT_EQ(record.install_path_type, "relative");
    EXPECT_EQ(json::write_compact<SidecarModMetadata>(record), kDefaultRecordJson);
    // An empty array is the same record in array form with every field left out, which works
    // because none is required.
    EXPECT_EQ(expect_read(read_sidecar_metadata("[]"), "[]"), SidecarModMetadata {});
}

// A field added to the record should be given a non-default value here; otherwise the round trip
// cannot notice that the writer or reader forgot it.
SidecarModMetadata full_record()
{
    SidecarModMetadata r;
    r.name = "更好的界面";
    r.type = "文件模组";
    r.version = "1.2";
    // The newline, quotes and backslash must all be escaped in JSON. The round trip test also
    // relies on the newline being escaped when it looks for raw ones.
    r.description = "line\nwith \"quotes\" and \\";
    r.localized_name = "UI";
    // Present but empty. Together with the 0 in last_enabled_unix and the false in hidden, it
    // would reveal code that treats such values as unset and writes null.
    r.localized_description = "";
    r.source = "nexus";
    r.qv_uuid = "0b1c";
    r.enabled = true;
    // One entry with all its members filled and one left at its defaults. The identity holds
    // 1700000000123456789, which is above 2^53, so passing it through a double would change it.
    r.installed_files = {
        SidecarInstalledFile {"data\\ui.pak", "ui.pak", "data\\ui.pak", "ui.pak", "/g/data/ui.pak",
            "/b/ui.pak", "hard_link", "/m/other/ui.pak", "other", PlacedIdentity {7, 42, 5, 1700000000123456789}, 1700000000, 12},
        SidecarInstalledFile {},
    };
    r.replaced_roots = {SidecarReplacedRoot {"data/ui", true, "/b/ui", true}};
    r.created_dirs = {"data/new"};
    // The largest unsigned 64-bit value, 2^64 - 1; sequence below likewise holds the largest
    // 32-bit one, 2^32 - 1.
    r.size_bytes = 18446744073709551615ull;
    r.kind = ModKind::Directory;
    r.file_count = 3;
    r.modified_unix = 1700000000;
    r.last_enabled_unix = 0;
    r.sequence = 4294967295u;
    r.image = "data:image/png;base64,AAAA";
    r.image_files = {"a.png", "b.jpg"};
    r.install_target_dir = "mods";
    r.install_path_type = "absolute";
    r.quick_app_path = "/q";
    r.selected_rule_paths = {"x/y"};
    r.group_id = "g";
    r.group_name = "组";
    r.group_index = 2;
    r.parent_archive = "pack.7z";
    r.hidden = false;
    return r;
}

TEST(SidecarModMetadata, RoundTripsThroughItsCompactText)
{
    SidecarModMetadata record = full_record();
    std::string text = json::write_compact<SidecarModMetadata>(record);
    // The description's own newline is written as an escape, so a raw newline could only come from
    // indentation. The next check works because no value contains a colon followed by a space.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_EQ(expect_read(read_sidecar_metadata(text), text), record);
}

TEST(SidecarModMetadata, ReadsTheFormsItMayBeStoredIn)
{
    // A null name reads as unset, type accepts free text, and the unknown extra key is skipped
    // together with its nested contents.
    std::string_view text = R"({"name":null,"type":"目录模组","extra":[[1],{"a":[]}]})";
    SidecarModMetadata record = expect_read(read_sidecar_metadata(text), text);
    EXPECT_FALSE(record.name.has_value());
    EXPECT_EQ(record.type, "目录模组");

    struct KindCase {
        std::string_view text;
        std::optional<ModKind> kind;
    };
    // A kind may be a plain string or an object whose single key is the variant name with null as
    // its value. Null in place of the kind means unset.
    for (auto const& row : {
             KindCase {R"({"kind":"directory"})", ModKind::Directory},
             KindCase {R"({"kind":"file"})", ModKind::File},
             KindCase {R"({"kind":null})", std::nullopt},
             KindCase {R"({"kind":{"directory":null}})", ModKind::Directory},
         }) {
        EXPECT_EQ(expect_read(read_sidecar_metadata(row.text), row.text).kind, row.kind) << row.text;
    }

    // 2^64 - 1 has to arrive exactly; a reader going through double would round it to 2^64.
    std::string_view wide = R"({"sizeBytes":18446744073709551615})";
    EXPECT_EQ(expect_read(read_sidecar_metadata(wide), wide).size_bytes, 18446744073709551615ull);

    // Spaces around the document are allowed, and empty nested objects give default elements
    // instead of being dropped.
    std::string_view nested = R"( {"installedFiles":[{}],"replacedRoots":[{}]} )";
    SidecarModMetadata with_nested = expect_read(read_sidecar_metadata(nested), nested);
    ASSERT_EQ(with_nested.installed_files.size(), 1u);
    EXPECT_EQ(with_nested.installed_files[0], SidecarInstalledFile {});
    ASSERT_EQ(with_nested.replaced_roots.size(), 1u);
    EXPECT_EQ(with_nested.replaced_roots[0], SidecarReplacedRoot {});
}

TEST(SidecarModMetadata, RefusesWrongShapes)
{
    // The two numbers just past their range fail differently. 4294967296 (2^32) is still read as
    // an integer, so it is an invalid value for u32; 18446744073709551616 (2^64) fits no integer
    // type, becomes a floating point number and is reported as an invalid type. Variant names are
    // case-sensitive, installPathType may be missing but not null, and a second document after the
    // first is refused at its first character.
    expect_errors<SidecarModMetadata>(read_sidecar_metadata, {
                                                                 {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
                                                                 {R"({"installedFiles":null})", "invalid type: null, expected a sequence at line 1 column 22"},
                                                                 {R"({"installPathType":null})", "invalid type: null, expected a string at line 1 column 23"},
                                                                 {R"({"sizeBytes":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 15"},
                                                                 {R"({"sequence":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 22"},
                                                                 {R"({"sizeBytes":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 33"},
                                                                 {R"({"kind":"Directory"})", "unknown variant `Directory`, expected `file` or `directory` at line 1 column 19"},
                                                                 {R"({"enabled":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
                                                                 {R"("x")", "invalid type: string \"x\", expected struct SidecarModMetadata at line 1 column 3"},
                                                                 {R"({"installedFiles":[5]})", "invalid type: integer `5`, expected struct SidecarInstalledFile at line 1 column 20"},
                                                                 {R"({"replacedRoots":[true]})", "invalid type: boolean `true`, expected struct SidecarReplacedRoot at line 1 column 22"},
                                                                 {"{} {}", "trailing characters at line 1 column 4"},
                                                             });
}

}
}
