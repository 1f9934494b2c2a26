#pragma once
// Keeps a test's registry writes to itself.
//
// On Windows (under Wine the registry is one per prefix, shared by every test
// program that runs at the same time) HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER are redirected, for this process, to fresh private keys
// that are deleted at the end. Programs the test starts still see the real
// registry. On the host the stand-in registry already lies in the sandbox
// root, so a ScopedSandbox is enough and this object does nothing.

#include <string>

namespace lumora::testing {

class ScopedRegistry {
public:
    ScopedRegistry();
    ~ScopedRegistry();
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

private:
    std::wstring root_;  // below HKEY_CURRENT_USER; empty on the host
};

}  // namespace lumora::testing
