#pragma once
// A machine of its own for a test that installs through the service: a
// sandbox (the host's drives and registry, a temporary folder on Windows),
// private registry keys, Program Files and the per-user folder inside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/winpath.h"
#include "installer/logger.h"
#include "platform/env.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/testing.h"

namespace lumora::testing {

class InstallFixture : public ::testing::Test {
protected:
    // A name below the sandbox, as the engine names files.
    std::string Folder(std::string_view rel) const { return winpath::Join(sandbox_.EngineRoot(), rel); }

    // Everything the installer's logger wrote so far.
    static std::string Log() {
        std::string all;
        const std::filesystem::path dir = platform::NativePath(getLogDir());
        if (!std::filesystem::exists(dir)) return all;
        for (const auto& e : std::filesystem::directory_iterator(dir)) all += ReadFile(e.path());
        return all;
    }

    ScopedSandbox sandbox_;
    ScopedRegistry registry_;
    ScopedEnv programFiles_{"ProgramFiles", Folder("Program Files").c_str()};
    ScopedEnv localAppData_{"LOCALAPPDATA", Folder("Local").c_str()};
};

}  // namespace lumora::testing
