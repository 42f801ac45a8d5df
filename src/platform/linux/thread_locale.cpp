/*
 * Puts the calling thread, not the whole process, in C.UTF-8 while the object lives. The
 * destructor must run on the same thread, and it restores the previous locale before freeing this
 * one.
 */
#include "platform/thread_locale.h"

#include <locale.h>

namespace korvel::platform {

ScopedUtf8Locale::ScopedUtf8Locale()
{
    locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0))
        return;
    m_locale = utf8;
    m_previous = uselocale(utf8);
}

ScopedUtf8Locale::~ScopedUtf8Locale()
{
    if (m_locale == nullptr)
        return;
    uselocale(static_cast<locale_t>(m_previous));
    freelocale(static_cast<locale_t>(m_locale));
}

}
