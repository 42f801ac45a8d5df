#pragma once

// The file layer of the running system: each call is the POSIX call of its
// name, retried on EINTR.

#include "base/file_layer.h"

namespace korvel::platform {

FileLayer& posix_file_layer();

}
