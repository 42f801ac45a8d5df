/*
 * Both checks ask access(), which judges by the real user id; failures answer false.
 */
#include "platform/file_access.h"

#include <unistd.h>

namespace korvel::platform {

bool may_execute(std::filesystem::path const& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

bool may_write(std::filesystem::path const& path)
{
    return ::access(path.c_str(), W_OK) == 0;
}

}
