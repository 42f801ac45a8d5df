#pragma once

// The sentences every road of an extraction answers with, so that a refusal
// reads the same whichever reader or tool met it.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::archive {

// The worker went past its memory or CPU bound, or its time ran out.
std::string resource_limit_text();
// A file whose written bytes differ from what the archive lists for it.
std::string damaged_entry_text(std::string_view entry);
// An entry that needs a password none was given for.
std::string password_needed_text();
// The ZIP reader's own failures, which the second ZIP reader may not share.
std::string zip_not_readable_text();
std::string zip_method_unsupported_text();
std::string zip_damaged_text();
// A FIFO, socket or device where a file was expected: never opened.
std::string not_a_regular_file_text(std::filesystem::path const& path);
// No 7-Zip on PATH for a format only it reads.
std::string seven_zip_missing_text();
// Entries left out as unsafe (traversal, absolute, links), to be said.
std::string skipped_entries_text(std::size_t count);

// An archive the reader could not make sense of, with no entry to name.
std::string damaged_archive_text();
// A compression method that no road reads, by its name.
std::string unsupported_method_text(std::string_view method);

// What a road's refusal says about the archive, from the least to the most
// specific: the answer of an extraction that every road refused names the
// most specific cause any of them found. A bound stops every road.
enum class Cause {
    Other,
    DamagedEntry,
    UnsupportedMethod,
    MissingVolume,
    Password,
    Bound,
};

// The kind of one of the sentences above, said by the road that made it
// (before any lead of the road is put in front of it).
Cause cause_of(std::string_view sentence);

// One line of a tool's or reader's own text, fit for a user-facing
// sentence: control characters and line breaks become spaces, the absolute
// paths of the private work folder are cut out, and it is at most 300 bytes.
std::string one_line(std::string_view text, std::string_view work_folder = {});

}
