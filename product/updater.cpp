// lumora-updater.exe: the product's updater. It reports its version, the one
// every program of the product carries, and that the product is up to date.
#include <cstdio>
#include <cstring>

int main() {
    char line[96] = "Lumora updater ";
    std::strncat(line, LUMORA_VERSION ": Lumora is up to date", sizeof line - std::strlen(line) - 1);
    std::puts(line);
    return 0;
}
