// The signature check of WebView2 runtime libraries, run for real with the
// system's WinVerifyTrust: files without a signature, with a damaged one,
// and signed by certificates made for this test that the machine trusts for
// the test's duration, one of them bearing Microsoft's name. A file really
// signed by Microsoft exists only on Windows.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/webview2_trust_windows.h"

namespace lumora::shell {
namespace {

// Made by the build (tests/shell/CMakeLists.txt): copies of a small program,
// unsigned and signed, and the signers' certificates.
const std::filesystem::path kFiles = std::filesystem::path(LUMORA_TEST_BINARY_DIR) / "tests" / "signatures";

struct Refusal {
    const char* file;
    const char* want;  // a part of the error
};

// Checks each file as the runtime loader does, open and shared for reading.
void ExpectRefused(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path file = kFiles / c.file;
        HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        const Result<void> verdict = VerifyMicrosoftSignature(file.wstring(), h);
        CloseHandle(h);
        ASSERT_FALSE(verdict.has_value());
        EXPECT_NE(verdict.error().Message().find(c.want), std::string::npos) << verdict.error().Message();
    }
}

std::string Bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A certificate in the machine's trusted roots for the life of the object.
class TrustedRoot {
public:
    explicit TrustedRoot(const std::filesystem::path& der) {
        const std::string bytes = Bytes(der);
        store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
        if (store_)
            CertAddEncodedCertificateToStore(store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
                                             DWORD(bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added_);
    }
    ~TrustedRoot() {
        if (added_) CertDeleteCertificateFromStore(added_);  // frees the context too
        if (store_) CertCloseStore(store_, 0);
    }
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;
    bool Added() const { return added_ != nullptr; }

private:
    HCERTSTORE store_ = nullptr;
    PCCERT_CONTEXT added_ = nullptr;
};

TEST(WebView2Trust, RefusesWhatIsNotMicrosoftsSignedLibrary) {
    ExpectRefused({
        {"unsigned.exe", "not signed"},
        {"not-a-program.txt", "not a file that can carry a signature"},
        // Microsoft's name on a certificate no trusted authority issued:
        // Windows finds no trusted root, Wine (which trusts more) no
        // Microsoft root.
        {"fake-microsoft.exe", "root certificate"},
        // A signature whose file was changed afterwards.
        {"fake-microsoft-changed.exe", "does not match its content"},
    });
}

TEST(WebView2Trust, AskForMicrosoftsOwnRootNotJustATrustedOne) {
    // The test's certificates are trusted now: the signatures verify, and
    // only who signed and the root they lead to keep the files out.
    TrustedRoot microsoftNamed(kFiles / "fake-microsoft.der");
    TrustedRoot contoso(kFiles / "contoso.der");
    ASSERT_TRUE(microsoftNamed.Added() && contoso.Added());
    ExpectRefused({
        {"fake-microsoft.exe", "does not lead to a Microsoft root certificate"},
        {"contoso.exe", "signed by \"Contoso Ltd\", not by Microsoft"},
        {"unsigned.exe", "not signed"},
    });
}

}  // namespace
}  // namespace lumora::shell
