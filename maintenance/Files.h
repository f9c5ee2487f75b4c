#pragma once
// The maintenance code's file steps are the platform's (platform/FileSystem.h);
// this name stays for the callers that know them as files::.
#include "platform/FileSystem.h"

namespace dbtool::maintenance {
namespace files = ::dbtool::fs;
}  // namespace dbtool::maintenance
