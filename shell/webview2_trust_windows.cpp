/*
 * Checks a file's Authenticode signature and gathers the facts on which the Microsoft-only rule is
 * decided. VerifyMicrosoftSignature obtains a table of system functions that is filled once per
 * process, runs WinVerifyTrust, and reads the signer's name and root from the state that call
 * leaves open. The state must be read before the closing call, since it owns the certificates and
 * the chain. The verdict itself comes from webview2rules::CheckMicrosoftSignature, which sees only
 * the collected facts.
 */
#include "shell/webview2_trust_windows.h"

#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <string>

#include "base/format.h"
#include "platform/oserror.h"
#include "platform/wintext.h"
#include "shell/com_windows.h"
#include "shell/webview2_rules.h"

namespace lumora::shell {

namespace {

// The signature functions, from the system folder by its full path: a
// library of the same name in the folder the installer was started from (a
// download folder, which anyone may write to) must never be loaded.
struct TrustFunctions {
    decltype(&::WinVerifyTrust) verifyTrust = nullptr;
    decltype(&::WTHelperProvDataFromStateData) providerData = nullptr;
    decltype(&::WTHelperGetProvSignerFromChain) signer = nullptr;
    decltype(&::CertGetNameStringW) certificateName = nullptr;
    decltype(&::CertVerifyCertificateChainPolicy) chainPolicy = nullptr;
};

// The module is never freed, so function pointers taken from it stay valid for the life of the
// process.
HMODULE SystemLibrary(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    // On success the count leaves out the terminating null; if the buffer is too small it is the
    // size needed, so a count of MAX_PATH or more means the folder was not written.
    if (n == 0 || n >= MAX_PATH) return nullptr;
    // Its own dependencies come from its own folder first.
    return LoadLibraryExW((std::wstring(folder, n) + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class F>
void Find(HMODULE module, const char* name, F& out) {
    // A library that failed to load gives a null pointer here, so Functions can test the pointers
    // alone.
    out = module ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

Result<const TrustFunctions*> Functions() {
    // Filled on the first call, with concurrent callers waiting for it. A failed lookup is kept as
    // well: later calls fail the same way without trying again.
    static const TrustFunctions functions = [] {
        TrustFunctions f;
        const HMODULE wintrust = SystemLibrary(L"wintrust.dll");
        const HMODULE crypt32 = SystemLibrary(L"crypt32.dll");
        Find(wintrust, "WinVerifyTrust", f.verifyTrust);
        Find(wintrust, "WTHelperProvDataFromStateData", f.providerData);
        Find(wintrust, "WTHelperGetProvSignerFromChain", f.signer);
        Find(crypt32, "CertGetNameStringW", f.certificateName);
        Find(crypt32, "CertVerifyCertificateChainPolicy", f.chainPolicy);
        return f;
    }();
    if (!functions.verifyTrust || !functions.providerData || !functions.signer || !functions.certificateName ||
        !functions.chainPolicy)
        return Fail("the system's signature functions are missing");
    return &functions;
}

// What a failed WinVerifyTrust means for the library.
std::string SignatureProblem(LONG status) {
    switch (static_cast<HRESULT>(status)) {
        case TRUST_E_NOSIGNATURE:
            return "it is not signed";
        case TRUST_E_SUBJECT_FORM_UNKNOWN:
            return "it is not a file that can carry a signature";
        case TRUST_E_BAD_DIGEST:
            return "its signature does not match its content";
        case CERT_E_UNTRUSTEDROOT:
        case CERT_E_CHAINING:
            return "its signature does not lead to a trusted root certificate";
        case TRUST_E_EXPLICIT_DISTRUST:
            return "its signer is explicitly distrusted";
        default:
            return "its signature does not verify: " + com::HresultText(static_cast<HRESULT>(status));
    }
}

std::string SubjectName(const TrustFunctions& f, PCCERT_CONTEXT certificate) {
    wchar_t name[256] = L"";
    const DWORD n = f.certificateName(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    // The count includes the terminating null: "Abc" gives 4 and yields 3 characters, while 1
    // means no name was found and yields an empty string.
    return n > 1 ? platform::Narrow(std::wstring_view(name, n - 1)) : std::string();
}

// Microsoft's product roots, or the root it signs its applications under
// (Microsoft Root Certificate Authority 2011, which the runtime's
// signatures lead to).
bool LeadsToMicrosoftRoot(const TrustFunctions& f, PCCERT_CHAIN_CONTEXT chain) {
    // The policy tests one set of roots per call, so it is asked once without the flag and once
    // with it; either match is enough.
    for (const DWORD flags : {DWORD(0), DWORD(MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG)}) {
        CERT_CHAIN_POLICY_PARA para{};
        para.cbSize = sizeof para;
        para.dwFlags = flags;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        // The return value only says that the policy could be checked; whether the chain passed is
        // in dwError.
        if (f.chainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &para, &status) && status.dwError == 0) return true;
    }
    return false;
}

}  // namespace

Result<void> VerifyMicrosoftSignature(const std::wstring& path, HANDLE file) {
    const TrustFunctions& f = *TRY(Functions());
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    // With a handle given, WinVerifyTrust reads the file already open instead of opening the path
    // again. The handle remains the caller's to close.
    info.hFile = file;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    // Keeps the provider's state alive in data.hWVTStateData after the call, until the matching
    // close.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // Tells WinVerifyTrust that there is no interactive user, in addition to WTD_UI_NONE.
    const HWND noWindow = static_cast<HWND>(INVALID_HANDLE_VALUE);

    webview2rules::SignatureFacts facts;
    const LONG status = f.verifyTrust(noWindow, &action, &data);
    facts.verified = status == ERROR_SUCCESS;
    if (!facts.verified) {
        facts.problem = SignatureProblem(status);
    } else {
        CRYPT_PROVIDER_DATA* provider = f.providerData(data.hWVTStateData);
        // Index 0 with FALSE picks the primary signer, not a countersigner such as a timestamp.
        CRYPT_PROVIDER_SGNR* signer = provider ? f.signer(provider, 0, FALSE, 0) : nullptr;
        // Element 0 of the chain is the signer's own certificate. If anything is missing, the
        // signer fact keeps its initial value.
        if (signer && signer->csCertChain > 0 && signer->pasCertChain && signer->pasCertChain[0].pCert)
            facts.signer = SubjectName(f, signer->pasCertChain[0].pCert);
        if (signer && signer->pChainContext) facts.microsoftRoot = LeadsToMicrosoftRoot(f, signer->pChainContext);
    }
    // The verification's state is released whatever it found.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    // Needs the same action and data as the first call, because data carries the state handle. Its
    // result is ignored: the facts are already collected.
    f.verifyTrust(noWindow, &action, &data);
    return webview2rules::CheckMicrosoftSignature(facts);
}

}  // namespace lumora::shell
