#include "storage/store_lock.h"

namespace korvel::storage {

namespace {

std::shared_mutex& store_mutex()
{
    static std::shared_mutex mutex;
    return mutex;
}

thread_local int t_uses_held = 0;

}

// A nested use on the same thread takes no second shared lock: with a move
// waiting, the second lock would wait behind it and never be granted.
StoreUse::StoreUse()
{
    if (t_uses_held == 0)
        m_lock = std::shared_lock<std::shared_mutex>(store_mutex());
    ++t_uses_held;
}

StoreUse::~StoreUse()
{
    --t_uses_held;
}

Result<StoreMove> acquire_store_move()
{
    if (t_uses_held > 0)
        return fail_text("数据目录正被当前操作使用，无法在操作进行中迁移。");
    return StoreMove(std::unique_lock<std::shared_mutex>(store_mutex()));
}

}
