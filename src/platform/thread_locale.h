#pragma once

// A UTF-8 character locale for the calling thread alone. Archive readers
// convert entry names through the thread's locale; under the "C" locale they
// drop every name that is not plain ASCII, and setting the process-wide locale
// would race with the other threads.

namespace korvel::platform {

class ScopedUtf8Locale {
public:
    ScopedUtf8Locale();
    ~ScopedUtf8Locale();
    ScopedUtf8Locale(ScopedUtf8Locale const&) = delete;
    ScopedUtf8Locale& operator=(ScopedUtf8Locale const&) = delete;

private:
    void* m_locale = nullptr;
    void* m_previous = nullptr;
};

}
