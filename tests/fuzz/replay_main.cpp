/*
 * replay_main.cpp - runs the fuzz target's entry function once for every
 * file of the given folders (or the given files), the way the fuzzer
 * would, so that the corpus and every input that once crashed are
 * replayed by ctest in the ordinary builds, under the sanitizers too.
 * Files whose names start with "." are skipped.  A broken rule aborts;
 * otherwise prints the count and exits 0.
 */
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (auto &e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                    files.push_back(e.path().string());
        } else if (std::filesystem::is_regular_file(p)) {
            files.push_back(p.string());
        } else {
            fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    // Read everything first: the target's set-up changes the working
    // directory.
    std::vector<std::vector<char>> inputs;
    for (auto &f : files) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            fprintf(stderr, "replay: cannot read %s\n", f.c_str());
            return 2;
        }
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (auto &data : inputs)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()), data.size());
    printf("replay: %zu inputs, no broken rule\n", files.size());
    return 0;
}
