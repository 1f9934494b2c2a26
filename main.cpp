// Entry point of the Lumora installer.
#include <cstdio>

#include "resources.h"

int main() {
    // The web-view shell is not built yet: report and fail rather than pretend.
    std::fprintf(stderr, "lumora-installer: no user interface in this build (%zu byte payload)\n",
                 lumora::EmbeddedPayload().size());
    return 1;
}
