/*
 * Takes Windows paths apart and rebuilds them purely as text, without asking the file system.
 * VolumeNameLength is the base: Clean, Dir, Base and IsAbsolute treat the prefix it measures apart
 * from the rest. Join and Dir leave separators and dot elements to Clean. ElementProblem stands
 * alone and judges a single name.
 */
#include "base/winpath.h"

#include <vector>

namespace lumora::winpath {

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

size_t VolumeNameLength(std::string_view path) {
    if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') return 2;
    // UNC: two separators, a host name, a separator, a share name.
    if (path.size() >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
        path[2] != '.') {
        // The test above has seen the host's first character at index 2. In "\\server\share\x" n
        // stops at 8, then at 14, the length returned.
        size_t n = 3;
        while (n < path.size() && !IsSeparator(path[n])) ++n;
        // A host with no share name after it is no volume, so "\\server" gives 0.
        if (n + 1 < path.size() && !IsSeparator(path[n + 1])) {
            ++n;
            while (n < path.size() && !IsSeparator(path[n])) ++n;
            return n;
        }
    }
    return 0;
}

std::string Clean(std::string_view path) {
    const size_t volLen = VolumeNameLength(path);
    std::string volume(path.substr(0, volLen));
    for (char& c : volume)
        if (c == '/') c = '\\';
    std::string_view rest = path.substr(volLen);
    if (rest.empty()) {
        if (volLen > 1 && IsSeparator(volume[0])) return volume + "\\";  // UNC share root
        return volume + ".";
    }
    const bool rooted = IsSeparator(rest[0]);

    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        size_t start = i;
        while (i < rest.size() && !IsSeparator(rest[i])) ++i;
        std::string_view elem = rest.substr(start, i - start);
        if (elem.empty() || elem == ".") continue;
        if (elem == "..") {
            // Only a real name can be taken back; a ".." already kept must stay. So "a\..\..\b"
            // becomes "..\b", while "C:\..\b" becomes "C:\b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(elem);
            continue;
        }
        parts.push_back(elem);
    }

    std::string out = volume;
    if (rooted) out += '\\';
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '\\';
        out += parts[k];
    }
    if (out.empty()) return ".";
    if (out == volume && !rooted) out += '.';  // "C:" plus nothing relative: "C:."
    return out;
}

std::string Join(std::string_view a, std::string_view b) {
    // Clean would turn this into ".".
    if (a.empty() && b.empty()) return "";
    if (a.empty()) return Clean(b);
    if (b.empty()) return Clean(a);
    std::string joined(a);
    // If a already ends in a separator, Clean collapses the two.
    joined += '\\';
    joined += b;
    return Clean(joined);
}

std::string Dir(std::string_view path) {
    const size_t volLen = VolumeNameLength(path);
    size_t i = path.size();
    while (i > volLen && !IsSeparator(path[i - 1])) --i;
    // The last separator is still included, so that "D:\x" keeps its root. A path ending in a
    // separator loses only that: "D:\Apps\" gives "D:\Apps".
    std::string dir = Clean(path.substr(volLen, i - volLen));
    // The "." stands for nothing after the share; appending it would change the share's name.
    if (dir == "." && volLen > 2) return std::string(path.substr(0, volLen));  // UNC share
    return std::string(path.substr(0, volLen)) + dir;
}

// Trailing separators go before the volume is measured, so "C:\" shrinks to "C:" and then to
// nothing. An empty remainder, also from an empty path, gives "\".
std::string Base(std::string_view path) {
    while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
    path.remove_prefix(VolumeNameLength(path));
    size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1])) --i;
    std::string base(path.substr(i));
    if (base.empty()) return "\\";
    return base;
}

bool IsAbsolute(std::string_view path) {
    const size_t volLen = VolumeNameLength(path);
    if (volLen == 0) return false;
    if (volLen > 2) return true;  // UNC
    // A drive alone is not enough: "C:x" depends on the drive's current folder.
    return path.size() > 2 && IsSeparator(path[2]);
}

const char* ElementProblem(std::string_view element) {
    if (element.empty()) return "an empty element";
    if (element == "." || element == "..") return "a \".\" or \"..\" element";
    for (const char c : element) {
        // With a signed char, the bytes of non-ASCII UTF-8 names would count as control
        // characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return "a control character";
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return "a character names cannot hold (< > : \" / \\ | ? *)";
    }
    if (element.back() == '.' || element.back() == ' ') return "a name ending in a dot or a blank";
    // A device name stays one with an extension and with blanks before it.
    std::string_view stem = element.substr(0, element.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    // For "nul .txt" the stem is "nul" by now, and it is compared as "NUL".
    std::string upper(stem);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // Windows counts the superscript digits one, two and three (U+00B9,
    // U+00B2, U+00B3) as device digits too: COM¹ is a port like COM1.
    const bool port = upper.size() >= 4 && (upper.starts_with("COM") || upper.starts_with("LPT"));
    // Everything after the three letters is compared, as a superscript digit takes two bytes in
    // UTF-8. "COM10" leaves "10", which matches no digit, and is allowed.
    const std::string_view digit = port ? std::string_view(upper).substr(3) : std::string_view();
    const bool numbered = (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\u00b9" ||
                          digit == "\u00b2" || digit == "\u00b3";
    if (numbered || upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return "a reserved device name";
    return nullptr;
}

}  // namespace lumora::winpath
