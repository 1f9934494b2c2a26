// core/lumoraCore.exe: the product's core service. It reports its version,
// the one every program of the product carries.
#include <cstdio>
#include <cstring>

int main() {
    char line[64] = "Lumora core ";
    std::strncat(line, LUMORA_VERSION, sizeof line - std::strlen(line) - 1);
    std::puts(line);
    return 0;
}
