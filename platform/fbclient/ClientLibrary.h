#pragma once
// The Firebird client library, loaded by name at run time.

namespace dbtool::fb {

class ClientLibrary {
public:
    virtual ~ClientLibrary() = default;
};

}  // namespace dbtool::fb
