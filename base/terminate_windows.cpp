// The handler std::terminate calls in the Windows programs, in place of the
// C++ library's verbose one: the same report on standard error, with the
// exception's type by its mangled name. The library's demangles it, which
// takes in a demangler of some 45 KB for a message nobody sees in a program
// without a console. Linked into each program as an object of its own, so
// that the linker has it before it searches the C++ library.
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

namespace __gnu_cxx {

void __verbose_terminate_handler() {
    static bool terminating = false;
    if (terminating) {
        std::fputs("terminate called recursively\n", stderr);
        std::abort();
    }
    terminating = true;
    if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        const char* name = type->name();
        std::fprintf(stderr, "terminate called after throwing an instance of '%s'\n", name + (*name == '*'));
        try {
            throw;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "  what():  %s\n", e.what());
        } catch (...) {
        }
    } else {
        std::fputs("terminate called without an active exception\n", stderr);
    }
    std::abort();
}

}  // namespace __gnu_cxx
