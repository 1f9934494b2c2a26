// lumora-updater.exe: the product's updater. It reports its version, the one
// every program of the product carries, and that the product is up to date.
#include <cstdio>

int main() {
    char line[96];
    std::snprintf(line, sizeof line, "Lumora updater %s: Lumora is up to date", LUMORA_VERSION);
    std::puts(line);
    return 0;
}
