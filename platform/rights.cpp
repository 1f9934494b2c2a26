// The rights rule shared by both builds: what others may do, decided over
// what each OS reads (rights_windows.cpp, rights_posix.cpp).
#include "platform/rights.h"

namespace lumora::platform {

namespace {

// The permission bits of POSIX, spelt out so that this file builds for
// Windows too.
constexpr unsigned kGroupWrite = 0020;
constexpr unsigned kOthersWrite = 0002;
constexpr unsigned kSticky = 01000;

}  // namespace

bool OthersMayChangeFolder(const OthersMay& may) {
    return may.Own || may.AddEntries || may.RemoveEntries || may.RemoveIt || may.ChangeRights;
}

bool OthersMayReplaceBelow(const OthersMay& may) {
    return may.Own || may.RemoveEntries || may.RemoveIt || may.ChangeRights;
}

OthersMay OthersMayByMode(unsigned owner, unsigned mode, unsigned self) {
    OthersMay may;
    // Only the owner (and root) may change a mode or an owner.
    may.Own = owner != 0 && owner != self;
    may.ChangeRights = may.Own;
    // A group that may write is others too: nobody but root and this
    // program's user may.
    may.AddEntries = (mode & (kGroupWrite | kOthersWrite)) != 0;
    may.RemoveEntries = may.AddEntries && (mode & kSticky) == 0;
    // An entry is deleted or renamed through the folder that holds it.
    may.RemoveIt = false;
    return may;
}

bool OthersMayChange(std::string_view name) {
    const std::optional<OthersMay> may = ReadOthersMay(name);
    return may && OthersMayChangeFolder(*may);
}

}  // namespace lumora::platform
