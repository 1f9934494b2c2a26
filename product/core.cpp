// core/lumoraCore.exe: the product's core service. It reports its version.
#include <cstdio>

int main() {
    std::puts("Lumora core 1.0.0");
    return 0;
}
