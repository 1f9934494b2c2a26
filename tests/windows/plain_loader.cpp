// The control of the planted-library test: a program that loads libraries
// by name with the system's default search, as a program that does not
// restrict it would. Loads each name given and exits 0.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) LoadLibraryW(argv[i]);
    return 0;
}
