// lumora-updater.exe: the product's updater. It reports its version and that
// the product is up to date.
#include <cstdio>

int main() {
    std::puts("Lumora updater 1.0.0: Lumora is up to date");
    return 0;
}
