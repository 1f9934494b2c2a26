// Writes the fuzz target's seed corpus into the folder given.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/zipwriter.h"

using namespace lumora::testing;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    // Binary mode matters on Windows, where text mode would write each 0x0A byte as two and spoil
    // the archive.
    auto save = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };

    const std::string text = "Lumora Lumora Lumora, a program that does things. ";
    std::string program;
    // Each round adds 50 characters and a digit, so program is 408 bytes of highly repetitive
    // text.
    for (int i = 0; i < 8; ++i) program += text + std::to_string(i);

    save("payload.zip", MakeZip({ZipFolder("core/"), ZipFile("core/lumoraCore.exe", program),
                                 ZipFile("lumora-uninstaller.exe", program.substr(40)),
                                 ZipFile("lumora-updater.exe", NoiseBytes(200, 1)), ZipFile("Lumora.exe", text)})
                            .bytes);
    ZipEntrySpec stored = ZipFile("stored.txt", text);
    stored.method = 0;
    ZipEntrySpec unixFolder = ZipFile("bin", "");
    unixFolder.method = 0;
    unixFolder.versionMadeBy = 0x0314;
    // ZIP keeps the Unix mode in the upper 16 bits; 0040755 is a directory with rwxr-xr-x. The
    // name has no trailing slash, so the mode alone marks a folder.
    unixFolder.externalAttributes = 0040755u << 16;
    save("stored-and-unix.zip", MakeZip({stored, unixFolder, ZipFile("bin/tool", program)}).bytes);
    save("comment.zip", MakeZip({ZipFile("a/../x.txt", text)}, "a comment").bytes);
    save("empty.zip", MakeZip({}).bytes);
    // Names that climb out, name a drive or a share, use a backslash, or resolve to the target
    // itself.
    save("names.zip", MakeZip({ZipFile("../x", "1"), ZipFile("D:x", "2"), ZipFile("a\\b", "3"),
                               ZipFile("//host/share/x", "4"), ZipFile("a/..", "5")})
                          .bytes);
    ZipEntrySpec badCrc = ZipFile("crc.bin", program);
    badCrc.crc = 1;
    // A separate entry, so a reader that gives up on the bad checksum can still go on to the
    // truncated data.
    ZipEntrySpec cut = ZipFile("cut.bin", program);
    cut.dropCompressedTail = 5;
    save("damaged.zip", MakeZip({badCrc, cut}).bytes);
    // An entry in pieces, as the payload maker packs large files.
    std::string large;
    while (large.size() < 3 * 65536 + 100) large += text + std::to_string(large.size() % 7);
    // The loop stops at 196758 bytes, 3858 rounds of 51, which makes three full pieces of 65536
    // and a short last one of 150.
    save("pieces.zip", MakePayloadZip({{"core/", ""}, {"core/large.exe", large}, {"Lumora.exe", text}}, 65536).bytes);
    return 0;
}
