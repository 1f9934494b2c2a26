// core/lumoraCore.exe: the product's core service. It reports its version,
// the one every program of the product carries.
#include <cstdio>

int main() {
    char line[64];
    std::snprintf(line, sizeof line, "Lumora core %s", LUMORA_VERSION);
    std::puts(line);
    return 0;
}
