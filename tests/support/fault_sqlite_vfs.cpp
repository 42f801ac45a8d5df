/*
 * Registers a VFS whose file objects are a small header followed by the underlying VFS's own file,
 * and whose methods find that inner file or VFS through pointers kept in the header. Only
 * write_file steps in: it counts writes over all files in one shared State and answers the k-th
 * with the chosen code. The shim is the default from constructor to destructor, and its open files
 * point into it, so connections opened meanwhile must be closed before it is destroyed.
 */
#include "support/fault_sqlite_vfs.h"

#include <cstddef>
#include <stdexcept>

#include <sqlite3.h>

namespace korvel::test {

namespace {

// Our file: the methods below, then the real VFS's file right after it.
struct WrappedFile {
    // Must stay the first member: SQLite hands the methods a sqlite3_file pointer, which they cast
    // back to WrappedFile.
    sqlite3_file base;
    sqlite3_file* real;
    FaultSqliteVfs::State* state;
};

struct WrappedVfs {
    // First for the same reason, as SQLite passes back the address of this member.
    sqlite3_vfs vfs;
    sqlite3_vfs* real;
    FaultSqliteVfs::State* state;
};

sqlite3_file* real_of(sqlite3_file* file)
{
    return reinterpret_cast<WrappedFile*>(file)->real;
}

int close_file(sqlite3_file* file)
{
    auto* real = real_of(file);
    // An inner file without methods was not opened, so there is nothing to close.
    return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}

int read_file(sqlite3_file* file, void* into, int amount, sqlite3_int64 offset)
{
    auto* real = real_of(file);
    return real->pMethods->xRead(real, into, amount, offset);
}

int write_file(sqlite3_file* file, void const* bytes, int amount, sqlite3_int64 offset)
{
    auto* wrapped = reinterpret_cast<WrappedFile*>(file);
    auto& state = *wrapped->state;
    // Increment and read are one atomic step, so writes on different threads get different
    // numbers.
    int const k = ++state.writes;
    // With fail_at at 3, writes 1 and 2 pass, 3 returns the code without touching the file, and 4
    // passes again. Since `k` starts at 1, a fail_at of 0 matches no write.
    if (state.fail_at.load() == k)
        return state.code.load();
    return wrapped->real->pMethods->xWrite(wrapped->real, bytes, amount, offset);
}

int truncate_file(sqlite3_file* file, sqlite3_int64 size)
{
    auto* real = real_of(file);
    return real->pMethods->xTruncate(real, size);
}

int sync_file(sqlite3_file* file, int flags)
{
    auto* real = real_of(file);
    return real->pMethods->xSync(real, flags);
}

int file_size(sqlite3_file* file, sqlite3_int64* size)
{
    auto* real = real_of(file);
    return real->pMethods->xFileSize(real, size);
}

int lock_file(sqlite3_file* file, int level)
{
    auto* real = real_of(file);
    return real->pMethods->xLock(real, level);
}

int unlock_file(sqlite3_file* file, int level)
{
    auto* real = real_of(file);
    return real->pMethods->xUnlock(real, level);
}

int check_reserved(sqlite3_file* file, int* out)
{
    auto* real = real_of(file);
    return real->pMethods->xCheckReservedLock(real, out);
}

int file_control(sqlite3_file* file, int op, void* arg)
{
    auto* real = real_of(file);
    return real->pMethods->xFileControl(real, op, arg);
}

int sector_size(sqlite3_file* file)
{
    auto* real = real_of(file);
    return real->pMethods->xSectorSize(real);
}

int device_characteristics(sqlite3_file* file)
{
    auto* real = real_of(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

int shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out)
{
    // Changes made through the mapped memory do not pass through write_file, so they are neither
    // counted nor failed.
    auto* real = real_of(file);
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

int shm_lock(sqlite3_file* file, int offset, int n, int flags)
{
    auto* real = real_of(file);
    return real->pMethods->xShmLock(real, offset, n, flags);
}

void shm_barrier(sqlite3_file* file)
{
    auto* real = real_of(file);
    real->pMethods->xShmBarrier(real);
}

int shm_unmap(sqlite3_file* file, int delete_flag)
{
    auto* real = real_of(file);
    return real->pMethods->xShmUnmap(real, delete_flag);
}

int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
{
    auto* real = real_of(file);
    return real->pMethods->xFetch(real, offset, amount, out);
}

int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
{
    auto* real = real_of(file);
    return real->pMethods->xUnfetch(real, offset, page);
}

// Version 3 methods; the real file's version decides which are ever called.
sqlite3_io_methods const kMethods = {3, close_file, read_file, write_file, truncate_file, sync_file, file_size,
    lock_file, unlock_file, check_reserved, file_control, sector_size, device_characteristics, shm_map, shm_lock,
    shm_barrier, shm_unmap, fetch, unfetch};

// Without version 3 of the real file, SQLite must see none of its methods.
sqlite3_io_methods const kMethodsV1 = {1, close_file, read_file, write_file, truncate_file, sync_file, file_size,
    lock_file, unlock_file, check_reserved, file_control, sector_size, device_characteristics, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr};

int open_file(sqlite3_vfs* vfs, char const* name, sqlite3_file* file, int flags, int* out_flags)
{
    auto* self = reinterpret_cast<WrappedVfs*>(vfs);
    auto* wrapped = reinterpret_cast<WrappedFile*>(file);
    // SQLite calls xClose whenever this is set, even after a failed open, so it stays null until
    // the inner file is known to have methods.
    wrapped->base.pMethods = nullptr;
    // SQLite allocates szOsFile bytes for the object, which the constructor sized for both parts.
    // With 8-byte pointers the header takes 24 bytes, so the inner file starts at byte 24.
    wrapped->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(WrappedFile));
    wrapped->real->pMethods = nullptr;
    wrapped->state = self->state;
    int const opened = self->real->xOpen(self->real, name, wrapped->real, flags, out_flags);
    // Goes by the inner file's methods and not by the result, because a failed open that set them
    // still needs its close. An inner file of version 2 gets the version 1 table, and so offers no
    // shared memory.
    if (wrapped->real->pMethods != nullptr)
        wrapped->base.pMethods = wrapped->real->pMethods->iVersion >= 3 ? &kMethods : &kMethodsV1;
    return opened;
}

// Passes the inner VFS as the first argument, since its methods expect their own object and not
// the wrapper. It relies on a parameter called `vfs` where it is used.
#define KORVEL_FORWARD(name, ...) reinterpret_cast<WrappedVfs*>(vfs)->real->name(reinterpret_cast<WrappedVfs*>(vfs)->real, __VA_ARGS__)

int delete_file(sqlite3_vfs* vfs, char const* name, int sync)
{
    return KORVEL_FORWARD(xDelete, name, sync);
}

int access_file(sqlite3_vfs* vfs, char const* name, int flags, int* out)
{
    return KORVEL_FORWARD(xAccess, name, flags, out);
}

int full_pathname(sqlite3_vfs* vfs, char const* name, int size, char* out)
{
    return KORVEL_FORWARD(xFullPathname, name, size, out);
}

void* dl_open(sqlite3_vfs* vfs, char const* name)
{
    return KORVEL_FORWARD(xDlOpen, name);
}

void dl_error(sqlite3_vfs* vfs, int size, char* out)
{
    KORVEL_FORWARD(xDlError, size, out);
}

void (*dl_sym(sqlite3_vfs* vfs, void* handle, char const* symbol))(void)
{
    return KORVEL_FORWARD(xDlSym, handle, symbol);
}

void dl_close(sqlite3_vfs* vfs, void* handle)
{
    KORVEL_FORWARD(xDlClose, handle);
}

int randomness(sqlite3_vfs* vfs, int size, char* out)
{
    return KORVEL_FORWARD(xRandomness, size, out);
}

int sleep_for(sqlite3_vfs* vfs, int microseconds)
{
    return KORVEL_FORWARD(xSleep, microseconds);
}

int current_time(sqlite3_vfs* vfs, double* out)
{
    return KORVEL_FORWARD(xCurrentTime, out);
}

int last_error(sqlite3_vfs* vfs, int size, char* out)
{
    return KORVEL_FORWARD(xGetLastError, size, out);
}

int current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* out)
{
    return KORVEL_FORWARD(xCurrentTimeInt64, out);
}

#undef KORVEL_FORWARD

}

FaultSqliteVfs::FaultSqliteVfs()
{
    // Makes sure the built-in VFS is registered before the lookup; repeated calls do nothing more.
    sqlite3_initialize();
    m_previous = sqlite3_vfs_find(nullptr);
    if (m_previous == nullptr)
        throw std::runtime_error("no default SQLite VFS");
    // The braces zero the fields not set below, such as SQLite's list pointer.
    auto* self = new WrappedVfs {};
    self->real = m_previous;
    self->state = &m_state;
    auto& vfs = self->vfs;
    // Version 2 covers xCurrentTimeInt64 but leaves out the system call hooks of version 3, which
    // stay null.
    vfs.iVersion = 2;
    // Room for both parts: a header of 24 bytes and an inner file of 120 make 144 per open file.
    vfs.szOsFile = static_cast<int>(sizeof(WrappedFile)) + m_previous->szOsFile;
    vfs.mxPathname = m_previous->mxPathname;
    vfs.zName = "korvel-fault";
    vfs.xOpen = open_file;
    vfs.xDelete = delete_file;
    vfs.xAccess = access_file;
    vfs.xFullPathname = full_pathname;
    vfs.xDlOpen = dl_open;
    vfs.xDlError = dl_error;
    vfs.xDlSym = dl_sym;
    vfs.xDlClose = dl_close;
    vfs.xRandomness = randomness;
    vfs.xSleep = sleep_for;
    vfs.xCurrentTime = current_time;
    vfs.xGetLastError = last_error;
    // With a null here SQLite falls back to xCurrentTime, so an older inner VFS is not asked for a
    // method it lacks.
    vfs.xCurrentTimeInt64 = m_previous->iVersion >= 2 ? current_time_int64 : nullptr;
    m_vfs = &self->vfs;
    // The 1 makes it the default, so databases opened without naming a VFS come through here.
    if (sqlite3_vfs_register(m_vfs, 1) != SQLITE_OK)
        throw std::runtime_error("the SQLite VFS could not be registered");
}

FaultSqliteVfs::~FaultSqliteVfs()
{
    // The wrapper must leave SQLite's list before it is deleted, or the list would hold a dangling
    // pointer. Registering the earlier VFS again makes it the default once more.
    sqlite3_vfs_unregister(m_vfs);
    sqlite3_vfs_register(m_previous, 1);
    delete reinterpret_cast<WrappedVfs*>(m_vfs);
}

void FaultSqliteVfs::fail_at(int k, int code)
{
    // The code is stored before the number, so a write on another thread that matches the new
    // number also sees its code.
    m_state.code = code;
    m_state.fail_at = k;
}

void FaultSqliteVfs::reset()
{
    // Disarmed before the count restarts, so a write arriving in between can't hit the old fault
    // under a new number. The code may stay, as it is read only on a match.
    m_state.fail_at = 0;
    m_state.writes = 0;
}

int FaultSqliteVfs::writes() const
{
    return m_state.writes.load();
}

}
