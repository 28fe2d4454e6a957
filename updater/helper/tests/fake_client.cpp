// Stands in for a freshly installed client: writes "ran.txt" into its working directory with that
// directory and its argument count, then ends.
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char**) {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    std::string text = std::string(cwd) + "\n" + std::to_string(argc - 1) + "\n";
    FILE* f = std::fopen("ran.txt.tmp", "w");
    if (!f) return 1;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return std::rename("ran.txt.tmp", "ran.txt") == 0 ? 0 : 1;
}
