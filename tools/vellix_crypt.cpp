// Encrypts or decrypts a configuration or report file with the engine's key rule
// (VELLIX_SETTINGS_KEY when set, else the built-in key), so a data folder can be prepared
// or a report read without writing code.
#include <iostream>
#include <string>

#include "common/Files.h"
#include "settings/SettingsCrypto.h"

namespace {

int Usage() {
    std::cerr << "usage: vellix-crypt encrypt|decrypt <input> <output>\n"
                 "  Uses VELLIX_SETTINGS_KEY (64 hexadecimal digits) when set, else the built-in key.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return Usage();
    std::string mode = argv[1];
    if (mode != "encrypt" && mode != "decrypt") return Usage();
    std::string input;
    if (!ReadFileWhole(argv[2], input)) {
        std::cerr << "vellix-crypt: cannot read " << argv[2] << "\n";
        return 1;
    }
    CryptoResult result = mode == "encrypt" ? EncryptReport(input) : DecryptSettings(input);
    if (!result.ok) {
        std::cerr << "vellix-crypt: " << result.error << "\n";
        return 1;
    }
    if (!WriteFileWhole(argv[3], result.data)) {
        std::cerr << "vellix-crypt: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
