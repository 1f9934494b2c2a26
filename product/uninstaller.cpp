// lumora-uninstaller.exe: the product's uninstaller. "--quiet" runs without
// asking; the removal itself is not written yet, so it only reports.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    bool quiet = false;
    for (int i = 1; i < argc; ++i) quiet = quiet || std::strcmp(argv[i], "--quiet") == 0;
    std::printf("Lumora uninstaller 1.0.0%s\n", quiet ? " (quiet)" : "");
    return 0;
}
