/*
 * Encrypts texts for the current user with AES-256-GCM and decrypts them again, using a random key
 * kept in a file that is created on first use. A protected value is a prefix followed by the
 * base64 form of nonce, ciphertext and tag. Both directions get the key through user_key, where a
 * mutex orders the threads and a hard link settles a race between processes. UserKeyFile tells
 * whether some path leads to that key file or to a copy of it.
 */
#include "platform/secrets.h"
#include "platform/fd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/crypto/base64.h"

namespace korvel::platform {

namespace fs = std::filesystem;

Result<fs::path> user_key_folder(KnownFolders const& folders)
{
    return TRY(folders.roaming_app_data()) / "korvel";
}

namespace {

// The sizes are part of the stored format: n clear bytes become n + 28 before base64. Changing one
// would make existing keys or values unreadable.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
using UserKey = std::array<unsigned char, kKeyBytes>;

// The marker is authenticated too, so a value cannot be moved to another format version.
constexpr std::string_view kAssociatedData = "korvel-protected:v1";

// Frees the context on every way out of the functions that hold one.
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

Result<UserKey> read_key_file(fs::path const& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return fail_text(os_error_text(errno));
    struct stat st { };
    if (::fstat(fd.get(), &st) != 0)
        return fail_text(os_error_text(errno));
    // The size must match exactly, so a truncated or foreign file is refused instead of being used
    // as a weaker key. Type, size and owner come from the open descriptor, not from the name.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeyBytes) || st.st_uid != ::geteuid())
        return fail("the per-user key file {} is not a key of this user", path.string());
    UserKey key {};
    std::size_t got = 0;
    // A read may return fewer bytes than asked for. Getting 0 before the key is full means that
    // the file shrank after the size check.
    while (got < key.size()) {
        auto n = ::read(fd.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail_text(n < 0 ? os_error_text(errno) : std::string("unexpected end of the per-user key file"));
        got += static_cast<std::size_t>(n);
    }
    return key;
}

// Written to a private temporary file first and linked into place, so that a
// concurrent reader never sees a half-written key and two first uses agree.
Result<UserKey> create_key_file(fs::path const& path)
{
    UserKey key {};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        return fail_text("the system's random source failed");
    // The pid keeps two processes from sharing a temporary name; threads of one process are kept
    // apart by the mutex in user_key.
    auto temp = path;
    temp += ".tmp." + std::to_string(::getpid());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return fail_text(os_error_text(errno));
    // Synced before the link, so the key's bytes are on disk before the final name exists. errno
    // is saved because the unlink below may change it.
    bool written = ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.get()) == 0;
    int write_errno = errno;
    if (!written) {
        ::unlink(temp.c_str());
        return fail_text(os_error_text(write_errno));
    }
    // Unlike rename, link does not replace an existing file. If another process was first, it
    // fails with EEXIST, and that process's key is read and returned while ours is discarded. The
    // unlink removes just the temporary name.
    int linked = ::link(temp.c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_errno == EEXIST)
            return read_key_file(path);
        return fail_text(os_error_text(link_errno));
    }
    return key;
}

Result<UserKey> user_key(KnownFolders const& folders)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto folder = TRY(user_key_folder(folders));
    // mkdir also fails when a parent folder is missing; then the whole chain is created and the
    // last folder narrowed. The mode of a folder that already exists is left alone.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            return fail_text(os_error_text(ec));
        ::chmod(folder.c_str(), 0700);
    }
    auto path = folder / "user.key";
    // An existing key file that cannot be read is an error and is not replaced, since a new key
    // would make earlier protected values unreadable.
    if (::access(path.c_str(), F_OK) == 0)
        return read_key_file(path);
    return create_key_file(path);
}

}

namespace {

// The bytes of a regular file of exactly `size` bytes, none otherwise; a
// FIFO or device is never waited on, as it is opened without blocking and
// judged by its descriptor.
std::optional<std::string> small_file_bytes(fs::path const& path, std::size_t size, struct stat& st)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Another size gives an empty string, not nullopt, so a caller has to compare the length or
    // the bytes and not just test for a value.
    if (st.st_size != static_cast<off_t>(size))
        return std::string();
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        auto n = ::read(fd.get(), bytes.data() + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

}

// Looks without creating a key, unlike user_key. If the folder or a key file of the right size
// cannot be had, the result stays unknown and matches nothing.
UserKeyFile UserKeyFile::of(KnownFolders const& folders)
{
    UserKeyFile key;
    auto folder = user_key_folder(folders);
    if (!folder)
        return key;
    struct stat st { };
    auto bytes = small_file_bytes(*folder / "user.key", kKeyBytes, st);
    if (!bytes || bytes->size() != kKeyBytes)
        return key;
    key.m_known = true;
    key.m_device = static_cast<std::uint64_t>(st.st_dev);
    key.m_inode = static_cast<std::uint64_t>(st.st_ino);
    key.m_bytes = std::move(*bytes);
    return key;
}

bool UserKeyFile::matches(fs::path const& path) const
{
    if (!m_known)
        return false;
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return false;
    // The same device and inode mean the same file, also when reached through a hard link or a
    // symbolic link.
    if (static_cast<std::uint64_t>(st.st_dev) == m_device && static_cast<std::uint64_t>(st.st_ino) == m_inode)
        return true;
    // A copy must have the same length, so other files are ruled out without being opened.
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(m_bytes.size()))
        return false;
    struct stat opened { };
    auto bytes = small_file_bytes(path, m_bytes.size(), opened);
    if (!bytes)
        return false;
    // The name may have been given to another file between the stat and the open, so the identity
    // is compared again for the file actually read. What is left is a copy, found by its content.
    if (static_cast<std::uint64_t>(opened.st_dev) == m_device && static_cast<std::uint64_t>(opened.st_ino) == m_inode)
        return true;
    return *bytes == m_bytes;
}

// Looks at the prefix alone; a text that passes may still fail to decode or decrypt.
bool is_protected_text(std::string_view text)
{
    return text.starts_with(kProtectedTextPrefix);
}

Result<std::string> protect_for_user(KnownFolders const& folders, std::string_view clear)
{
    auto key = TRY(user_key(folders));
    // Nonce, ciphertext and tag lie one after another. For 5 clear bytes the blob has 33: the
    // nonce at 0, the ciphertext at 12 and the tag at 17.
    std::vector<unsigned char> blob(kNonceBytes + clear.size() + kTagBytes);
    // A fresh nonce for each call is essential, as GCM loses its protection when one repeats under
    // the same key. It also makes equal texts give different results.
    if (RAND_bytes(blob.data(), static_cast<int>(kNonceBytes)) != 1)
        return fail_text("the system's random source failed");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* out = blob.data() + kNonceBytes;
    // The order is fixed: key and nonce, the associated data (an update with a null output), the
    // text, the final step, and only then the tag, which does not exist earlier. The chain stops
    // at the first step that fails.
    bool ok = ctx
        && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1
        && EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<unsigned char const*>(kAssociatedData.data()),
               static_cast<int>(kAssociatedData.size()))
            == 1
        && EVP_EncryptUpdate(ctx.get(), out, &len, reinterpret_cast<unsigned char const*>(clear.data()),
               static_cast<int>(clear.size()))
            == 1
        && EVP_EncryptFinal_ex(ctx.get(), out + len, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
               blob.data() + kNonceBytes + clear.size())
            == 1;
    if (!ok)
        return fail_text("the key could not be protected");
    return std::string(kProtectedTextPrefix) + crypto::encode_base64(std::string_view(reinterpret_cast<char const*>(blob.data()), blob.size()));
}

Result<std::string> unprotect_for_user(KnownFolders const& folders, std::string_view text)
{
    if (!is_protected_text(text))
        return fail_text("the value is not in the protected form");
    auto decoded = crypto::decode_base64(text.substr(kProtectedTextPrefix.size()));
    // An empty text still has a nonce and a tag, so exactly 28 bytes are valid. The test also
    // keeps the subtraction for cipher_size from wrapping below zero.
    if (!decoded || decoded->size() < kNonceBytes + kTagBytes)
        return fail_text("the protected value is damaged");
    std::vector<unsigned char> blob(decoded->begin(), decoded->end());
    auto key = TRY(user_key(folders));
    auto cipher_size = blob.size() - kNonceBytes - kTagBytes;
    std::string clear(cipher_size, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    auto* tag = blob.data() + kNonceBytes + cipher_size;
    // The tag has to be set before the final step, which compares it. Until that step succeeds the
    // decrypted bytes are unverified, so clear is returned only after it.
    bool ok = ctx
        && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), blob.data()) == 1
        && EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<unsigned char const*>(kAssociatedData.data()),
               static_cast<int>(kAssociatedData.size()))
            == 1
        && EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()), &len,
               blob.data() + kNonceBytes, static_cast<int>(cipher_size))
            == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1
        && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(clear.data()) + len, &len) == 1;
    // A different key, an altered byte and a different marker all end here and cannot be told
    // apart.
    if (!ok)
        return fail_text("the protected value cannot be read by this user");
    return clear;
}

}
